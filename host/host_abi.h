// Calling convention and export marks shared by every interface in host/.
//
// All host interfaces are C interfaces: plain functions with C linkage, integers of fixed width,
// opaque handles. Elsewhere than on Win32 both conventions below are the platform's C one.
//
// On Win32 the host calls the module's entry with the stdcall convention (ENTRY_CALL): the name
// it looks for, _Appstart@4, is stdcall's. HOST_CALL is the convention of the host's libraries
// and of the callbacks the module hands them. Its default is stdcall as well: the convention of
// the entry, and of the Win32 interfaces of the host's time. The host imports most of them by
// ordinal, and an ordinal does not tell the convention, so it is a setting of the build: for a
// host whose libraries use the C convention, configure with -DQFIX_HOST_CALL=cdecl (the build
// then drops the stdcall byte counts from the names in host/win32's .def files as well).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define ENTRY_CALL __stdcall
#if defined(QFIX_HOST_CDECL)
#define HOST_CALL __cdecl
#else
#define HOST_CALL __stdcall
#endif
// What each Win32 library exports is named by its .def file (host/win32, module/qfix.def), by
// ordinal where the host imports by ordinal: no export is made by a mark in the code.
#define QFIX_EXPORT
#else
#define ENTRY_CALL
#define HOST_CALL
#define QFIX_EXPORT __attribute__((visibility("default")))
#endif

// The host's records carry 4-byte addresses; a build with wider pointers cannot exchange them.
static_assert(sizeof(void*) == 4, "qfix is built for a 32-bit host: build with -m32");
