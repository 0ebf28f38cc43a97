# The Win32 build (cmake/toolchain-win32.cmake): the import libraries of the host's libraries,
# made from the .def files in host/win32, and the libraries the stand-ins and tests use, built
# for Win32 from what Debian ships: GoogleTest from the sources of libgtest-dev, and the
# header-only toml++, CLI11 and nlohmann-json as they are installed. SQLite comes from
# cmake/sqlite.cmake, as in the Linux build.

set(QFIX_WIN32_DEPS ${CMAKE_BINARY_DIR}/_deps)
file(MAKE_DIRECTORY ${QFIX_WIN32_DEPS})

# --- Wine ------------------------------------------------------------------------------------
# Everything this build runs under Wine (the test discovery, CTest, the scripts of the tests,
# the benchmark) goes through its own `wine`: scripts/wine in a prefix of the build tree's own
# (wineprefix/), so that nothing else that runs Wine on the machine shares its server or its
# registry. `wine --stop` stops the prefix's server (scripts/test does after the tests).
set(QFIX_WINE ${CMAKE_BINARY_DIR}/wine)
file(WRITE ${QFIX_WINE}
     "#!/bin/sh\n"
     "# Made by cmake/win32.cmake: scripts/wine in this build tree's own Wine prefix.\n"
     "WINEPREFIX='${CMAKE_BINARY_DIR}/wineprefix' exec '${PROJECT_SOURCE_DIR}/scripts/wine' \"$@\"\n")
file(CHMOD ${QFIX_WINE} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QFIX_WINE})

# --- Release binaries ---------------------------------------------------------------------------
# The compiler's static runtimes bring their debugging sections into every DLL and program, and
# a PE image maps them: stripped, each stand-in DLL maps a sixth less under Wine, and HelpSys.dll
# no longer reaches into qfix.dll's preferred address, where the loader relocated it at every
# start. Builds with debugging information keep theirs.
add_link_options("$<$<NOT:$<CONFIG:Debug,RelWithDebInfo>>:LINKER:--strip-debug>")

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
