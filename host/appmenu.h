// appmenu: the host's menu bar library.
//
// Conventions: C functions on the host's thread; 8-bit results are 0 for "no" and 1 for "yes";
// the Win32 library exports them by ordinal (given in brackets).
#pragma once

#include "host/host_abi.h"

extern "C" {

// The command callback: called with the number of each command the operator chooses.
typedef void(HOST_CALL* menu_command_fn)(int32_t command);

// [2] Loads the menu bar defined at `path` (the module's backslash form, without extension) and
// keeps `callback` until menu_unload. Returns 0 when the bar cannot be loaded.
uint8_t HOST_CALL menu_load(const char* path, menu_command_fn callback);

// [3] Takes the loaded menu bar away; the callback is not called again.
void HOST_CALL menu_unload(void);

// [5] Offers a key to the menu bar. Returns exactly 1 when the bar took the key (it may have run
// a command through the callback before returning).
uint8_t HOST_CALL menu_offer_key(int32_t key);

}  // extern "C"
