// HelpSys: the host's help library.
//
// Conventions: C functions on the host's thread, exported by name.
#pragma once

#include "host/host_abi.h"

extern "C" {

// Shows the help text of `context` from the help set at `path` (the module's backslash form) and
// returns when the operator has closed it.
void HOST_CALL helpsys_go(const char* path, uint16_t context);

}  // extern "C"
