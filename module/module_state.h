// The module state: what one run of the module knows, module-wide, from Appstart to its return.
#pragma once

#include "host/cscape.h"
#include "module/host_records.h"
#include "module/paths.h"

// State of one run, set afresh by every Appstart.
struct ModuleState {
  AppContext* context;     // the host's record for this run
  ScrScreen* main_screen;  // the form every operation acts on
  ScrSet* main_set;        // the main screen set, open for the whole run
  // The path buffer. It has three jobs, one at a time, each over before the next begins:
  // - a module path built for one file call or host call (the path rules), and shown or posted
  //   when that call failed;
  // - the key buffer of the rebuild walk's record calls (step, insert and get next, through
  //   the accessors of maintenance/record_files.h): the manager may write the record's key
  //   value there, and the module never reads it. kPathSize is longer than any key value (at
  //   most 255 bytes);
  // - a report line formatted before it is written (the rebuild's and the tree claim's lines).
  char path[kPathSize];
};

extern ModuleState module_state;

// The host's settings and names of the current run.
// REQUIRES: module_state.context set (by Appstart, or by a test).
inline AppSettings& app_settings() {
  return *module_state.context->settings;
}
inline AppLocation& app_location() {
  return *module_state.context->location;
}
