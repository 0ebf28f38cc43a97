// Calling convention and export marks shared by every interface in host/.
//
// The host is a 32-bit Windows program whose libraries use the stdcall convention; on every other
// platform the C convention of the platform is used. All host interfaces are C interfaces: plain
// functions with C linkage, integers of fixed width, opaque handles.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define HOST_CALL __stdcall
// What each Win32 library exports is named by its .def file (host/win32, module/qfix.def), by
// ordinal where the host imports by ordinal: no export is made by a mark in the code.
#define QFIX_EXPORT
#else
#define HOST_CALL
#define QFIX_EXPORT __attribute__((visibility("default")))
#endif

// The host's records carry 4-byte addresses; a build with wider pointers cannot exchange them.
static_assert(sizeof(void*) == 4, "qfix is built for a 32-bit host: build with -m32");
