// Record files: the live and rebuilt header file QHEAD.DBF and detail file QREP.DBF, reached
// through the host's record manager by four accessors.
//
// Invariants:
// 1. The two files of a kind share one record buffer and one key table, so a record read
//    through the live file's accessor is already in place for an insert through the rebuilt
//    file's accessor; records are never copied in memory.
// 2. The accessors keep no state but the position blocks; whether a file is open is the record
//    manager's to know, so a close is always handed over.
// 3. The module writes one key table entry only: entry kHostValueKey of the detail table, the
//    run's host_value, stored by Appstart before any file is opened.
// 4. Nothing here allocates: all storage is module-wide and fixed.
#pragma once

#include <cstdint>

#include "host/record_codes.h"

// The accessors take the record manager's operation codes and give its statuses
// (host/record_codes.h). Of the statuses the module tells apart only ok, end of file and key not
// found: every other non-zero status is a failure.

inline constexpr uint16_t kHeaderLength = 112;  // QHEAD.DBF records
inline constexpr uint16_t kDetailLength = 498;  // QREP.DBF records
inline constexpr char kHeaderFile[] = "QHEAD.DBF";
inline constexpr char kDetailFile[] = "QREP.DBF";

// The entry of the detail key table that carries the run's host value; no operation of the
// module uses its key number.
inline constexpr int kHostValueKey = 2;

// The record manager's working area for one open file; the module never looks inside.
struct PosBlock {
  uint8_t bytes[128];
};

// Accessor state, module-wide; all zero when the module is loaded. The key tables and record
// buffers keep their contents from one run to the next.
struct RecordFiles {
  PosBlock qhead_old_pos;
  PosBlock qhead_new_pos;
  PosBlock qrep_old_pos;
  PosBlock qrep_new_pos;
  uint32_t header_keys[2];  // key table of both header files, entries 0 and 1
  uint32_t detail_keys[3];  // key table of both detail files, entries 0 to 2
  uint8_t header_record[kHeaderLength];
  uint8_t detail_record[kDetailLength];
};

extern RecordFiles record_files;

// The accessors. Each turns (operation, key buffer, key number) into one call of the record
// manager on its own file and returns the manager's status unchanged:
// - open: builds the file's path in the path buffer and opens it with the kind's key table;
//   the key buffer and key number are not looked at;
// - close: closes the file (also when it is not open); key buffer and number not looked at;
// - any other operation: carries the kind's record buffer and record length, the key buffer,
//   the key number and that number's key table entry.
// REQUIRES: key_number 0 or 1 for the header accessors, 0 to 2 for the detail accessors.
int32_t qhead_old(int32_t op, void* key, int32_t key_number);  // live QHEAD.DBF
int32_t qhead_new(int32_t op, void* key, int32_t key_number);  // rebuilt QHEAD.DBF in TEMP
int32_t qrep_old(int32_t op, void* key, int32_t key_number);   // live QREP.DBF
int32_t qrep_new(int32_t op, void* key, int32_t key_number);   // rebuilt QREP.DBF in TEMP
