// hostcore: the host's core library (path prefixes, time, console, error log, record manager).
//
// Conventions for every function here:
// - Texts are NUL-terminated 8-bit characters. Returned texts belong to the library and stay
//   valid at least until the next call of the same function.
// - Results that a comment does not describe are not used by the module.
// - The record manager's operation codes and statuses are those of record_codes.h.
// - Every call is made on the host's thread, inside Appstart.
// - The Win32 library exports these by ordinal (given in brackets); elsewhere by name.
#pragma once

#include "host/host_abi.h"
#include "host/record_codes.h"

extern "C" {

// Time value of the host: whole seconds; the module only hands it to the date library.
typedef uint32_t hc_time;

// [12] The root prefix, put directly in front of base_dir in the module's paths.
const char* HOST_CALL hc_root_prefix(void);

// [13] The data prefix, put directly in front of a live record file's name.
const char* HOST_CALL hc_data_prefix(void);

// [16] The current time.
hc_time HOST_CALL hc_now(void);

// [19] Shows `format` on the console with its one "%s" replaced by `text`.
void HOST_CALL hc_message(const char* format, const char* text);

// [7] Address of the poster's 8-character identity (not NUL-terminated when it has 8
// characters), or null when there is none.
const char* HOST_CALL hc_identity(void);

// [10] Posts a 452-byte request to the host's error log. The host takes what it needs before it
// returns; the request and the record it points to stay the caller's.
int32_t HOST_CALL hc_post(const void* request);

// [31] Opens the record file at `path` (the module's backslash form). `key_table` is the
// caller's table of 32-bit entries indexed by key number, `mode` is 0, `pos_block` the caller's
// 128-byte position block, which the manager fills and needs for every later call on the file.
// Returns the record manager's status: 0 when the file is open.
int32_t HOST_CALL hc_record_open(uint32_t* key_table, const char* path, int32_t mode,
                                 void* pos_block);

// [30] One operation on an open record file: `op` the operation code, `pos_block` the file's
// position block, `data` the record buffer or null, `data_length` the address of its 16-bit
// length (the manager may change it), `key` the key buffer or null, `key_number` the key, and
// `key_slot` that key's entry of the key table (0 for a close). Returns the status: 0 when done.
int32_t HOST_CALL hc_record_call(int32_t op, void* pos_block, void* data, uint16_t* data_length,
                                 void* key, int32_t key_number, uint32_t key_slot);

// [2] Called once as the last host call of every Appstart.
void HOST_CALL hc_module_end(void);

}  // extern "C"
