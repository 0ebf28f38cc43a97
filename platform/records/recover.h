// Recovering a damaged record file: every record that can still be read, in stored order, into a
// new record file with the same record length and keys. A file that SQLite finds sound is read
// through its records table; any other is read by SQLite's recovery extension (ext/recover),
// which goes page by page through the page virtual table and gathers the rows of pages that no
// intact tree leads to as well; nothing here parses pages. Records travel as bound values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/records/layout.h"
#include "platform/records/status.h"

namespace records {

// A run of stored positions, first to last.
struct PositionRange {
  int64_t first = 0;
  int64_t last = 0;
};

struct Recovery {
  // ok when `out` was written; otherwise nothing is at `out` that was not there before, and
  // `problem` says why: file_not_found, file_exists (something is at `out`), bad_layout (the
  // file's key definitions cannot be read and no template was given, or the template's differ
  // from the file's), locked, disk_full or io_error (a commit of FILE that was cut short among
  // them: opened once through the record manager, FILE has it played back).
  Status status = Status::ok;
  std::string problem;
  Layout layout;  // of the new file
  bool layout_from_template = false;
  uint64_t recovered = 0;  // records written to `out`
  // Stored positions of FILE known to have held a record that could not be read: the gaps in
  // the stored order up to the last position seen in the table or in a readable index.
  uint64_t lost = 0;
  std::vector<PositionRange> lost_ranges;  // the first kMostRangesListed
  // Stored positions of records read but left out: each holds a value of a unique key that a
  // record before it in stored order holds.
  std::vector<int64_t> left_out;
};

inline constexpr std::size_t kMostRangesListed = 100;

// Reads the record file at `path` (native paths throughout) without changing it and writes
// every record that can be read to a new record file at `out`, in stored order. The keys are
// FILE's own, or `template_layout`'s when FILE's cannot be read (when both can, they must
// agree). The new file is built under a name of its own beside `out` and linked into place only
// when complete; a file at `out` is never replaced.
Recovery recover_record_file(std::string_view path, std::string_view out,
                             const std::optional<Layout>& template_layout);

}  // namespace records
