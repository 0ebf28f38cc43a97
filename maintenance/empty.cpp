#include "maintenance/empty.h"

#include <cerrno>
#include <cstdio>

#include "host/cscape.h"
#include "maintenance/record_files.h"
#include "maintenance/tree_claim.h"
#include "module/screen_states.h"
#include "report/error_log.h"
#include "report/file_copy.h"
#include "report/report_lines.h"
#include "report/run_report.h"

EmptyState empty_state;

namespace {

// Copies the template of `file_name` over its live file. Returns 1, or 0 after writing the
// failure line; a path that does not fit is a copy that fails, never a path cut short.
int empty_file(const char* file_name) {
  char* live = path_buffer();
  const int template_fits = path_template(empty_state.template_path, kPathSize, file_name);
  const int live_fits = path_live(live, kPathSize, file_name);
  if (template_fits == 0 || live_fits == 0) {
    errlog_post_file_error(ENAMETOOLONG, template_fits == 0 ? empty_state.template_path : live);
  } else if (copy_file(live, empty_state.template_path) == 1) {
    tree_claim_cover_replaced(file_name);
    return 1;
  }
  // The message names the source first, although copy_file takes the destination first. Two
  // paths of the longest kind would not fit the buffer: the line is then cut short.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
  std::snprintf(empty_state.message, sizeof empty_state.message, "%s%s%s%s",
                report_lines::kEmptyCopyFailed, empty_state.template_path,
                report_lines::kEmptyCopyTo, live);
#pragma GCC diagnostic pop
  report_write(empty_state.message);
  return 0;
}

}  // namespace

// In order: the busy state with the cursor on the busy field, the report opened, the tree
// claimed, the empty QHEAD.DBF and then QREP.DBF copied over the live ones (a failed copy ends
// the copying), the completion signal when both were copied, the claim released, the idle state
// with the cursor on the leave field, the report closed.
void fix_empty() {
  ScrScreen* screen = module_state.main_screen;
  screen_busy();
  scr_goto_field(screen, field_busy);
  scr_refresh(screen);
  // Without a report the operation runs all the same.
  report_open("Fix Report Log");
  // The tree is claimed for the copies. A run or a writer that holds it keeps this one out:
  // one report line, no file changed, no signal.
  if (tree_claim_take() == 1) {
    // Both live files are held for replacing before the first copy, so that both are replaced
    // or neither.
    if (tree_claim_hold_for_replacing() == 1 && empty_file(kHeaderFile) == 1 &&
        empty_file(kDetailFile) == 1) {
      scr_signal(app_settings().done_signal, kSignalDuration);
    }
    tree_claim_release();
  }
  screen_idle();
  scr_goto_field(screen, field_leave);
  scr_refresh(screen);
  report_close();
}
