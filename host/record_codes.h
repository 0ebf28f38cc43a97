// The record manager's numbers (hostcore.h): the operation codes its callers hand
// hc_record_call, and the statuses that call and hc_record_open give back. docs/record-files.md
// describes what each operation does and when each status is given.
#pragma once

#include <cstdint>

// Operation codes. An open has a call of its own, hc_record_open: its code 0 names it only where
// a caller takes opens and the other operations through one function; hc_record_call does not
// know it.
enum RecordOp : int32_t {
  record_open = 0,
  record_close = 1,
  record_insert = 2,
  record_get_equal = 5,    // the first record, in key order, whose value equals the key value
  record_get_next = 6,     // the record after the current one in key order
  record_get_first = 12,   // the first record in key order
  record_get_last = 13,    // the last record in key order
  record_step_next = 24,   // the record after the current one in stored order
  record_step_first = 33,  // the first record in stored order
};

// Statuses: 0 when the operation was done, a reason otherwise.
enum RecordStatus : int32_t {
  status_ok = 0,
  status_bad_operation = 1,     // an operation code or open mode the manager does not know
  status_io_error = 2,          // reading or writing failed, or the file's contents are damaged
  status_not_open = 3,          // the position block holds no open file
  status_key_not_found = 4,     // get equal: no record has the key value
  status_duplicate_key = 5,     // insert: another record holds that value of a unique key
  status_bad_key_number = 6,    // the file has no key of that number
  status_no_position = 8,       // get next or step next before any record was read or inserted
  status_end_of_file = 9,       // a read past the last record
  status_file_not_found = 12,   // no file (or no directory) at the path
  status_disk_full = 18,        // a write found no room on the disk: nothing of it was kept
  status_no_key_buffer = 21,    // get equal without a key value
  status_bad_data_length = 22,  // the data length is not the record length, or no data buffer
  status_bad_layout = 28,       // create: the record length or a key cannot make a record file
  status_not_record_file = 30,  // not a record file
  status_access_denied = 46,    // open: the process may not read the file
  status_file_exists = 59,      // create: something is at the path already
  status_replaced = 80,         // another process replaced the file at its path since its open
  status_locked = 85,           // another process holds a lock on the file that did not clear
};
