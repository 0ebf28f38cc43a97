// MainMenu: the host's list of running modules.
//
// Conventions: C functions on the host's thread, exported by name.
#pragma once

#include "host/host_abi.h"

extern "C" {

// Takes the current module's entry off the host's module list. Non-zero when an entry was taken.
int32_t HOST_CALL filelist_pop(void);

// Empties the host's module list, so that the host ends once the module returns.
void HOST_CALL filelist_clear(void);

}  // extern "C"
