# What `cmake --install` puts in its prefix, side by side in the one folder: the module as a host
# takes it, and a host to test it in. docs/host-tree.md ("What is installed") lists the files of
# each component for both builds, and tests/install/installed_files.sh checks every install
# against that list:
#   module  the module alone: qfix.dll, or libqfix.so on Linux
#   host    a test host: the stand-ins of the host's libraries (on Linux with SQLite's library,
#           which the record manager's hostcore loads), the qfix program, which loads the module
#           from its own folder, and the module's files of the host tree (qfix/tree/shipped/)
# Nothing else: no test program, demo or benchmark, no import library, no header.

# Installs the targets' binaries into the prefix's top folder as `component`. On Linux each finds
# the libraries it needs beside it ($ORIGIN); on Win32 Windows looks there first anyway, and only
# the DLL or program is installed, not the import library that the linker makes beside a DLL.
function(qfix_install component)
  if(WIN32)
    foreach(target IN LISTS ARGN)
      install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION . COMPONENT ${component})
    endforeach()
  else()
    set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${ARGN} RUNTIME DESTINATION . COMPONENT ${component}
            LIBRARY DESTINATION . COMPONENT ${component})
  endif()
endfunction()

qfix_install(module qfix_library)
qfix_install(host hostcore cscape appmenu MainMenu HelpSys datetime qfix)
if(NOT WIN32)
  qfix_install(host qfix_sqlite3)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/qfix/tree/shipped/ DESTINATION . COMPONENT host)
