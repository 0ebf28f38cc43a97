# The host is a 32-bit Windows program: this toolchain builds the module as the Win32 library it
# loads (qfix.dll), the stand-ins of its libraries as DLLs and the qfix program as qfix.exe,
# with Debian's mingw-w64 cross compiler (posix thread model: the stand-ins use std::thread).
# What it builds runs under Wine, which CTest uses to run the tests (cmake/win32.cmake names
# the emulator).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QFIX_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QFIX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QFIX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QFIX_MINGW}-windres)
set(CMAKE_DLLTOOL ${QFIX_MINGW}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${QFIX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The compiler's own runtimes go into each binary: a host directory holds only what it ships.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
