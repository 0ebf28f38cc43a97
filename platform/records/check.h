// Checking a record file: is it whole, and does every record agree with its keys?
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/records/damaged_pages.h"
#include "platform/records/status.h"

namespace records {

struct CheckReport {
  // ok when the file was examined (faults tells the result); file_not_found or locked when it
  // could not be.
  Status status = Status::ok;
  std::vector<std::string> faults;  // one line each, empty when the file is sound
  Damage damage;                    // with faults: the pages found damaged, and what was on them
};

// Examines the record file at `path` (a native path) without changing its records: that it is a
// record file with the indexes of its keys, SQLite's integrity check, that every record has the
// record length and stored key values that match its bytes, and that unique keys are unique.
// Faults of one kind are listed up to a hundred, then counted. With faults, also where the file
// is damaged (damaged_pages.h).
CheckReport check_record_file(std::string_view path);

}  // namespace records
