// datetime: the host's date library.
//
// Conventions: C functions on the host's thread; the Win32 library exports them by ordinal
// (given in brackets). The options select the library's formats; the module passes the values
// documented with each function. The output area is not NUL-terminated when the text fills it.
#pragma once

#include "host/host_abi.h"
#include "host/hostcore.h"

extern "C" {

// [9] Writes the date of `time` (options 1, 0, 0) into `out`, at most `size` characters.
void HOST_CALL date_text(hc_time time, int32_t option1, int32_t option2, int32_t option3, char* out,
                         int32_t size);

// [11] Writes the time of day of `time` (options 1, 1) into `out`, at most `size` characters.
void HOST_CALL time_text(hc_time time, int32_t option1, int32_t option2, char* out, int32_t size);

}  // extern "C"
