// Run report: the paged "Fix Report Log" that each operation appends to FIXLOG.TXT in the
// module's directory, copied whole to FIXLOG.TX1 when it closes.
//
// Its states, with the page and the line of it to be written next, and the function behind each
// change:
//
//   not open --report_open--> open (page 1, line 1), or not open when FIXLOG.TXT cannot be had
//   open (page P, line L) --report_write--> open (page P, line L + 1); at line 1 the page's
//       separator (page 1 only) and header go first and count as lines too
//   open (page P, line 55) --report_write--> open (page P + 1, line 1), after a form feed
//   open --report_close--> not open (trailer when line > 1, then FIXLOG.TX1 copied)
//   not open --report_write or report_close--> not open, nothing written
//
// Invariants:
// 1. FIXLOG.TXT is only ever appended to; every "\n" is stored as CR LF, "\f" as 0x0C, on
//    every platform.
// 2. A page holds 55 counted lines: the separator (first page only) counts 1, the header with
//    its empty line 2, each report line 1 whatever line ends it carries itself.
// 3. A page's separator and header are written just before its first line, never at the break.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/hostcore.h"
#include "module/qfix.h"

inline constexpr int32_t kReportPageLines = 55;

// Report state, module-wide; empty at load. The counters and path stay after the close.
struct ReportState {
  std::FILE* report_stream;  // the open report, or null: open exactly when present
  char report_path[kPathSize];
  const char* report_title;  // the caller's text, which must live until the close
  hc_time report_start;
  int32_t report_page;  // from 1
  int32_t report_line;  // next line of the page, from 1
};

extern ReportState report_state;

// Opens FIXLOG.TXT for appending (created for its owner when absent) and starts a report
// titled `title`. Returns 1 when open, 0 when the file or its stream cannot be had (the report
// then stays not open).
int report_open(const char* title);

// Writes one line (with a page's separator and header first, and a form feed after the page's
// last line). `text` may carry line ends of its own. Without an open report, does nothing.
// Always returns 1.
int report_write(const char* text);

// Writes the trailer when the page holds any line, closes the stream and copies FIXLOG.TXT to
// FIXLOG.TX1. Without an open report, does nothing. Always returns 1.
int report_close();
