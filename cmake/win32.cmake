# The Win32 build (cmake/toolchain-win32.cmake): the import libraries of the host's libraries,
# made from the .def files in host/win32, and the libraries the stand-ins and tests use, built
# for Win32 from what Debian ships: SQLite from Debian's source package (the same version as the
# Linux build's), GoogleTest from the sources of libgtest-dev, and the header-only toml++, CLI11
# and nlohmann-json as they are installed.

set(QFIX_WIN32_DEPS ${CMAKE_BINARY_DIR}/_deps)
file(MAKE_DIRECTORY ${QFIX_WIN32_DEPS})

# --- The host's calling convention ------------------------------------------------------------
# host/host_abi.h says why stdcall is the default. The .def files name stdcall functions with
# the byte counts of their arguments; for cdecl they are dropped, in copies in the build tree
# that the import libraries and the stand-in DLLs are made from (QFIX_HOST_DEFS).
set(QFIX_HOST_CALL stdcall CACHE STRING "Calling convention of the host's libraries: stdcall or cdecl")
set_property(CACHE QFIX_HOST_CALL PROPERTY STRINGS stdcall cdecl)
if(QFIX_HOST_CALL STREQUAL "cdecl")
  add_compile_definitions(QFIX_HOST_CDECL)
elseif(NOT QFIX_HOST_CALL STREQUAL "stdcall")
  message(FATAL_ERROR "QFIX_HOST_CALL is stdcall or cdecl, not ${QFIX_HOST_CALL}")
endif()
set(QFIX_HOST_LIBRARIES hostcore cscape appmenu datetime MainMenu HelpSys)
set(QFIX_HOST_DEFS ${CMAKE_BINARY_DIR}/host-defs)
foreach(library IN LISTS QFIX_HOST_LIBRARIES)
  set(source ${PROJECT_SOURCE_DIR}/host/win32/${library}.def)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  if(QFIX_HOST_CALL STREQUAL "cdecl")
    string(REGEX REPLACE "([A-Za-z0-9_])@[0-9]+" "\\1" text "${text}")
  endif()
  file(WRITE ${QFIX_HOST_DEFS}/${library}.def "${text}")
endforeach()

# --- Import libraries --------------------------------------------------------------------------
# One per host library, named as the library: the module links these and nothing else of the
# host, so that it imports by ordinal exactly what the .def files say.
foreach(library IN LISTS QFIX_HOST_LIBRARIES)
  set(def ${QFIX_HOST_DEFS}/${library}.def)
  set(implib ${CMAKE_BINARY_DIR}/import/lib${library}_host.a)
  add_custom_command(
    OUTPUT ${implib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/import
    COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --output-lib ${implib}
    DEPENDS ${def}
    COMMENT "Import library of ${library}.dll")
  add_custom_target(${library}_host_import DEPENDS ${implib})
  add_library(host::${library} INTERFACE IMPORTED GLOBAL)
  set_target_properties(host::${library} PROPERTIES INTERFACE_LINK_LIBRARIES ${implib})
  add_dependencies(host::${library} ${library}_host_import)
endforeach()

# --- Header-only libraries ---------------------------------------------------------------------
# Their directories of /usr/include, and nothing else of it: the rest is the Linux system's.
set(QFIX_WIN32_HEADERS ${QFIX_WIN32_DEPS}/include)
file(MAKE_DIRECTORY ${QFIX_WIN32_HEADERS})
foreach(directory toml++ CLI nlohmann)
  if(NOT EXISTS /usr/include/${directory})
    message(FATAL_ERROR "/usr/include/${directory} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${directory} ${QFIX_WIN32_HEADERS}/${directory} SYMBOLIC)
endforeach()
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED GLOBAL)
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
foreach(target tomlplusplus::tomlplusplus CLI11::CLI11 nlohmann_json::nlohmann_json)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QFIX_WIN32_HEADERS})
endforeach()

# --- GoogleTest --------------------------------------------------------------------------------
set(QFIX_GTEST_SOURCE /usr/src/googletest)
if(NOT EXISTS ${QFIX_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "${QFIX_GTEST_SOURCE} is missing: run scripts/install-deps (libgtest-dev)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
# Its build defines the targets GTest::gtest, GTest::gtest_main, GTest::gmock, GTest::gmock_main.
add_subdirectory(${QFIX_GTEST_SOURCE} ${QFIX_WIN32_DEPS}/googletest EXCLUDE_FROM_ALL SYSTEM)

# --- SQLite ------------------------------------------------------------------------------------
# The amalgamation made from Debian's source package of the version the Linux build links, so
# that both builds read and write their record files with the same SQLite. apt-get checks the
# source against the signed release files.
execute_process(COMMAND dpkg-query -W "-f=\${Version}" libsqlite3-dev:i386
                OUTPUT_VARIABLE QFIX_SQLITE_VERSION RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR QFIX_SQLITE_VERSION STREQUAL "")
  message(FATAL_ERROR "libsqlite3-dev:i386 is not installed: run scripts/install-deps")
endif()
set(QFIX_SQLITE_DIR ${QFIX_WIN32_DEPS}/sqlite3-${QFIX_SQLITE_VERSION})
set(QFIX_SQLITE_AMALGAMATION ${QFIX_SQLITE_DIR}/amalgamation)
if(NOT EXISTS ${QFIX_SQLITE_AMALGAMATION}/sqlite3.c)
  message(STATUS "Making the SQLite amalgamation from Debian's source of sqlite3 "
                 "${QFIX_SQLITE_VERSION}")
  file(REMOVE_RECURSE ${QFIX_SQLITE_DIR})
  file(MAKE_DIRECTORY ${QFIX_SQLITE_DIR}/build)
  execute_process(COMMAND apt-get source --only-source sqlite3=${QFIX_SQLITE_VERSION}
                  WORKING_DIRECTORY ${QFIX_SQLITE_DIR} RESULT_VARIABLE status
                  OUTPUT_QUIET ERROR_VARIABLE why)
  file(GLOB configure ${QFIX_SQLITE_DIR}/sqlite3-*/configure)
  if(NOT status EQUAL 0 OR configure STREQUAL "")
    message(FATAL_ERROR "apt-get source sqlite3=${QFIX_SQLITE_VERSION} failed (scripts/install-deps "
                        "adds the deb-src lines it needs): ${why}")
  endif()
  # Made with the machine's own compiler: the amalgamation is source, built below for Win32.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env CC=gcc CFLAGS=-O0 ${configure} --disable-tcl
                  WORKING_DIRECTORY ${QFIX_SQLITE_DIR}/build RESULT_VARIABLE status
                  OUTPUT_QUIET ERROR_VARIABLE why)
  if(status EQUAL 0)
    execute_process(COMMAND make sqlite3.c WORKING_DIRECTORY ${QFIX_SQLITE_DIR}/build
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE why)
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "making the SQLite amalgamation failed (it needs tclsh: the package tcl): "
                        "${why}")
  endif()
  file(MAKE_DIRECTORY ${QFIX_SQLITE_AMALGAMATION})
  file(COPY ${QFIX_SQLITE_DIR}/build/sqlite3.c ${QFIX_SQLITE_DIR}/build/sqlite3.h
       DESTINATION ${QFIX_SQLITE_AMALGAMATION})
endif()
add_library(qfix_sqlite3 STATIC ${QFIX_SQLITE_AMALGAMATION}/sqlite3.c)
target_include_directories(qfix_sqlite3 SYSTEM PUBLIC ${QFIX_SQLITE_AMALGAMATION})
target_compile_definitions(qfix_sqlite3 PRIVATE SQLITE_OMIT_LOAD_EXTENSION)
add_library(SQLite::SQLite3 ALIAS qfix_sqlite3)
