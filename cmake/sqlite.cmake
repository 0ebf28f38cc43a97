# SQLite for both builds, made from Debian's source package of the version that
# libsqlite3-dev:i386 installs, so that the Linux and the Win32 build read and write their record
# files with the same SQLite. Debian's own library lacks the page virtual table (sqlite_dbpage)
# that SQLite's recovery extension reads damaged files through, so both builds compile the
# amalgamation themselves, with it, and with the recovery extension (ext/recover of the same
# source). The file format is SQLite's own: the stock sqlite3 shell reads every record file.
# apt-get checks the source against the signed release files.
#
# Defines SQLite::SQLite3: sqlite3.h, and sqlite3recover.h for the recovery extension. On Linux a
# shared library, as Debian's was, so that a process holds one SQLite however many of its
# libraries use it (SQLite's POSIX locks are only safe with one copy in a process); on Win32 a
# static one, as before.

# Debian's source and the amalgamation made from it are the same for every build tree: they are
# made once per checkout, in .deps/ (QFIX_SOURCE_CACHE), under a lock that keeps two configures
# from making them at once. Each build tree compiles them with its own compiler and options.
set(QFIX_SOURCE_CACHE ${PROJECT_SOURCE_DIR}/.deps CACHE PATH
    "Where the sources fetched for the build (SQLite's) are kept, for every build tree")
execute_process(COMMAND dpkg-query -W "-f=\${Version}" libsqlite3-dev:i386
                OUTPUT_VARIABLE QFIX_SQLITE_VERSION RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR QFIX_SQLITE_VERSION STREQUAL "")
  message(FATAL_ERROR "libsqlite3-dev:i386 is not installed: run scripts/install-deps")
endif()
set(QFIX_SQLITE_DIR ${QFIX_SOURCE_CACHE}/sqlite3-${QFIX_SQLITE_VERSION})
set(QFIX_SQLITE_AMALGAMATION ${QFIX_SQLITE_DIR}/amalgamation)
file(MAKE_DIRECTORY ${QFIX_SOURCE_CACHE})
file(LOCK ${QFIX_SOURCE_CACHE}/sqlite3.lock GUARD FILE TIMEOUT 1800 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "${QFIX_SOURCE_CACHE}/sqlite3.lock: ${locked}")
endif()
set(QFIX_SQLITE_FILES sqlite3.c sqlite3.h sqlite3ext.h sqlite3recover.c sqlite3recover.h dbdata.c)
set(QFIX_SQLITE_COMPLETE TRUE)
foreach(file IN LISTS QFIX_SQLITE_FILES)
  if(NOT EXISTS ${QFIX_SQLITE_AMALGAMATION}/${file})
    set(QFIX_SQLITE_COMPLETE FALSE)
  endif()
endforeach()
if(NOT QFIX_SQLITE_COMPLETE)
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
  get_filename_component(source ${configure} DIRECTORY)
  # Made with the machine's own compiler: the amalgamation is source, built below.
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
  # Copied beside and renamed into place, so that a configure stopped half-way leaves no
  # amalgamation that looks complete.
  file(MAKE_DIRECTORY ${QFIX_SQLITE_AMALGAMATION}.new)
  file(COPY ${QFIX_SQLITE_DIR}/build/sqlite3.c ${QFIX_SQLITE_DIR}/build/sqlite3.h
            ${source}/src/sqlite3ext.h ${source}/ext/recover/sqlite3recover.c
            ${source}/ext/recover/sqlite3recover.h ${source}/ext/recover/dbdata.c
       DESTINATION ${QFIX_SQLITE_AMALGAMATION}.new)
  file(RENAME ${QFIX_SQLITE_AMALGAMATION}.new ${QFIX_SQLITE_AMALGAMATION})
  # Only the amalgamation is used: Debian's source and its configured tree go.
  file(GLOB made LIST_DIRECTORIES TRUE ${QFIX_SQLITE_DIR}/*)
  list(REMOVE_ITEM made ${QFIX_SQLITE_AMALGAMATION})
  file(REMOVE_RECURSE ${made})
endif()
file(LOCK ${QFIX_SOURCE_CACHE}/sqlite3.lock RELEASE)

# The recovery extension's files mark its entry point sqlite3_dbdata_init for export on Windows,
# for a build of it as a loadable extension. Linked in here, it would be exported by every DLL
# that holds the record manager (hostcore.dll exports what its .def file says and C++ names, no
# more), so the build compiles copies without that mark.
set(QFIX_SQLITE_SOURCES ${QFIX_SQLITE_AMALGAMATION}/sqlite3.c)
foreach(file sqlite3recover.c dbdata.c)
  file(READ ${QFIX_SQLITE_AMALGAMATION}/${file} text)
  string(REPLACE "#ifdef _WIN32\n__declspec(dllexport)\n#endif\n" "" text "${text}")
  set(copy ${CMAKE_BINARY_DIR}/_deps/sqlite3-linked/${file})
  set(old "")
  if(EXISTS ${copy})
    file(READ ${copy} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${copy} "${text}")
  endif()
  list(APPEND QFIX_SQLITE_SOURCES ${copy})
endforeach()
if(WIN32)
  add_library(qfix_sqlite3 STATIC ${QFIX_SQLITE_SOURCES})
else()
  add_library(qfix_sqlite3 SHARED ${QFIX_SQLITE_SOURCES})
  find_package(Threads REQUIRED)
  target_link_libraries(qfix_sqlite3 PRIVATE Threads::Threads m)
endif()
target_include_directories(qfix_sqlite3 SYSTEM PUBLIC ${QFIX_SQLITE_AMALGAMATION})
# SQLITE_CORE: the recovery extension's files call SQLite directly, not through the table of an
# extension that a host loads.
target_compile_definitions(qfix_sqlite3 PRIVATE SQLITE_ENABLE_DBPAGE_VTAB SQLITE_OMIT_LOAD_EXTENSION
                           SQLITE_CORE)
# What the amalgamation cannot find out for itself and a platform's own build of SQLite tells it
# (configure does), for speed:
if(WIN32)
  # Reads and writes at a position set with SetFilePointerEx instead of overlapped ones: under
  # Wine an overlapped ReadFile costs some 30 times a plain one, which made a rebuild there many
  # times slower than on Linux. A connection's file is used by one thread at a time, so nothing
  # needs the position that an overlapped call carries with it. (The record files' VFS makes
  # most reads and writes itself, in one call each with the offset: journal_vfs.h.)
  target_compile_definitions(qfix_sqlite3 PRIVATE SQLITE_WIN32_NO_OVERLAPPED)
  # Keys and records compared four bytes at a time, not through the C runtime's memcmp, which
  # Wine's msvcrt makes a loop over single bytes (platform/records/sqlite_memcmp.c).
  target_sources(qfix_sqlite3 PRIVATE ${PROJECT_SOURCE_DIR}/platform/records/sqlite_memcmp.c)
  target_include_directories(qfix_sqlite3 PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(qfix_sqlite3 PRIVATE memcmp=qfix_sqlite_memcmp)
else()
  # pread and pwrite (pread64 with 64-bit offsets): one system call for each read or write,
  # where SQLite would seek first. usleep: a busy connection retries after milliseconds, not
  # after whole seconds. fdatasync: a commit flushes the data and the size, not the times.
  target_compile_definitions(qfix_sqlite3 PRIVATE HAVE_PREAD=1 HAVE_PWRITE=1 HAVE_USLEEP=1
                             HAVE_FDATASYNC=1 HAVE_LOCALTIME_R=1 HAVE_GMTIME_R=1)
endif()
# SQLite's own code is checked by AddressSanitizer (a damaged page must not make it read out of
# bounds) but not by UndefinedBehaviorSanitizer, whose findings in a third party's C are not ours
# to fix.
if(QFIX_SANITIZE OR QFIX_FUZZ)
  target_compile_options(qfix_sqlite3 PRIVATE -fno-sanitize=undefined,float-cast-overflow,float-divide-by-zero)
endif()
add_library(SQLite::SQLite3 ALIAS qfix_sqlite3)
