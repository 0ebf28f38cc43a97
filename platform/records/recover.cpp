#include "platform/records/recover.h"

#include <sqlite3.h>
#include <sqlite3recover.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>

#include "platform/records/file_calls.h"
#include "platform/records/format.h"
#include "platform/records/journal_vfs.h"
#include "platform/records/record_file.h"
#include "platform/regular_file.h"

namespace records {

namespace {

// What the recovery names the table of rows from pages that no intact tree leads to.
constexpr char kLostAndFound[] = "qfix_lost_and_found";

// A file of the recovery's own beside `out`, removed with everything SQLite left beside it.
class ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    if (!path_.empty()) {
      file_calls::remove_file(path_);
      file_calls::remove_file(path_ + "-journal");
      journal_vfs::remove_journals(path_);
    }
  }

  Status make(const std::string& stem) { return file_calls::make_unique_file(stem, path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Status failed(Recovery& recovery, Status status, std::string problem) {
  recovery.status = status;
  recovery.problem = std::move(problem);
  return status;
}

// SQLite's recovery writes the rows it finds into the scratch database through a connection of its
// own, with bound values; the recovered schema's indexes are left out there: the records are
// written to the new file with its indexes made anew, and a unique index in the scratch database
// would drop a record that breaks it without a word. The recovery opens that connection itself,
// so the authorizer that turns each CREATE INDEX into nothing is put on it as it opens, by an
// automatic extension that SQLite calls for every connection opened while it is registered: it
// acts only on the connection to the scratch file, known by its name (unique beside the new file).
class IndexFreeOutput {
 public:
  explicit IndexFreeOutput(std::string_view scratch_name) {
    const std::size_t slash = scratch_name.find_last_of("/\\");
    file_name_ = slash == std::string_view::npos ? scratch_name : scratch_name.substr(slash + 1);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&on_open));
  }
  IndexFreeOutput(const IndexFreeOutput&) = delete;
  IndexFreeOutput& operator=(const IndexFreeOutput&) = delete;
  ~IndexFreeOutput() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&on_open));
    file_name_ = {};
  }

 private:
  // The indexes that a table's own constraints make (named sqlite_autoindex_...) come with its
  // CREATE TABLE and stay.
  static int authorize(void*, int action, const char* index, const char*, const char* database,
                       const char*) {
    return action == SQLITE_CREATE_INDEX && database != nullptr &&
                   std::strcmp(database, "main") == 0 && index != nullptr &&
                   !std::string_view(index).starts_with("sqlite_autoindex_")
               ? SQLITE_IGNORE
               : SQLITE_OK;
  }

  static int on_open(sqlite3* db, char**, const sqlite3_api_routines*) {
    const char* name = sqlite3_db_filename(db, "main");
    if (!file_name_.empty() && name != nullptr && std::string_view(name).ends_with(file_name_)) {
      sqlite3_set_authorizer(db, authorize, nullptr);
    }
    return SQLITE_OK;
  }

  static inline std::string file_name_;  // "" when no recovery runs
};

bool table_exists(sqlite3* db, const char* name) {
  const format::Statement statement =
      format::prepare(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!statement) {
    return false;
  }
  sqlite3_bind_text(statement.get(), 1, name, -1, SQLITE_STATIC);
  return sqlite3_step(statement.get()) == SQLITE_ROW;
}

// Whether SQLite's quick check finds nothing wrong with `db`: every page is part of exactly one
// tree or of the list of free pages, and every tree's pages are well formed.
bool sound(sqlite3* db) {
  const format::Statement check = format::prepare(db, "PRAGMA quick_check");
  if (!check || sqlite3_step(check.get()) != SQLITE_ROW) {
    return false;
  }
  const unsigned char* text = sqlite3_column_text(check.get(), 0);
  return text != nullptr && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0 &&
         sqlite3_step(check.get()) == SQLITE_DONE;
}

// A database that SQLite finds whole and that has neither of a record file's tables was never a
// record file: recovering it would replace it by an empty one.
bool sound_database_of_another_kind(sqlite3* db) {
  if (table_exists(db, "records") || table_exists(db, "record_file")) {
    return false;
  }
  return sound(db);
}

int column_count(sqlite3* db, const char* table) {
  const format::Statement statement =
      format::prepare(db, std::string("SELECT count(*) FROM pragma_table_info('") + table + "')");
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
    return 0;
  }
  return sqlite3_column_int(statement.get(), 0);
}

// FILE's own layout, as far as the recovered tables of its key definitions tell it.
std::optional<Layout> recovered_layout(sqlite3* scratch) {
  const format::Statement id = format::prepare(scratch, "PRAGMA application_id");
  if (!id || sqlite3_step(id.get()) != SQLITE_ROW ||
      sqlite3_column_int(id.get(), 0) != format::kApplicationId) {
    return std::nullopt;  // its first page is damaged: nothing of the schema is known
  }
  Layout layout;
  std::string problem;
  if (format::read_layout(scratch, layout, problem) != Status::ok) {
    return std::nullopt;
  }
  return layout;
}

// Whether `data` and the stored key values `row` holds from column `first_key` on are a record
// of `layout`: how a row of a page that no tree leads to is told from the rows of other tables.
bool is_record(const Layout& layout, sqlite3_stmt* row, int data_column, int first_key) {
  if (sqlite3_column_type(row, data_column) != SQLITE_BLOB ||
      sqlite3_column_bytes(row, data_column) != layout.record_length) {
    return false;
  }
  const std::span<const uint8_t> data(
      static_cast<const uint8_t*>(sqlite3_column_blob(row, data_column)), layout.record_length);
  std::vector<uint8_t> expected;
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    const int column = first_key + static_cast<int>(k);
    expected.resize(key_length(layout.keys[k]));
    ordered_value_of_record(layout.keys[k], data, expected);
    if (sqlite3_column_type(row, column) != SQLITE_BLOB ||
        sqlite3_column_bytes(row, column) != static_cast<int>(expected.size()) ||
        std::memcmp(sqlite3_column_blob(row, column), expected.data(), expected.size()) != 0) {
      return false;
    }
  }
  return true;
}

// Gathers the recovered records into qfix_found(seq, data): first the rows of the records
// table (their bytes are the record, whatever their stored key values say), then those rows of
// pages no tree leads to that are records of `layout` with the stored positions the table lacks.
int gather(sqlite3* scratch, const Layout& layout) {
  int result = format::execute(
      scratch, "CREATE TABLE qfix_found (seq INTEGER PRIMARY KEY, data BLOB NOT NULL)");
  if (result != SQLITE_OK) {
    return result;
  }
  const int columns = 2 + static_cast<int>(layout.keys.size());
  if (table_exists(scratch, "records") && column_count(scratch, "records") == columns) {
    result =
        format::execute(scratch, ("INSERT OR IGNORE INTO qfix_found SELECT seq, data FROM records "
                                  "WHERE typeof(data) = 'blob' AND length(data) = " +
                                  std::to_string(layout.record_length))
                                     .c_str());
    if (result != SQLITE_OK) {
      return result;
    }
  }
  // lost_and_found(rootpgno, pgno, nfield, id, c0, c1, ...): a record's row has the position
  // as its id, c0 null (seq is the row id), c1 the bytes, then the stored key values.
  if (!table_exists(scratch, kLostAndFound) || column_count(scratch, kLostAndFound) < 4 + columns) {
    return SQLITE_OK;
  }
  std::string sql = "SELECT id, c1";
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    sql += ", c" + std::to_string(k + 2);
  }
  sql += std::string(" FROM ") + kLostAndFound + " WHERE nfield = " + std::to_string(columns) +
         " AND id IS NOT NULL AND c0 IS NULL";
  const format::Statement rows = format::prepare(scratch, sql);
  const format::Statement insert =
      format::prepare(scratch, "INSERT OR IGNORE INTO qfix_found VALUES (?1, ?2)");
  if (!rows || !insert) {
    return sqlite3_errcode(scratch);
  }
  while ((result = sqlite3_step(rows.get())) == SQLITE_ROW) {
    if (sqlite3_column_type(rows.get(), 0) != SQLITE_INTEGER ||
        sqlite3_column_int64(rows.get(), 0) < 1 || !is_record(layout, rows.get(), 1, 2)) {
      continue;
    }
    sqlite3_reset(insert.get());
    sqlite3_bind_int64(insert.get(), 1, sqlite3_column_int64(rows.get(), 0));
    sqlite3_bind_blob(insert.get(), 2, sqlite3_column_blob(rows.get(), 1),
                      sqlite3_column_bytes(rows.get(), 1), SQLITE_STATIC);
    const int inserted = sqlite3_step(insert.get());
    if (inserted != SQLITE_DONE) {
      return inserted;
    }
  }
  return result == SQLITE_DONE ? SQLITE_OK : result;
}

// The last stored position that FILE's key indexes still name, as far as they can be read: the
// records after the last one recovered are known lost only through them.
int64_t last_indexed_position(sqlite3* in, const Layout& layout) {
  int64_t last = 0;
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    // The index alone holds what is asked (the row id is in every entry): a scan of it that
    // never reads the table.
    const format::Statement scan =
        format::prepare(in, "SELECT seq FROM records INDEXED BY " + format::key_index(k));
    if (!scan) {
      continue;
    }
    while (sqlite3_step(scan.get()) == SQLITE_ROW) {
      last = std::max(last, static_cast<int64_t>(sqlite3_column_int64(scan.get(), 0)));
    }
  }
  return last;
}

// Counts the gaps among the recovered positions, seen in stored order, up to the last one known.
class LostCount {
 public:
  explicit LostCount(Recovery& recovery) : recovery_(recovery) {
    recovery_.lost = 0;
    recovery_.lost_ranges.clear();
  }

  void seen(int64_t seq) {
    gap(expected_, seq);
    expected_ = std::max(expected_, seq + 1);
  }

  // `last`: the last position that FILE's indexes name.
  void finish(int64_t last) { gap(expected_, last + 1); }

 private:
  void gap(int64_t first, int64_t end) {
    if (end <= first) {
      return;
    }
    recovery_.lost += static_cast<uint64_t>(end - first);
    if (recovery_.lost_ranges.size() < kMostRangesListed) {
      recovery_.lost_ranges.push_back({first, end - 1});
    }
  }

  Recovery& recovery_;
  int64_t expected_ = 1;
};

// SQLite's recovery mends a damaged header on the fly but keeps its bytes 18 and 19 (the file
// format's read and write versions), and SQLite refuses a file whose read version it does not
// know: a first page of garbage would end the recovery before it began. A 2 there (a file with a
// write-ahead log) would have SQLite make a log and a shared-memory file beside FILE, which a
// read-only connection cannot remove again. A record file only ever has version 1 (a rollback
// journal), so any other is damage. The input's reads go through these methods, which put 1 in
// place of every other version and pass everything else on to the methods the file was opened
// with.
namespace header_mending {

const sqlite3_io_methods* opened_with = nullptr;  // the record manager's VFS's, the same for all

int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  const int result = opened_with->xRead(file, buffer, amount, offset);
  if ((result == SQLITE_OK || result == SQLITE_IOERR_SHORT_READ) && offset == 0 && amount >= 20) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (const int at : {18, 19}) {
      bytes[at] = 1;
    }
  }
  return result;
}

int close(sqlite3_file* file) {
  file->pMethods = opened_with;
  return opened_with->xClose(file);
}

const sqlite3_io_methods* methods() {
  static const sqlite3_io_methods mending = [] {
    sqlite3_io_methods copy = *opened_with;
    copy.xRead = read;
    copy.xClose = close;
    return copy;
  }();
  return &mending;
}

// Puts the mending methods on the file of `db`'s main database.
void install(sqlite3* db) {
  sqlite3_file* file = nullptr;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
  if (file == nullptr || file->pMethods == nullptr) {
    return;
  }
  if (opened_with == nullptr) {
    opened_with = file->pMethods;
  }
  if (file->pMethods == opened_with) {
    file->pMethods = methods();
  }
}

}  // namespace header_mending

// Whether the journal of the file at `path` is one of a commit that was cut short: SQLite writes
// a journal's header only when it commits, and the recovery reads FILE as it is on disk.
bool hot_journal_beside(const std::string& path) {
  const std::string journal = journal_vfs::journal_path(path);
  if (journal.empty()) {
    return false;
  }
  std::string header;
  return platform::read_regular_file_part(journal, 0, 8, header).empty() && header.size() == 8 &&
         std::any_of(header.begin(), header.end(), [](char c) { return c != 0; });
}

// Opens FILE for reading only, its reads mended as above; a hot journal beside it fails the
// first read.
int open_for_reading(const std::string& path, format::Db& db) {
  const int result = format::open_database(path, db, format::Access::read_only);
  if (result == SQLITE_OK) {
    sqlite3_busy_timeout(db.get(), kBusyMilliseconds);
    header_mending::install(db.get());
  }
  return result;
}

struct RecoverCloser {
  void operator()(sqlite3_recover* recover) const { sqlite3_recover_finish(recover); }
};

std::string sqlite_reason(int result, const char* message) {
  return message != nullptr ? std::string(message) : std::string(sqlite3_errstr(result));
}

// Runs SQLite's recovery of `in` into the empty scratch file `scratch_path`.
Status run_recovery(sqlite3* in, const std::string& scratch_path, Recovery& recovery) {
  const std::string scratch_name = file_calls::sqlite_name_of(scratch_path);
  const IndexFreeOutput index_free(scratch_name);
  std::unique_ptr<sqlite3_recover, RecoverCloser> recover(
      sqlite3_recover_init(in, "main", scratch_name.c_str()));
  if (!recover) {
    return failed(recovery, Status::io_error, "out of memory");
  }
  sqlite3_recover_config(recover.get(), SQLITE_RECOVER_LOST_AND_FOUND,
                         const_cast<char*>(kLostAndFound));
  int rows = 1;
  sqlite3_recover_config(recover.get(), SQLITE_RECOVER_ROWIDS, &rows);
  const int result = sqlite3_recover_run(recover.get());
  if (result != SQLITE_OK) {
    const Status status = format::status_of(result);
    return failed(
        recovery, status == Status::ok ? Status::io_error : status,
        status == Status::disk_full
            ? std::string("the recovered records cannot be kept: ") + sqlite3_errstr(result)
            : "SQLite's recovery failed: " +
                  sqlite_reason(result, sqlite3_recover_errmsg(recover.get())));
  }
  return Status::ok;
}

// The data of the row `row` stands on, from column `column`.
std::span<const uint8_t> blob_of(sqlite3_stmt* row, int column) {
  return {static_cast<const uint8_t*>(sqlite3_column_blob(row, column)),
          static_cast<std::size_t>(sqlite3_column_bytes(row, column))};
}

// The page cache of the new file while it is filled: small, since the records are appended in
// order and each index is written in order once sorted. SQLite's sort keeps as much in memory as
// the cache holds before it goes on in temporary files, so this bounds the memory of the sorts too.
constexpr int kNewFileCacheKiB = 1024;

enum class Filled { done, duplicates, failed };

// Writes the records of `source` (seq and data, in stored order) into the new record file at
// `path`, which has no records yet, in one transaction: into the records table with the file's
// indexes set aside, which are made again from the whole table once every row is in (sorting,
// as a record at a time would not). A unique key that two records share makes it give
// duplicates with nothing written: who is left out is then decided record by record.
Filled fill_new_file(sqlite3_stmt* source, const std::string& path, const Layout& layout,
                     int64_t last_indexed, Recovery& recovery) {
  format::Db db;
  if (format::open_database(path, db) != SQLITE_OK) {
    failed(recovery, Status::io_error, "the new file cannot be opened");
    return Filled::failed;
  }
  const auto fail = [&recovery, &db](int result) {
    const Status status = format::status_of(result);
    failed(recovery, status == Status::ok ? Status::io_error : status,
           std::string("the new file cannot be written: ") + sqlite3_errmsg(db.get()));
    return Filled::failed;
  };
  const std::string begin =
      "PRAGMA cache_size = -" + std::to_string(kNewFileCacheKiB) + "; BEGIN IMMEDIATE";
  if (const int begun = format::execute(db.get(), begin.c_str()); begun != SQLITE_OK) {
    return fail(begun);
  }
  std::vector<std::string> indexes;  // their statements, as the file's schema holds them
  {
    const format::Statement list = format::prepare(
        db.get(),
        "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'records' AND "
        "sql IS NOT NULL ORDER BY rowid");
    if (!list) {
      return fail(sqlite3_errcode(db.get()));
    }
    std::vector<std::string> names;
    while (sqlite3_step(list.get()) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0)));
      indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 1)));
    }
    for (const std::string& name : names) {
      if (const int dropped = format::execute(db.get(), ("DROP INDEX \"" + name + "\"").c_str());
          dropped != SQLITE_OK) {
        return fail(dropped);
      }
    }
  }
  std::string sql = "INSERT INTO records (data";
  std::string values = "?1";
  std::vector<std::vector<uint8_t>> ordered(layout.keys.size());
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    sql += ", " + format::key_column(k);
    values += ", ?" + std::to_string(k + 2);
    ordered[k].resize(key_length(layout.keys[k]));
  }
  format::Statement insert = format::prepare(db.get(), sql + ") VALUES (" + values + ")");
  if (!insert) {
    return fail(sqlite3_errcode(db.get()));
  }
  LostCount lost(recovery);
  recovery.recovered = 0;
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(source)) == SQLITE_ROW) {
    lost.seen(sqlite3_column_int64(source, 0));
    const std::span<const uint8_t> data = blob_of(source, 1);
    sqlite3_bind_blob(insert.get(), 1, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    for (std::size_t k = 0; k < layout.keys.size(); ++k) {
      ordered_value_of_record(layout.keys[k], data, ordered[k]);
      sqlite3_bind_blob(insert.get(), static_cast<int>(k + 2), ordered[k].data(),
                        static_cast<int>(ordered[k].size()), SQLITE_STATIC);
    }
    const int inserted = sqlite3_step(insert.get());
    sqlite3_reset(insert.get());
    if (inserted != SQLITE_DONE) {
      return fail(inserted);
    }
    ++recovery.recovered;
  }
  if (result != SQLITE_DONE) {
    failed(recovery, format::status_of(result),
           std::string("the records cannot be read: ") + sqlite3_errstr(result));
    return Filled::failed;
  }
  lost.finish(last_indexed);
  for (const std::string& index : indexes) {
    const int made = format::execute(db.get(), index.c_str());
    if ((made & 0xFF) == SQLITE_CONSTRAINT) {
      format::execute(db.get(), "ROLLBACK");
      return Filled::duplicates;
    }
    if (made != SQLITE_OK) {
      return fail(made);
    }
  }
  if (const int committed = format::execute(db.get(), "COMMIT"); committed != SQLITE_OK) {
    return fail(committed);
  }
  insert.reset();
  if (const int closed = sqlite3_close(db.release()); closed != SQLITE_OK) {
    failed(recovery, Status::io_error, "the new file cannot be saved");
    return Filled::failed;
  }
  return Filled::done;
}

// Writes the records of `source` into the new record file at `path` one at a time through the
// record manager, in stored order: a record that would break a unique key that an earlier one
// holds is left out.
Status insert_records(sqlite3_stmt* source, const std::string& path, int64_t last_indexed,
                      Recovery& recovery) {
  RecordFile::Opened opened = RecordFile::open(path);
  if (opened.status != Status::ok) {
    return failed(recovery, opened.status, "the new file cannot be opened");
  }
  sqlite3_reset(source);
  LostCount lost(recovery);
  recovery.recovered = 0;
  recovery.left_out.clear();
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(source)) == SQLITE_ROW) {
    const int64_t seq = sqlite3_column_int64(source, 0);
    lost.seen(seq);
    const Status status = opened.file->insert(blob_of(source, 1));
    if (status == Status::duplicate_key) {
      recovery.left_out.push_back(seq);
      continue;
    }
    if (status != Status::ok) {
      return failed(recovery, status, "the new file cannot be written");
    }
    ++recovery.recovered;
  }
  if (result != SQLITE_DONE) {
    return failed(recovery, format::status_of(result),
                  std::string("the records cannot be read: ") + sqlite3_errstr(result));
  }
  lost.finish(last_indexed);
  const Status closed = opened.file->close();
  if (closed != Status::ok) {
    return failed(recovery, closed, "the new file cannot be saved");
  }
  return Status::ok;
}

// Writes the records of `source` into the new record file at `path`, which has no records yet.
Status write_records(sqlite3_stmt* source, const std::string& path, const Layout& layout,
                     int64_t last_indexed, Recovery& recovery) {
  switch (fill_new_file(source, path, layout, last_indexed, recovery)) {
    case Filled::done:
      return Status::ok;
    case Filled::duplicates:
      return insert_records(source, path, last_indexed, recovery);
    case Filled::failed:
      break;
  }
  return recovery.status;
}

// Whether FILE can be read through its own tables, as it is when SQLite finds it sound and its
// layout can be read: the recovery would then read the same rows page by page and find no page
// that no tree leads to. Gives FILE's layout then.
std::optional<Layout> layout_of_sound_file(sqlite3* in) {
  if (!sound(in)) {
    return std::nullopt;
  }
  Layout layout;
  std::string problem;
  if (format::read_layout(in, layout, problem) != Status::ok) {
    return std::nullopt;
  }
  return layout;
}

}  // namespace

Recovery recover_record_file(std::string_view path_view, std::string_view out_view,
                             const std::optional<Layout>& template_layout) {
  const std::string path(path_view);
  const std::string out(out_view);
  Recovery recovery;
  if (path.empty() || file_calls::nothing_at(path) == Status::ok) {
    failed(recovery, Status::file_not_found, "no such file");
    return recovery;
  }
  if (const Status at_out = file_calls::nothing_at(out); at_out != Status::ok) {
    failed(recovery, at_out,
           at_out == Status::file_exists ? "something is at the new file's path already"
                                         : "the new file's directory cannot be used");
    return recovery;
  }
  if (hot_journal_beside(path)) {
    failed(recovery, Status::io_error,
           "a commit of it was cut short and its journal is beside it; opened once through the "
           "record manager (qfix records check FILE) it is played back, which brings the file "
           "back to its last commit; then recover it");
    return recovery;
  }
  if (const platform::RegularFile file = platform::RegularFile::open(path, O_RDONLY);
      !file.ok() && file.not_regular()) {
    failed(recovery, Status::not_record_file, file.error());
    return recovery;
  }
  format::Db in;
  if (const int opened = open_for_reading(path, in); opened != SQLITE_OK) {
    failed(recovery, Status::io_error, "cannot be opened: " + sqlite_reason(opened, nullptr));
    return recovery;
  }
  if (sound_database_of_another_kind(in.get())) {
    failed(recovery, Status::not_record_file,
           "not a record file: a sound SQLite database with neither records nor key "
           "definitions");
    return recovery;
  }
  // One read transaction from the check to the last record read: what is read of a sound file
  // is the file as it was checked.
  format::execute(in.get(), "BEGIN");
  std::optional<Layout> own = layout_of_sound_file(in.get());
  const bool sound_file = own.has_value();
  if (!sound_file) {
    format::execute(in.get(), "COMMIT");  // the recovery reads in a transaction of its own
  }
  // The rows that SQLite's recovery finds in a damaged file wait in a scratch database beside the
  // new file, not in memory: a record file may be larger than the memory of the process.
  ScratchFile scratch_file;
  format::Db scratch;
  if (!sound_file) {
    if (const Status made = scratch_file.make(out + ".recovering-"); made != Status::ok) {
      failed(recovery, made, "no file can be made beside the new file");
      return recovery;
    }
    if (run_recovery(in.get(), scratch_file.path(), recovery) != Status::ok) {
      return recovery;
    }
    sqlite3* scratch_handle = nullptr;
    const int opened_scratch =
        sqlite3_open_v2(file_calls::sqlite_name_of(scratch_file.path()).c_str(), &scratch_handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    scratch.reset(scratch_handle);
    if (opened_scratch != SQLITE_OK ||
        format::execute(scratch.get(), "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF") !=
            SQLITE_OK) {
      failed(recovery, Status::io_error, "the scratch file beside the new file cannot be used");
      return recovery;
    }
    own = recovered_layout(scratch.get());
  }

  if (own && template_layout && *own != *template_layout) {
    failed(recovery, Status::bad_layout,
           "the template's record length or keys are not the file's own; nothing recovered");
    return recovery;
  }
  if (!own && !template_layout) {
    failed(recovery, Status::bad_layout,
           "its key definitions are damaged: give a template of the same record length and "
           "keys (--template, such as the tree's empty template of this file)");
    return recovery;
  }
  recovery.layout = own ? *own : *template_layout;
  recovery.layout_from_template = !own;

  format::Statement source;
  if (sound_file) {
    // The bytes of each row are the record, whatever its stored key values say.
    source = format::prepare(in.get(),
                             "SELECT seq, data FROM records WHERE typeof(data) = 'blob' AND "
                             "length(data) = " +
                                 std::to_string(recovery.layout.record_length) + " ORDER BY seq");
  } else {
    if (const int gathered = gather(scratch.get(), recovery.layout); gathered != SQLITE_OK) {
      failed(recovery, format::status_of(gathered),
             std::string("the recovered records cannot be kept: ") + sqlite3_errmsg(scratch.get()));
      return recovery;
    }
    source = format::prepare(scratch.get(), "SELECT seq, data FROM qfix_found ORDER BY seq");
  }
  if (!source) {
    failed(recovery, Status::io_error,
           std::string("the records cannot be read: ") +
               sqlite3_errmsg(sound_file ? in.get() : scratch.get()));
    return recovery;
  }
  const int64_t last_indexed = last_indexed_position(in.get(), recovery.layout);

  std::string temporary;
  if (const Status made = file_calls::make_unique_file(out + ".new-", temporary);
      made != Status::ok) {
    failed(recovery, made, "no file can be made beside the new file");
    return recovery;
  }
  Status status = fill_empty_record_file(temporary, recovery.layout);
  if (status != Status::ok) {
    failed(recovery, status, "the new file cannot be made");
  } else {
    status = write_records(source.get(), temporary, recovery.layout, last_indexed, recovery);
  }
  source.reset();
  in.reset();
  if (status == Status::ok) {
    status = file_calls::place_new_file(temporary, out);
    if (status != Status::ok) {
      failed(recovery, status,
             status == Status::file_exists
                 ? "another file was put at the new file's path meanwhile; it is left as it is"
                 : "the new file cannot be put in place");
    }
  }
  file_calls::remove_file(temporary);
  journal_vfs::remove_journals(temporary);
  if (status == Status::ok) {
    file_calls::sync_directory_of(out);
  } else {
    recovery.recovered = 0;
  }
  return recovery;
}

}  // namespace records
