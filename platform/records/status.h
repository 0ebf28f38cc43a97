// Statuses of the record manager: every operation gives one, 0 when it was done. The numbers are
// those the host's callers see through hc_record_open and hc_record_call.
#pragma once

#include <cstdint>
#include <string_view>

namespace records {

enum class Status : int32_t {
  ok = 0,
  bad_operation = 1,     // an operation code or open mode the manager does not know
  io_error = 2,          // reading or writing the file failed, or its contents are damaged
  not_open = 3,          // the position block holds no open file (zeroed, closed or stale)
  key_not_found = 4,     // get equal: no record has the key value
  duplicate_key = 5,     // insert: another record holds that value of a unique key
  bad_key_number = 6,    // the file has no key of that number
  no_position = 8,       // get next or step next before any record was read or inserted
  end_of_file = 9,       // a read past the last record
  file_not_found = 12,   // no file (or no directory) at the path
  no_key_buffer = 21,    // get equal without a key value
  bad_data_length = 22,  // the data length is not the file's record length, or no data buffer
  bad_layout = 28,       // create: the record length or a key cannot make a record file
  not_record_file = 30,  // not an SQLite database, or one that does not hold a record file
  file_exists = 59,      // create: something is at the path already
  replaced = 80,         // another process replaced the file at its path since it was opened
  locked = 85,           // another process holds a lock on the file that did not clear in time
};

// A short lower-case reason for `status`, for messages ("not a record file").
std::string_view status_text(Status status);

inline constexpr int32_t status_number(Status status) {
  return static_cast<int32_t>(status);
}

}  // namespace records
