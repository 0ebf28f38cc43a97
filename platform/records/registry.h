// The record manager as the host's callers see it: open files found again through the caller's
// position block, and one call per operation code.
//
// A position block names at most one open file. The manager stamps it at open with a mark and a
// serial number never used again in the process, and keeps the block's address with the file;
// a call finds its file only when the block holds the stamp of a file that is open now and is
// the block that file was opened into. A zeroed, closed, copied or garbled block therefore gives
// not_open, and nothing else happens.
//
// The key table handed to open is not used: a record file carries its own keys, so the manager
// neither reads nor writes the table, and the key table slot of every call is ignored too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/record_codes.h"
#include "platform/records/record_file.h"
#include "platform/records/status.h"

namespace records {

inline constexpr std::size_t kPositionBlockSize = 128;
using PositionBlock = std::span<std::byte, kPositionBlockSize>;

// Operation codes of hc_record_call, the host's numbers (host/record_codes.h).
enum class Operation : int32_t {
  close = record_close,
  insert = record_insert,
  get_equal = record_get_equal,
  get_next = record_get_next,
  get_first = record_get_first,
  get_last = record_get_last,
  step_next = record_step_next,
  step_first = record_step_first,
};

// Whether `op` is one of the operation codes above.
bool known_operation(int32_t op);

// Opens the record file at `module_path` into `block`. A block that names an open file has that
// file closed first. Gives the status of RecordFile::open, or bad_operation when `mode` is not
// 0; on any failure the block is left zeroed.
Status open_file(PositionBlock block, std::string_view module_path, int32_t mode);

// One operation on the file open in `block`:
// - close: closes it (commits its inserts) and zeroes the block;
// - insert: adds the record in `data`;
// - get first, get last, get equal, get next (in the order of key `key_number`), step first,
//   step next (stored order; the key number is not looked at): read into `data`.
// `data_length` must be the file's record length (else bad_data_length) and is left so. The key
// buffer `key`, when not null, receives the key value of the record inserted or read by a get
// other than get equal, at most the key's length; get equal reads its key value from `key`
// (the key's length, no_key_buffer when null) and leaves it alone. Steps do not touch `key`.
// Checks in this order: the operation code (bad_operation), the block (not_open), the key
// number for inserts and gets (bad_key_number), the data length.
Status call(int32_t op, PositionBlock block, void* data, uint16_t* data_length, void* key,
            int32_t key_number);

// Number of files open now, over every block (for tests).
std::size_t open_file_count();

}  // namespace records
