// One record file: its connection, its prepared statements and its cursor (the current record and
// the read that stands on it). What all open files share lives apart: the cache budget in
// cache_budget.cpp, the work directories in work_directories.cpp.
//
// Invariants of an open file, between two calls:
// 1. Every statement was prepared at open, for the file's layout; a call only binds and steps.
// 2. `run` is null or the statement that read the current record, standing on its row; every
//    other statement is reset. An insert stops the running read first.
// 3. current_seq is 0 until a record was read or inserted; from then on `current` holds the bytes
//    of the record at current_seq. A read that gives a status other than ok changes neither.
// 4. The file is inside its one transaction: begun at open and again right after every commit.
//    Only after a commit that failed (what it held rolled back) or a begin that failed is it
//    outside, until the next insert begins it again; reads never begin it.
// 5. inserts_since_commit counts the inserts of the transaction; an ordinary file commits when
//    it reaches kInsertsPerCommit, a work file only at close.
// 6. The file holds a share of the cache budget from its open until it is closed or destroyed.
// 7. A key's `values` statement reads apart from the current record: it is never `run`, and no
//    read resets it, so that a scan of the values goes on beside any other read; an insert
//    resets it.
#include "platform/records/record_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/records/file_calls.h"
#include "platform/records/format.h"
#include "platform/records/journal_vfs.h"

namespace records {

using format::Db;
using format::Statement;

namespace {

// For the look at the path before an open: a missing file, or a path that cannot be looked at.
Status status_of_errno(int error) {
  return error == ENOENT || error == ENOTDIR ? Status::file_not_found : Status::io_error;
}

// Removes a database file and any rollback journal SQLite may have left beside it.
void remove_database(const std::string& path) {
  file_calls::remove_file(path);
  journal_vfs::remove_journals(path);
}

// Whether SQLite's result says that a unique index met a value twice.
bool unique_value_repeated(int result) {
  return result == SQLITE_CONSTRAINT_UNIQUE || result == SQLITE_CONSTRAINT_PRIMARYKEY;
}

// Binds a record and the ordered values of its keys to an insert statement of format::insert_sql,
// in a buffer of its own that stays as bound until the next bind.
class RecordBinder {
 public:
  explicit RecordBinder(const Layout& layout) : layout_(layout) {
    std::size_t start = 0;
    for (const Key& key : layout_.keys) {
      lengths_.push_back(key_length(key));
      starts_.push_back(start);
      start += lengths_.back();
    }
    ordered_.resize(start);
  }

  std::size_t key_length_of(std::size_t key) const { return lengths_[key]; }

  // REQUIRES: `record` is of the record length and stays unchanged until the statement is reset.
  void bind(sqlite3_stmt* insert, std::span<const uint8_t> record) {
    sqlite3_bind_blob(insert, 1, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    for (std::size_t k = 0; k < layout_.keys.size(); ++k) {
      const std::span<uint8_t> ordered(ordered_.data() + starts_[k], lengths_[k]);
      ordered_value_of_record(layout_.keys[k], record, ordered);
      sqlite3_bind_blob(insert, static_cast<int>(k + 2), ordered.data(),
                        static_cast<int>(ordered.size()), SQLITE_STATIC);
    }
  }

 private:
  Layout layout_;
  std::vector<std::size_t> lengths_;
  std::vector<std::size_t> starts_;  // of each key's ordered value in `ordered_`
  std::vector<uint8_t> ordered_;     // the ordered values of one record, key after key
};

// One prepared statement per read order, reused for every call.
struct KeyStatements {
  Statement from;    // records after (value, seq) in key order
  Statement last;    // the last record in key order
  Statement values;  // the key's values alone, in key order (get_first_value, get_next_value)
};

}  // namespace

struct RecordFile::Impl {
  Db db;  // first: destroyed after every statement
  Layout layout;
  bool work_file = false;              // see set_work_directories
  std::optional<RecordBinder> binder;  // made once the layout is read
  std::vector<uint8_t> wanted;         // the ordered value a get equal looks for
  Statement begin, commit, rollback, insert, step_from, count;
  std::vector<KeyStatements> keys;
  std::vector<bool> values_started;  // of each key: its values statement stands on a row
  CacheShare budget;  // after db, so that its statement is finalized before the connection closes

  // The current record: its stored position (0: none yet) and its bytes.
  int64_t current_seq = 0;
  std::vector<uint8_t> current;

  // The read in progress, kept running so that a run of step next or get next reads on from
  // where the statement stands instead of seeking again: the statement that read the current
  // record (each statement follows one order). Null when no read is running.
  sqlite3_stmt* run = nullptr;

  int inserts_since_commit = 0;

  ~Impl() {
    budget.leave();
    stop_run();
    if (db && rollback && !sqlite3_get_autocommit(db.get())) {
      sqlite3_step(rollback.get());  // an open file that was never closed keeps its last commit
      sqlite3_reset(rollback.get());
    }
  }

  void stop_run() {
    if (run != nullptr) {
      sqlite3_reset(run);
      run = nullptr;
    }
  }

  // An insert ends every scan of values: a statement that went on reading the table it changes
  // could give a value twice or leave one out.
  void stop_value_scans() {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (values_started[k]) {
        sqlite3_reset(keys[k].values.get());
        values_started[k] = false;
      }
    }
  }

  Status run_statement(sqlite3_stmt* statement) {
    const int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    return result == SQLITE_DONE ? Status::ok : format::status_of(result);
  }

  // Starts the file's transaction again unless one is open.
  Status ensure_transaction() {
    return sqlite3_get_autocommit(db.get()) ? run_statement(begin.get()) : Status::ok;
  }

  Status commit_now() {
    stop_run();
    inserts_since_commit = 0;
    const Status status = run_statement(commit.get());
    if (status != Status::ok) {
      // A commit that failed for I/O may have rolled the transaction back already; what is
      // still open is given up, so that the file stays at its last commit.
      if (!sqlite3_get_autocommit(db.get())) {
        run_statement(rollback.get());
      }
    }
    return status;
  }

  bool key_ok(int key) const { return key >= 0 && static_cast<std::size_t>(key) < keys.size(); }

  // Steps `statement` (started by the caller, or already running) to its next row: seq, data
  // and, for key orders, the ordered key value. On a row that `accept` takes (a check of the
  // ordered value, or none), the row becomes the current record, `record` receives it and the
  // statement stays the running read; otherwise the statement is stopped and nothing changes.
  template <typename Accept>
  Status read_row(sqlite3_stmt* statement, std::span<uint8_t> record, Accept accept,
                  Status not_taken) {
    if (run != statement) {
      stop_run();
    }
    run = nullptr;
    const int result = sqlite3_step(statement);
    if (result != SQLITE_ROW) {
      sqlite3_reset(statement);
      return result == SQLITE_DONE ? Status::end_of_file : read_failure(result);
    }
    const void* data = sqlite3_column_blob(statement, 1);
    const int bytes = sqlite3_column_bytes(statement, 1);
    if (sqlite3_column_type(statement, 1) != SQLITE_BLOB ||
        bytes != static_cast<int>(record.size())) {
      sqlite3_reset(statement);
      return Status::io_error;  // a record of the wrong length: the file is damaged
    }
    if (!accept(statement)) {
      sqlite3_reset(statement);
      return not_taken;
    }
    current_seq = sqlite3_column_int64(statement, 0);
    std::memcpy(current.data(), data, record.size());
    std::memcpy(record.data(), data, record.size());
    run = statement;
    return Status::ok;
  }

  template <typename Accept>
  Status read_row(sqlite3_stmt* statement, std::span<uint8_t> record, Accept accept) {
    return read_row(statement, record, accept, Status::ok);
  }

  Status read_row(sqlite3_stmt* statement, std::span<uint8_t> record) {
    return read_row(statement, record, [](sqlite3_stmt*) { return true; });
  }

  // Anything but a lock that did not clear, a file replaced at its path, or a full disk, is a
  // read or write that failed: damage or I/O.
  static Status read_failure(int result) {
    const Status status = format::status_of(result);
    return status == Status::locked || status == Status::replaced || status == Status::disk_full
               ? status
               : Status::io_error;
  }

  // Positions the key order statement of `key` after (ordered value, seq).
  sqlite3_stmt* seek(int key, std::span<const uint8_t> ordered_value, int64_t seq) {
    sqlite3_stmt* from = keys[static_cast<std::size_t>(key)].from.get();
    if (run == from) {
      stop_run();
    }
    sqlite3_reset(from);
    if (ordered_value.empty()) {
      sqlite3_bind_zeroblob(from, 1, 0);  // below every value: key values are never empty
    } else {
      sqlite3_bind_blob(from, 1, ordered_value.data(), static_cast<int>(ordered_value.size()),
                        SQLITE_TRANSIENT);
    }
    sqlite3_bind_int64(from, 2, seq);
    return from;
  }

  std::vector<uint8_t> ordered_of_current(int key) const {
    const Key& spec = layout.keys[static_cast<std::size_t>(key)];
    std::vector<uint8_t> value(binder->key_length_of(static_cast<std::size_t>(key)));
    ordered_value_of_record(spec, current, value);
    return value;
  }
};

RecordFile::RecordFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordFile::RecordFile(RecordFile&&) noexcept = default;
RecordFile& RecordFile::operator=(RecordFile&&) noexcept = default;
RecordFile::~RecordFile() = default;

const Layout& RecordFile::layout() const {
  return impl_->layout;
}

RecordFile::Opened RecordFile::open(std::string_view path_view) {
  return open_with(path_view, false);
}

RecordFile::Opened RecordFile::open_for_reading(std::string_view path_view) {
  return open_with(path_view, true);
}

RecordFile::Opened RecordFile::open_with(std::string_view path_view, bool read_only) {
  const std::string path(path_view);
  if (path.empty()) {
    return {Status::file_not_found, std::nullopt};
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return {status_of_errno(errno), std::nullopt};
  }
  if (!S_ISREG(info.st_mode)) {
    return {Status::not_record_file, std::nullopt};
  }
  // SQLite would only say that it cannot open the file; the operator needs to know that it is
  // a matter of permissions. (A file that may be read but not written opens for reading.)
  if (::access(path.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM)) {
    return {Status::access_denied, std::nullopt};
  }
  auto impl = std::make_unique<Impl>();
  const int opened = format::open_database(
      path, impl->db, read_only ? format::Access::read_only : format::Access::read_write);
  if (opened != SQLITE_OK) {
    return {format::status_of(opened) == Status::locked ? Status::locked : Status::io_error,
            std::nullopt};
  }
  sqlite3* db = impl->db.get();
  sqlite3_busy_timeout(db, kBusyMilliseconds);
  // The layout is read in one read transaction: in autocommit each of its statements would take
  // and drop the file's lock again, a handful of system calls each time (under Wine, round trips
  // to its server).
  std::string problem;
  const auto run = [db](const char* sql) {
    const int result = format::execute(db, sql);
    return result == SQLITE_OK ? Status::ok : Impl::read_failure(result);
  };
  Status status = run("BEGIN");
  if (status == Status::ok) {
    status = format::read_layout(db, impl->layout, problem);
  }
  if (status == Status::ok && !format::index_problems(db, impl->layout).empty()) {
    status = Status::not_record_file;
  }
  if (status == Status::ok) {
    status = run("COMMIT");
  }
  if (status != Status::ok) {
    return {status, std::nullopt};
  }
  // Rollback journal, so that a closed file is the whole of its data. With cache spill off, the
  // database file is written only when a transaction commits: a process that dies before that
  // leaves it as it was at the last commit. A work file is one transaction from open to close,
  // its changed pages spilled to it when they pass its cache, and never flushed: a process that
  // dies leaves a hot journal that the next open plays back, which brings the file back to its
  // state at open.
  impl->work_file = is_work_file(path);
  const char* pragmas = impl->work_file ? "PRAGMA journal_mode = DELETE; PRAGMA cache_spill = ON; "
                                          "PRAGMA synchronous = OFF;"
                                        : "PRAGMA journal_mode = DELETE; PRAGMA cache_spill = OFF;";
  const int configured = format::execute(db, pragmas);
  if (configured != SQLITE_OK) {
    return {Impl::read_failure(configured), std::nullopt};
  }

  Impl& file = *impl;
  const Layout& layout = file.layout;
  file.binder.emplace(layout);
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    const std::string column = format::key_column(k);
    file.keys.push_back(
        {format::prepare(db, "SELECT seq, data, " + column + " FROM records WHERE (" + column +
                                 ", seq) > (?1, ?2) ORDER BY " + column + ", seq"),
         format::prepare(db, "SELECT seq, data, " + column + " FROM records ORDER BY " + column +
                                 " DESC, seq DESC LIMIT 1"),
         format::prepare(db, "SELECT " + column + " FROM records ORDER BY " + column + ", seq")});
  }
  file.values_started.assign(layout.keys.size(), false);
  file.wanted.resize(kMaxKeyLength);
  file.current.resize(layout.record_length);
  file.insert = format::prepare(db, format::insert_sql(layout));
  file.step_from = format::prepare(db, "SELECT seq, data FROM records WHERE seq > ?1 ORDER BY seq");
  file.count = format::prepare(db, "SELECT count(*) FROM records");
  const bool budget_prepared = file.budget.prepare(db, file.work_file);
  file.begin = format::prepare(db, "BEGIN");
  file.commit = format::prepare(db, "COMMIT");
  file.rollback = format::prepare(db, "ROLLBACK");
  bool prepared = file.insert && file.step_from && file.count && budget_prepared && file.begin &&
                  file.commit && file.rollback;
  for (const KeyStatements& key : file.keys) {
    prepared = prepared && key.from && key.last && key.values;
  }
  if (!prepared) {
    return {Status::not_record_file, std::nullopt};
  }
  // Reads too run inside the file's one transaction: in autocommit every read would take and
  // drop the file's lock again.
  status = file.run_statement(file.begin.get());
  if (status != Status::ok) {
    return {status, std::nullopt};
  }
  file.budget.join();
  return {Status::ok, RecordFile(std::move(impl))};
}

Status RecordFile::insert(std::span<const uint8_t> record) {
  Impl& file = *impl_;
  if (record.size() != file.layout.record_length) {
    return Status::bad_data_length;
  }
  file.stop_run();
  file.stop_value_scans();
  Status status = file.ensure_transaction();
  if (status != Status::ok) {
    return status;
  }
  sqlite3_stmt* insert = file.insert.get();
  file.binder->bind(insert, record);
  const int result = sqlite3_step(insert);
  sqlite3_reset(insert);
  if (result != SQLITE_DONE) {
    if (unique_value_repeated(result)) {
      return Status::duplicate_key;  // the statement's own changes are undone; nothing else was
    }
    return Impl::read_failure(result);
  }
  file.current_seq = sqlite3_last_insert_rowid(file.db.get());
  std::memcpy(file.current.data(), record.data(), record.size());
  file.budget.inserted();
  if (++file.inserts_since_commit >= kInsertsPerCommit && !file.work_file) {
    status = file.commit_now();
    if (status != Status::ok) {
      return status;
    }
    return file.ensure_transaction();
  }
  return Status::ok;
}

Status RecordFile::step_first(std::span<uint8_t> record) {
  Impl& file = *impl_;
  if (record.size() != file.layout.record_length) {
    return Status::bad_data_length;
  }
  file.stop_run();
  sqlite3_stmt* from = file.step_from.get();
  sqlite3_bind_int64(from, 1, 0);
  return file.read_row(from, record);
}

Status RecordFile::step_next(std::span<uint8_t> record) {
  Impl& file = *impl_;
  if (record.size() != file.layout.record_length) {
    return Status::bad_data_length;
  }
  sqlite3_stmt* from = file.step_from.get();
  if (file.run != from) {
    if (file.current_seq == 0) {
      return Status::no_position;
    }
    file.stop_run();
    sqlite3_bind_int64(from, 1, file.current_seq);
  }
  return file.read_row(from, record);
}

Status RecordFile::get_first(int key, std::span<uint8_t> record) {
  Impl& file = *impl_;
  if (!file.key_ok(key)) {
    return Status::bad_key_number;
  }
  if (record.size() != file.layout.record_length) {
    return Status::bad_data_length;
  }
  return file.read_row(file.seek(key, {}, 0), record);
}

Status RecordFile::get_last(int key, std::span<uint8_t> record) {
  Impl& file = *impl_;
  if (!file.key_ok(key)) {
    return Status::bad_key_number;
  }
  if (record.size() != file.layout.record_length) {
    return Status::bad_data_length;
  }
  file.stop_run();
  sqlite3_stmt* last = file.keys[static_cast<std::size_t>(key)].last.get();
  const Status status = file.read_row(last, record);
  // The last record has nothing after it in this statement: a get next seeks afresh.
  file.stop_run();
  return status;
}

Status RecordFile::get_equal(int key, std::span<const uint8_t> value, std::span<uint8_t> record) {
  Impl& file = *impl_;
  if (!file.key_ok(key)) {
    return Status::bad_key_number;
  }
  if (record.size() != file.layout.record_length) {
    return Status::bad_data_length;
  }
  const std::size_t length = file.binder->key_length_of(static_cast<std::size_t>(key));
  if (value.size() != length) {
    return Status::no_key_buffer;
  }
  const std::span<uint8_t> wanted(file.wanted.data(), length);
  ordered_value(file.layout.keys[static_cast<std::size_t>(key)], value, wanted);
  const auto equal = [&](sqlite3_stmt* row) {
    return sqlite3_column_bytes(row, 2) == static_cast<int>(length) &&
           std::memcmp(sqlite3_column_blob(row, 2), wanted.data(), length) == 0;
  };
  // Seeking from (value, 0) finds the first record whose value is at least `value`: stored
  // positions start at 1.
  const Status status =
      file.read_row(file.seek(key, wanted, 0), record, equal, Status::key_not_found);
  return status == Status::end_of_file ? Status::key_not_found : status;
}

Status RecordFile::get_next(int key, std::span<uint8_t> record) {
  Impl& file = *impl_;
  if (!file.key_ok(key)) {
    return Status::bad_key_number;
  }
  if (record.size() != file.layout.record_length) {
    return Status::bad_data_length;
  }
  sqlite3_stmt* from = file.keys[static_cast<std::size_t>(key)].from.get();
  if (file.run != from) {
    if (file.current_seq == 0) {
      return Status::no_position;
    }
    from = file.seek(key, file.ordered_of_current(key), file.current_seq);
  }
  return file.read_row(from, record);
}

Status RecordFile::get_first_value(int key, std::span<uint8_t> ordered) {
  Impl& file = *impl_;
  if (!file.key_ok(key)) {
    return Status::bad_key_number;
  }
  sqlite3_stmt* values = file.keys[static_cast<std::size_t>(key)].values.get();
  sqlite3_reset(values);
  file.values_started[static_cast<std::size_t>(key)] = true;
  return get_next_value(key, ordered);
}

Status RecordFile::get_next_value(int key, std::span<uint8_t> ordered) {
  Impl& file = *impl_;
  if (!file.key_ok(key)) {
    return Status::bad_key_number;
  }
  const std::size_t number = static_cast<std::size_t>(key);
  if (ordered.size() != file.binder->key_length_of(number)) {
    return Status::no_key_buffer;
  }
  if (!file.values_started[number]) {
    return Status::no_position;
  }
  sqlite3_stmt* values = file.keys[number].values.get();
  const int result = sqlite3_step(values);
  if (result != SQLITE_ROW) {
    sqlite3_reset(values);
    file.values_started[number] = false;
    return result == SQLITE_DONE ? Status::end_of_file : Impl::read_failure(result);
  }
  if (sqlite3_column_type(values, 0) != SQLITE_BLOB ||
      sqlite3_column_bytes(values, 0) != static_cast<int>(ordered.size())) {
    sqlite3_reset(values);
    file.values_started[number] = false;
    return Status::io_error;  // a value of the wrong length: the file is damaged
  }
  std::memcpy(ordered.data(), sqlite3_column_blob(values, 0), ordered.size());
  return Status::ok;
}

void RecordFile::read_once() {
  impl_->budget.read_once();
}

void RecordFile::current_key_value(int key, std::span<uint8_t> out) const {
  const Impl& file = *impl_;
  if (file.current_seq == 0) {
    return;
  }
  std::size_t at = 0;
  for (const Segment& segment : file.layout.keys[static_cast<std::size_t>(key)].segments) {
    if (at >= out.size()) {
      return;
    }
    const std::size_t length = std::min<std::size_t>(segment.length, out.size() - at);
    std::memcpy(out.data() + at, file.current.data() + segment.offset, length);
    at += length;
  }
}

Status RecordFile::count(uint64_t& count) {
  Impl& file = *impl_;
  sqlite3_stmt* statement = file.count.get();
  const int result = sqlite3_step(statement);
  if (result == SQLITE_ROW) {
    count = static_cast<uint64_t>(sqlite3_column_int64(statement, 0));
  }
  sqlite3_reset(statement);
  return result == SQLITE_ROW ? Status::ok : Impl::read_failure(result);
}

Status RecordFile::close() {
  Impl& file = *impl_;
  // Without inserts to make durable there is nothing to commit: the transaction only read, and
  // ends with the connection (a damaged file may refuse even that commit).
  const Status status = file.inserts_since_commit == 0 || sqlite3_get_autocommit(file.db.get())
                            ? Status::ok
                            : file.commit_now();
  impl_.reset();
  return status;
}

namespace {

// Fills the empty file at `path` with a record file of `layout` holding the records of `next`.
// No one else knows the file until it is linked into place whole, so it needs no journal: a
// failure or a kill leaves only a temporary to remove. Its pages spill to it as they pass its
// share of the cache; the rows go in in stored order (each one appended), and each key's index is
// then built by one sort of its values, which SQLite keeps within the cache size too (spilling
// to temporary files), where inserting the key values one by one would change pages all over
// the indexes.
Status fill_with_records(const std::string& path, const Layout& layout, const RecordSource& next) {
  Db db;
  // SQLite takes an empty file for an empty database.
  if (format::open_database(path, db) != SQLITE_OK) {
    return Status::io_error;
  }
  sqlite3* handle = db.get();
  const std::string schema = "PRAGMA page_size = " + std::to_string(format::kPageSize) +
                             "; PRAGMA journal_mode = OFF; PRAGMA cache_spill = ON;"
                             " PRAGMA synchronous = FULL;\n" +
                             format::schema_sql(layout);
  int result = format::execute(handle, schema.c_str());
  // A full disk is told as such, and a repeated value of a unique key; anything else is an I/O
  // error.
  const auto failed = [](int result) {
    if (unique_value_repeated(result)) {
      return Status::duplicate_key;
    }
    return format::status_of(result) == Status::disk_full ? Status::disk_full : Status::io_error;
  };
  if (result != SQLITE_OK) {
    return failed(result);
  }
  {
    CacheShare budget;  // leaves, its statement finalized, before the connection closes
    Statement insert = format::prepare(handle, format::insert_sql(layout));
    if (!insert || !budget.prepare(handle, true)) {
      return Status::io_error;
    }
    budget.join();
    RecordBinder binder(layout);
    std::vector<uint8_t> record(layout.record_length);
    while (result == SQLITE_OK && next(record)) {
      binder.bind(insert.get(), record);
      result = sqlite3_step(insert.get());
      sqlite3_reset(insert.get());
      result = result == SQLITE_DONE ? SQLITE_OK : result;
      budget.inserted();
    }
    if (result == SQLITE_OK) {
      result = format::execute(handle, (format::index_sql(layout) + "COMMIT;").c_str());
    }
  }
  if (result == SQLITE_OK) {
    result = sqlite3_close(db.release());  // the commit flushed the file
  }
  return result == SQLITE_OK ? Status::ok : failed(result);
}

// Makes a record file at `path` with `fill`, which makes the empty temporary file it is given a
// record file and gives ok, or another status; see create_record_file.
template <typename Fill>
Status create_whole(std::string_view path_view, const Layout& layout, Fill fill) {
  if (!layout_problem(layout).empty()) {
    return Status::bad_layout;
  }
  const std::string path(path_view);
  if (path.empty()) {
    return Status::file_not_found;
  }
  Status status = file_calls::nothing_at(path);
  if (status != Status::ok) {
    return status;
  }
  std::string temporary;
  status = file_calls::make_unique_file(path + ".new-", temporary);
  if (status != Status::ok) {
    return status;
  }
  status = fill(temporary);
  if (status == Status::ok) {
    status = file_calls::place_new_file(temporary, path);
  }
  remove_database(temporary);
  if (status == Status::ok) {
    file_calls::sync_directory_of(path);
  }
  return status;
}

}  // namespace

Status fill_empty_record_file(const std::string& path, const Layout& layout) {
  if (!layout_problem(layout).empty()) {
    return Status::bad_layout;
  }
  return fill_with_records(path, layout, [](std::span<uint8_t>) { return false; });
}

Status create_record_file(std::string_view path, const Layout& layout) {
  return create_whole(path, layout, [&](const std::string& temporary) {
    return fill_empty_record_file(temporary, layout);
  });
}

Status create_filled_record_file(std::string_view path, const Layout& layout,
                                 const RecordSource& next) {
  return create_whole(path, layout, [&](const std::string& temporary) {
    return fill_with_records(temporary, layout, next);
  });
}

}  // namespace records
