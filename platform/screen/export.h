// Export mark of the screen library's C++ interface. The library is built with hidden
// visibility; only the C functions of host/cscape.h and what carries this mark are exported.
#pragma once

#define CSCAPE_API __attribute__((visibility("default")))
