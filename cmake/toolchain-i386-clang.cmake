# The i386 build with clang instead of gcc: the fuzz targets need clang's libFuzzer, which
# Debian ships for i386 in libclang-rt-14-dev. Everything else is as in toolchain-i386.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-i386.cmake)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
