// A record file: fixed-length records kept in an SQLite database, read in stored order (the order
// of insertion) or in the order of one of its keys. docs/record-files.md gives the file format.
//
// An open RecordFile holds one write transaction: inserts become durable when it is closed, and
// (except in a work file, see set_work_directories) every kInsertsPerCommit inserts on the way,
// so that the changed pages it keeps in memory stay bounded. Destroying an open
// RecordFile without close() drops the inserts since the last commit and leaves a valid file; so
// does a process that ends without closing it.
//
// Position: the current record is the one last read or inserted. Step next follows it in stored
// order, get next in the order of the key asked for (among equal values, stored order). A read
// that gives a status other than ok leaves the current record and the caller's buffers alone.
//
// Claims (write_claim.h): the first insert of a transaction takes the writer's claim on the file,
// held until the transaction is committed or rolled back. While a maintenance run holds the file
// that insert waits up to kBusyMilliseconds and then gives locked; when the file was replaced at
// its path since it was opened it gives replaced, and nothing is written into the old file.
// Reads take no claim.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The budget (kCacheBudgetPages) and the work directories (set_work_directories) are part of
// this interface: each governs how every record file is opened and kept.
#include "platform/records/cache_budget.h"
#include "platform/records/layout.h"
#include "platform/records/status.h"
#include "platform/records/work_directories.h"

namespace records {

// Inserts between two commits of an open file other than a work file.
inline constexpr int kInsertsPerCommit = 10000;

// How long an operation waits for a lock of another process to clear (SQLite's locks of another
// connection, or the claim of a maintenance run, see write_claim.h) before it gives locked.
inline constexpr int kBusyMilliseconds = 2000;

// Makes a record file with no records at `path` (a native path), laid out by `layout`. The file
// appears whole or not at all: it is built under a temporary name next to `path` and linked into
// place, so a failure leaves nothing behind and an existing file is never replaced.
// Gives ok, bad_layout (see layout_problem), file_exists, file_not_found (no such directory),
// or io_error.
Status create_record_file(std::string_view path, const Layout& layout);

// Gives the next record into `record` (the record length) and true, or false after the last one.
using RecordSource = std::function<bool(std::span<uint8_t> record)>;

// Makes a record file at `path` holding the records that `next` gives, in that stored order; like
// create_record_file, whole or not at all and never over an existing file. Meant for many
// records: the time grows with their number alone and the memory stays within the cache budget,
// whatever the order of their key values (each key's index is built in one pass after the
// records, not record by record). Gives ok, bad_layout, file_exists, file_not_found,
// duplicate_key (two records share a value of a unique key: no file is made), disk_full or
// io_error.
Status create_filled_record_file(std::string_view path, const Layout& layout,
                                 const RecordSource& next);

// Makes the empty file at `path` (one the caller has just made under a name of its own) a record
// file with no records, laid out by `layout`. Gives ok, bad_layout, disk_full or io_error; the
// file is the caller's to remove when it is not ok.
Status fill_empty_record_file(const std::string& path, const Layout& layout);

class RecordFile {
 public:
  struct Opened;

  // Opens the record file at `path` (a native path) for reading and inserting. Gives ok with the
  // file, or file_not_found, not_record_file, io_error or locked without one. Never creates or
  // changes a file that is not a record file.
  static Opened open(std::string_view path);

  // open() for reading only: nothing of the file or beside it changes (a hot journal is not
  // played back, a stale one not removed), and insert() fails.
  static Opened open_for_reading(std::string_view path);

  RecordFile(RecordFile&&) noexcept;
  RecordFile& operator=(RecordFile&&) noexcept;
  ~RecordFile();

  const Layout& layout() const;

  // Adds `record` after every record in stored order; it becomes the current record.
  // Gives ok, bad_data_length, duplicate_key (nothing changed), locked or replaced (nothing
  // changed; see Claims above) or io_error.
  Status insert(std::span<const uint8_t> record);

  // Reads into `record` (exactly the record length, else bad_data_length) the first record in
  // stored order, or the one after the current record. end_of_file past the last one;
  // step_next gives no_position before any record was read or inserted.
  Status step_first(std::span<uint8_t> record);
  Status step_next(std::span<uint8_t> record);

  // Reads in the order of key `key` (bad_key_number when the file has none of that number):
  // the first or last record, the first record whose key value equals `value` (key_length
  // bytes, else no_key_buffer; key_not_found when no record has it), or the record after the
  // current one (no_position before any record was read or inserted). end_of_file past the end.
  Status get_first(int key, std::span<uint8_t> record);
  Status get_last(int key, std::span<uint8_t> record);
  Status get_equal(int key, std::span<const uint8_t> value, std::span<uint8_t> record);
  Status get_next(int key, std::span<uint8_t> record);

  // Reads the values of key `key` alone, in its order, each in its ordered form (layout.h,
  // key_length bytes into `ordered`, else no_key_buffer): the first one, or the one after the
  // value this pair read last (no_position before get_first_value). Only the key's own pages are
  // read, not the records: a scan of many records costs a fraction of get_first and get_next.
  // The current record and the reads of the other operations are left alone; an insert ends
  // the scan (no_position). end_of_file past the last value; bad_key_number as get_first.
  Status get_first_value(int key, std::span<uint8_t> ordered);
  Status get_next_value(int key, std::span<uint8_t> ordered);

  // Takes note that the file will be read once through, as by scans of values: it then keeps
  // few pages of the cache budget (see CacheShare::read_once), which reads meeting each page
  // once do not miss. Other reads stay correct, only slower where they meet pages again.
  void read_once();

  // Copies the current record's value of key `key` into `out`, at most key_length bytes and at
  // most out.size(). Does nothing without a current record.
  // REQUIRES: 0 <= key < number of keys.
  void current_key_value(int key, std::span<uint8_t> out) const;

  // Number of records, into `count`. Gives ok or io_error.
  Status count(uint64_t& count);

  // Commits the inserts and closes the file; any later call other than destruction is invalid.
  // Gives ok, or io_error (locked: another connection's lock did not clear) when the inserts
  // since the last commit could not be made durable; they are then lost.
  Status close();

 private:
  struct Impl;
  explicit RecordFile(std::unique_ptr<Impl> impl);
  static Opened open_with(std::string_view path, bool read_only);
  std::unique_ptr<Impl> impl_;
};

struct RecordFile::Opened {
  Status status = Status::ok;
  std::optional<RecordFile> file;  // present exactly when status is ok
};

}  // namespace records
