// A record manager for tests: files live on disk in a small format of the fake's own (the
// 8 bytes "QFAKERM1", the 16-bit record length, the records back to back), so that the
// module's real whole-file copies carry records from one place to another. While a file is
// open its records are held in memory; a close writes them back.
//
// Key 0 of every file is the record's leading 32-bit value. Step operations follow the stored
// order (insertion order); get equal and get next follow key 0, equal keys in stored order.
// Statuses, the record manager's (host/record_codes.h): ok, bad operation, not open, key not
// found, end of file, file not found, bad data length, and not record file for a file not of
// this format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/record_codes.h"

using FakeRecord = std::vector<uint8_t>;

// Makes the `nth` call (counted from 1) of operation `op` on a file whose path contains
// `path_part`, and the `times - 1` calls after it, give `status` without any effect.
struct FakeRecordFault {
  int32_t op;
  std::string path_part;
  int nth;
  int32_t status;
  int times = 1;
  int seen = 0;
};

struct FakeRecords {
  std::vector<FakeRecordFault> faults;
  // Makes the Nth call of any kind (opens included, counted from 1) give `fail_status`.
  int fail_nth_call = 0;
  int32_t fail_status = status_io_error;
  int calls_seen = 0;
  int32_t failed_op = -1;  // the operation of the call that fail_nth_call failed
  // Changes the data length the caller hands over after every call, as a manager may.
  bool clobber_length = false;

  // What each open received: the module path, and the key table's address and first entries
  // (three entries for files of 498-byte records, two otherwise).
  struct OpenSeen {
    std::string path;
    const uint32_t* key_table;
    std::vector<uint32_t> entries;
  };
  std::vector<OpenSeen> opens;

  int32_t open(uint32_t* key_table, const char* path, void* pos_block);
  int32_t call(int32_t op, void* pos_block, void* data, uint16_t* data_length, void* key,
               int32_t key_number, uint32_t key_slot);

  int32_t call_file(int32_t op, void* pos_block, void* data, uint16_t* data_length, void* key,
                    int32_t key_number, uint32_t key_slot);

  // The module path of the file open in `pos_block`, or "" when it holds no open file.
  std::string path_of(const void* pos_block) const;
  // Number of files open now.
  int open_files() const;

  // Writes and reads files of the fake's format at a native path.
  static void write_file(const std::string& path, uint16_t length,
                         const std::vector<FakeRecord>& records);
  static std::vector<FakeRecord> read_file(const std::string& path);

  // The status of the fault that fires for this call, or null; counts the call for each fault.
  const int32_t* fault_for(int32_t op, std::string_view path);

  struct File {
    std::string path;  // module path as opened
    std::string native;
    uint16_t length = 0;
    std::vector<FakeRecord> records;
    std::vector<std::size_t> key_order;  // record indexes in key 0 order
    std::size_t stored_cursor = 0;
    std::size_t key_cursor = 0;
    bool open = false;
    bool dirty = false;
  };
  std::vector<File> files;  // every file ever opened; the position block names one
};

// A record of `length` bytes whose leading 32-bit value is `leading` and whose next byte is
// `tag` (to tell records with equal leading values apart).
FakeRecord fake_record(uint16_t length, uint32_t leading, uint8_t tag = 0);
