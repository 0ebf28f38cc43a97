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
  // The path buffer: kPathSize bytes with three jobs, one at a time, each over before the next
  // begins. Each job reaches it through its own name below, never through this field.
  char path[kPathSize];
};

extern ModuleState module_state;

// Sets every module-wide state back to what a fresh load of the module holds: module_state,
// record_files, rebuild_state, tree_claim_state, empty_state, report_state and error_record (for
// tests; Appstart sets module_state afresh on its own). Closes nothing: a report or a claim still
// held is its holder's to end. The file layer's calls have their own reset, file_calls_reset.
void module_reset();

// The host's settings and names of the current run.
// REQUIRES: module_state.context set (by Appstart, or by a test).
inline AppSettings& app_settings() {
  return *module_state.context->settings;
}
inline AppLocation& app_location() {
  return *module_state.context->location;
}

// The path buffer's three jobs, each name giving the same kPathSize bytes. One buffer serves all
// three because no two are ever in use at once: a path is done with once its call has returned
// (and its failure been shown), a key value written there is never read back, and a report line
// is written as soon as it is formatted.

// A module path built by a path rule for one file call or host call, and shown or posted when
// that call failed.
inline char* path_buffer() {
  return module_state.path;
}
// The key buffer of the rebuild walk's record calls (step, insert and get next, through the
// accessors of maintenance/record_files.h): the record manager may write the record's key value
// there, and the module never reads it. Longer than any key value (at most 255 bytes).
inline char* key_buffer() {
  return module_state.path;
}
// A report line formatted before it is written (the rebuild's and the tree claim's lines); a
// longer line is cut at kPathSize - 1 characters.
inline char* line_buffer() {
  return module_state.path;
}
