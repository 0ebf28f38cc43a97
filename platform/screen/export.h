// Export mark of the screen library's C++ interface.
//
// Linux: the library is built with hidden visibility; only the C functions of host/cscape.h and
// what carries this mark are exported.
// Win32: cscape.dll exports the C functions by ordinal without names (host/win32/cscape.def, with
// which it is linked) and what carries this mark by name, at ordinals the linker chooses among
// those the .def file leaves free. The mark is dllexport while the library itself is built
// (CSCAPE_BUILD) and dllimport in the other stand-ins, the host program and the tests.
#pragma once

#if defined(_WIN32)
#if defined(CSCAPE_BUILD)
#define CSCAPE_API __declspec(dllexport)
#else
#define CSCAPE_API __declspec(dllimport)
#endif
#else
#define CSCAPE_API __attribute__((visibility("default")))
#endif
