// Statuses of the record manager: every operation gives one, ok when it was done. The numbers are
// the host's (host/record_codes.h), those its callers see through hc_record_open and
// hc_record_call.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/record_codes.h"

namespace records {

enum class Status : int32_t {
  ok = status_ok,
  // An operation code or open mode the manager does not know.
  bad_operation = status_bad_operation,
  // Reading or writing the file failed, or its contents are damaged.
  io_error = status_io_error,
  // The position block holds no open file (zeroed, closed or stale).
  not_open = status_not_open,
  // Get equal: no record has the key value.
  key_not_found = status_key_not_found,
  // Insert: another record holds that value of a unique key.
  duplicate_key = status_duplicate_key,
  // The file has no key of that number.
  bad_key_number = status_bad_key_number,
  // Get next or step next before any record was read or inserted.
  no_position = status_no_position,
  // A read past the last record.
  end_of_file = status_end_of_file,
  // No file (or no directory) at the path.
  file_not_found = status_file_not_found,
  // A write found no room on the disk (or over the quota): nothing of it was kept.
  disk_full = status_disk_full,
  // Get equal without a key value.
  no_key_buffer = status_no_key_buffer,
  // The data length is not the file's record length, or no data buffer.
  bad_data_length = status_bad_data_length,
  // Create: the record length or a key cannot make a record file.
  bad_layout = status_bad_layout,
  // Open: the process may not read the file (its permissions).
  access_denied = status_access_denied,
  // Not an SQLite database, or one that does not hold a record file.
  not_record_file = status_not_record_file,
  // Create: something is at the path already.
  file_exists = status_file_exists,
  // Another process replaced the file at its path since it was opened.
  replaced = status_replaced,
  // Another process holds a lock on the file that did not clear in time.
  locked = status_locked,
};

// A short lower-case reason for `status`, for messages ("not a record file").
std::string_view status_text(Status status);

inline constexpr int32_t status_number(Status status) {
  return static_cast<int32_t>(status);
}

}  // namespace records
