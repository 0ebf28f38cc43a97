// Empty: copies each empty template straight over its live file, the header file first.
#pragma once

#include "module/qfix.h"

// State of the empty operation, module-wide.
struct EmptyState {
  char template_path[kPathSize];  // the template of the copy in progress
  char message[512];              // the failure line, formatted before it is written
};

extern EmptyState empty_state;

// Empties QHEAD.DBF and then QREP.DBF on the main screen. The first copy that fails writes one
// report line and ends the copying; both succeeding gives the completion signal once. The
// counter fields are left as they are.
void fix_empty();
