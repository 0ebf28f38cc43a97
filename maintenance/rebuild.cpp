// Rebuild. The run's steps, in order, with the function that makes each:
//
//   fix_rebuild       the counter fields cleared (clear_counters), the busy state with the
//                     cursor on the busy field, the report opened, the counts zeroed, the work
//                     directory made (make_work_dir), the tree claimed (tree_claim_take);
//   rebuild_claimed   the run's flags reset, the two templates laid in TEMP
//                     (lay_rebuilt_file), the four files opened (open_files);
//   walk              every live header in stored order: the Esc poll (esc_poll), the header
//                     counted and written, then its details carried (carry_details); at the
//                     end of the header file the run is completed unless something failed;
//   rebuild_claimed   the four files closed (rebuilt_closed), the summary written, and for a
//                     completed run both rebuilt files copied back, header first (copy_back),
//                     with the completion signal when both copies succeeded;
//   fix_rebuild       the tree released (tree_claim_release), the idle state with the cursor
//                     on the leave field, the report closed.
//
// A refused claim goes straight to the idle state; a file that does not open, an Esc, or a
// failed read or insert goes on to the closes.
//
// Invariants:
// 1. The live files change only in the copy-back, each by one whole-file copy of a rebuilt
//    file, and only when the run is completed: the walk reached the end of the live header file, no
//    Esc, no failed read or insert, and both rebuilt files were laid fresh from their templates.
// 2. Nothing in TEMP but the work directory itself and nothing among the live files is changed
//    without the tree claim (maintenance/tree_claim.h): another run cannot fill or remove the
//    files this run is about to copy back, nor a writer add records that the copy-back drops.
// 3. Reading ends normally only at the end of a file (or, for get equal, no record with the
//    key); any other non-zero status of a read is a failed read, never taken for an end.
// 4. The closes, the summary and the idle state run on every path of a claimed run: all four files
// closed, summary written,
//    screen idle, report closed. Closes do not change the status; a rebuilt file of a completed
//    run that does not close is reported and ends the completion.
// 5. Records pass from the live to the rebuilt files through the shared record buffers; the
//    rebuild allocates nothing.
#include "maintenance/rebuild.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "host/cscape.h"
#include "maintenance/record_files.h"
#include "maintenance/tree_claim.h"
#include "module/file_layer.h"
#include "module/keys.h"
#include "module/screen_states.h"
#include "report/error_log.h"
#include "report/file_copy.h"
#include "report/report_lines.h"
#include "report/run_report.h"

RebuildState rebuild_state;

namespace {

constexpr uint32_t kPollEvery = 50;

using Accessor = int32_t (*)(int32_t op, void* key, int32_t key_number);

// Formats one report line in the line buffer and writes it.
__attribute__((format(printf, 1, 2))) void report_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* line = line_buffer();
  std::vsnprintf(line, kPathSize, format, args);
  va_end(args);
  report_write(line);
}

// A read that gave no record because there is none: the end of the file, or for get equal no
// record with the key value. Every other non-zero status is a failed read.
bool read_ended(int32_t op, int32_t status) {
  return status == status_end_of_file || (op == record_get_equal && status == status_key_not_found);
}

// Records a non-zero read status: a failed read is reported and keeps the run from completing.
void read_stopped(int32_t op, int32_t status, const char* file_name) {
  if (!read_ended(op, status)) {
    report_line("%s%s (%d)", report_lines::kCantRead, file_name, static_cast<int>(status));
    rebuild_state.failed = true;
  }
}

uint32_t leading_value(const uint8_t* record) {
  uint32_t value;
  std::memcpy(&value, record, sizeof value);
  return value;
}

// The Esc poll: at every 50th record read, at most one waiting key is taken; Esc stops the run,
// any other key is dropped. Returns true when the run stops.
bool esc_poll() {
  rebuild_state.poll_counter += 1;
  if (rebuild_state.poll_counter % kPollEvery != 0 || scr_key_ready() == 0) {
    return false;
  }
  if (scr_read_key() != key_esc) {
    return false;
  }
  report_write(report_lines::kAborted);
  rebuild_state.aborted = true;
  return true;
}

// Every counter field cleared and drawn, in rising order.
void clear_counters(ScrScreen* screen) {
  const int32_t fields = scr_field_count(screen);
  for (int32_t field = field_header_count; field < fields; ++field) {
    scr_set_field_text(screen, "", field);
    scr_draw_field(screen, field);
  }
}

// The rebuilt file of one kind laid from its template. An earlier run's rebuilt file is removed
// first, so that a template copy that fails leaves no rebuilt file to be filled again and copied
// back with its old records. A copy that succeeds replaces whatever is there, so a failed removal
// matters only then, and that copy failure is what stops the copy-back. A path that does not fit is
// a copy that fails.
void lay_rebuilt_file(const char* file_name) {
  char* rebuilt = path_buffer();
  const int rebuilt_fits = path_rebuilt(rebuilt, kPathSize, file_name);
  const int template_fits = path_template(rebuild_state.template_path, kPathSize, file_name);
  if (rebuilt_fits == 0 || template_fits == 0) {
    errlog_post_file_error(ENAMETOOLONG, rebuilt_fits == 0 ? rebuilt : rebuild_state.template_path);
    rebuild_state.templates_laid = false;
    return;
  }
  file_remove(rebuilt);
  if (copy_file(rebuilt, rebuild_state.template_path) == 0) {
    rebuild_state.templates_laid = false;
  }
}

// The four files in order; at the first that fails, its message and the closes of
// those opened before it. Returns true when all four are open.
bool open_files() {
  struct Open {
    Accessor accessor;
    const char* line;
    const char* file_name;
  };
  static constexpr Open kOpens[] = {
      {qhead_old, report_lines::kCantOpenExisting, kHeaderFile},
      {qhead_new, report_lines::kCantOpenNew, kHeaderFile},
      {qrep_old, report_lines::kCantOpenExisting, kDetailFile},
      {qrep_new, report_lines::kCantOpenNew, kDetailFile},
  };
  for (std::size_t i = 0; i < std::size(kOpens); ++i) {
    rebuild_state.status = kOpens[i].accessor(record_open, nullptr, 0);
    if (rebuild_state.status != status_ok) {
      report_line("%s%s (%d)", kOpens[i].line, kOpens[i].file_name,
                  static_cast<int>(rebuild_state.status));
      for (std::size_t j = 0; j < i; ++j) {
        kOpens[j].accessor(record_close, nullptr, 0);
      }
      return false;
    }
  }
  return true;
}

// The detail records of the header in the buffer. Returns false when Esc
// stopped the run; a failed insert or read only ends this header's details.
bool carry_details() {
  RebuildState& run = rebuild_state;
  // The header's leading value is key 0 of its details.
  int32_t op = record_get_equal;
  run.status = qrep_old(op, record_files.header_record, 0);
  // The Esc poll counts each detail read too, so that a header with many details can still be
  // stopped.
  for (;;) {
    if (run.status != status_ok) {
      read_stopped(op, run.status, kDetailFile);
      return true;
    }
    if (leading_value(record_files.detail_record) != leading_value(record_files.header_record)) {
      return true;  // the next header's details begin
    }
    if (esc_poll()) {
      return false;
    }
    run.detail_count += 1;
    screen_count(field_detail_count, static_cast<int32_t>(run.detail_count));
    run.status = qrep_new(record_insert, key_buffer(), 0);
    if (run.status != status_ok) {
      report_line("%s%s (%d)", report_lines::kCantWrite, kDetailFile, static_cast<int>(run.status));
      run.failed = true;
      return true;
    }
    op = record_get_next;
    run.status = qrep_old(op, key_buffer(), 0);
  }
}

// Every header record in stored order, each followed by its details.
void walk() {
  RebuildState& run = rebuild_state;
  // The poll counts from the walk's first read.
  run.poll_counter = 0;
  int32_t op = record_step_first;
  run.status = qhead_old(op, key_buffer(), 0);
  while (run.status == status_ok) {
    // A header read when the run stops is not counted.
    if (esc_poll()) {
      return;
    }
    run.header_count += 1;
    screen_count(field_header_count, static_cast<int32_t>(run.header_count));
    // A failed write ends the walk: a header without its place would orphan its details.
    run.status = qhead_new(record_insert, key_buffer(), 0);
    if (run.status != status_ok) {
      report_line("%s%s (%d)", report_lines::kCantWrite, kHeaderFile, static_cast<int>(run.status));
      run.failed = true;
      return;
    }
    if (!carry_details()) {
      return;
    }
    op = record_step_next;
    run.status = qhead_old(op, key_buffer(), 0);
  }
  read_stopped(op, run.status, kHeaderFile);
  // A template that was not laid leaves a rebuilt file that may hold an earlier run's records.
  run.completed = !run.failed && run.templates_laid;
}

// A rebuilt file of a completed run that does not close ends the completion.
void rebuilt_closed(int32_t status, const char* file_name) {
  if (status != status_ok) {
    report_line("%s%s (%d)", report_lines::kCantClose, file_name, static_cast<int>(status));
    rebuild_state.completed = false;
  }
}

// Copies the rebuilt file of one kind over the live one. Returns 1, or 0 after writing the two
// failure lines.
int copy_back(const char* file_name) {
  const int rebuilt_fits = path_rebuilt(rebuild_state.rebuilt_path, kPathSize, file_name);
  char* live = path_buffer();
  const int live_fits = path_live(live, kPathSize, file_name);
  if (rebuilt_fits == 0 || live_fits == 0) {
    errlog_post_file_error(ENAMETOOLONG, rebuilt_fits == 0 ? rebuild_state.rebuilt_path : live);
  } else if (copy_file(live, rebuild_state.rebuilt_path) == 1) {
    tree_claim_cover_replaced(file_name);
    return 1;
  }
  report_write(report_lines::kCopyBackFailed);
  report_write(rebuild_state.rebuilt_path);
  return 0;
}

// Makes the work directory TEMP; one made now gets the owner of the module's directory, so that
// a run as another user does not leave it theirs.
void make_work_dir() {
  char* work_dir = path_buffer();
  if (path_work_dir(work_dir, kPathSize) == 1 && file_mkdir(work_dir, 0777) == 0) {
    const int fd = file_open(work_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
      file_adopt_parent_owner(fd, work_dir);
      file_close(fd);
    }
  }
}

// The run's work under the tree claim: from the flags' reset to the copy-back.
void rebuild_claimed() {
  RebuildState& run = rebuild_state;
  // The templates count as laid until a copy of one fails.
  run.aborted = false;
  run.completed = false;
  run.failed = false;
  run.templates_laid = true;
  lay_rebuilt_file(kHeaderFile);
  lay_rebuilt_file(kDetailFile);
  if (open_files()) {
    walk();
  }
  // All four are closed whatever happened, the ones open_files closed or never opened too: a
  // close of a file that is not open does no harm.
  qhead_old(record_close, nullptr, 0);
  const int32_t header_closed = qhead_new(record_close, nullptr, 0);
  qrep_old(record_close, nullptr, 0);
  const int32_t detail_closed = qrep_new(record_close, nullptr, 0);
  if (run.completed) {
    // All four were open. A rebuilt file that does not close may not hold what was written
    // to it, and must not be copied over a live file.
    rebuilt_closed(header_closed, kHeaderFile);
    rebuilt_closed(detail_closed, kDetailFile);
  }
  // The count lines carry a line end of their own: an empty line follows each.
  report_line("%s%d", report_lines::kReadsTerminated, static_cast<int>(run.status));
  report_line("%s%lu\n", report_lines::kHeadersRead, static_cast<unsigned long>(run.header_count));
  report_line("%s%lu\n", report_lines::kDetailsRead, static_cast<unsigned long>(run.detail_count));
  // Both live files are held for replacing before the first copy, so that both are replaced or
  // neither.
  if (run.completed && tree_claim_hold_for_replacing() == 1 && copy_back(kHeaderFile) == 1 &&
      copy_back(kDetailFile) == 1) {
    scr_signal(app_settings().done_signal, kSignalDuration);
  }
}

}  // namespace

void fix_rebuild() {
  RebuildState& run = rebuild_state;
  ScrScreen* screen = module_state.main_screen;
  clear_counters(screen);
  screen_busy();
  scr_goto_field(screen, field_busy);
  scr_refresh(screen);
  // Without a report the run goes on, and its lines are lost.
  report_open("Fix Report Log");
  run.header_count = 0;
  run.detail_count = 0;
  // From the second run on the work directory exists already.
  make_work_dir();
  // The tree is claimed from here to the end of the copy-back. A run or a writer that holds it
  // keeps this run out: one report line, no file changed, not completed.
  if (tree_claim_take() == 1) {
    rebuild_claimed();
    tree_claim_release();
  }
  screen_idle();
  scr_goto_field(screen, field_leave);
  scr_refresh(screen);
  report_close();
}
