// Rebuild: lays fresh copies of the empty templates into TEMP, carries every header record and,
// right after it, every detail record that belongs to it into them, and copies both rebuilt
// files over the live ones. Detail records whose header is missing are not carried over.
#pragma once

#include <cstdint>

#include "module/qfix.h"

// State of the rebuild, module-wide; each run sets what it uses afresh.
struct RebuildState {
  uint32_t header_count;  // header records read (field 4)
  uint32_t detail_count;  // detail records read (field 5)
  uint32_t poll_counter;  // records read, both kinds, for the Esc poll; unsigned, so it wraps
                          // on a huge file instead of overflowing
  int32_t status;         // of the last open, read or insert; closes leave it
  bool aborted;           // Esc stopped the run
  bool completed;         // the walk reached its normal end: only then is anything copied back
  bool templates_laid;    // both rebuilt files were laid fresh from their templates
  bool failed;            // a read or an insert failed during the walk
  // As wide as every other module path, not just the 100 characters that the host's usual
  // prefixes need: a longer root prefix still works, and a path too long even for these fails
  // its step instead of being cut short.
  char template_path[kPathSize];
  char rebuilt_path[kPathSize];
};

extern RebuildState rebuild_state;

// Runs one whole rebuild on the main screen: busy state and counts while it runs, "Fix Report
// Log" with the summary, Esc at every 50th record read stops it. The live files change only
// when the walk completed, each by one whole-file copy; a completed run whose two copies both
// succeeded gives the completion signal once.
void fix_rebuild();
