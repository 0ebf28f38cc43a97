// Export mark of the host core's C++ interface (host_core.h) for the host program. Its C
// functions (host/hostcore.h) are exported by hostcore.def on Win32, by ordinal and without
// names, and by name elsewhere.
#pragma once

#if defined(_WIN32)
#if defined(QFIX_BUILDING_HOSTCORE)
#define HOSTCORE_API __declspec(dllexport)
#else
#define HOSTCORE_API __declspec(dllimport)
#endif
#else
#define HOSTCORE_API __attribute__((visibility("default")))
#endif
