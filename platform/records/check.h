// Checking a record file: is it whole, and does every record agree with its keys?
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/records/damaged_pages.h"
#include "platform/records/layout.h"
#include "platform/records/status.h"

namespace records {

struct CheckReport {
  // ok when the file was examined (faults tells the result); file_not_found or locked when it
  // could not be.
  Status status = Status::ok;
  // The check's own faults, one line each: the format, the key indexes, the records' lengths and
  // stored key values, unique keys, and the parts of the check that could not be done.
  std::vector<std::string> faults;
  // What SQLite's integrity check said, one message each, without its heading.
  std::vector<std::string> sqlite_messages;
  Damage damage;  // when not sound: the pages found damaged, and what was on them

  bool sound() const { return faults.empty() && sqlite_messages.empty() && damage.pages.empty(); }
};

// Examines the record file at `path` (a native path) without changing its records: that it is a
// record file with the indexes of its keys, SQLite's integrity check, that every record has the
// record length and stored key values that match its bytes, and that unique keys are unique.
// Faults of one kind are listed up to a hundred, then counted; SQLite's messages up to a
// thousand. When not sound, also where the file is damaged (damaged_pages.h).
CheckReport check_record_file(std::string_view path);

// What can still be read of a record file that the record manager cannot open or count: each
// part as far as its own pages allow.
struct ReadableParts {
  // ok when the file could be opened as a database at all; file_not_found or locked when not.
  Status status = Status::ok;
  std::optional<uint16_t> record_length;  // from the record_file table
  std::optional<Layout> layout;           // the record length and keys, when all read
  std::string layout_problem;             // why not
  uint64_t records_read = 0;              // in stored order, from the first on
  bool all_records_read = false;          // the stored order read to its end
  std::string records_problem;            // why not
};
// Reads the record file at `path` (a native path) as far as it goes, changing nothing.
ReadableParts readable_parts(std::string_view path);

}  // namespace records
