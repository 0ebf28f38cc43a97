/*
 * Turns a key layout into the SQL that builds a record file, and turns an existing file's tables
 * back into a layout, refusing whatever does not match. A reader opens a connection with
 * open_database, then calls read_layout, which goes from header numbers to record length, keys,
 * segments and the records table, each step relying on those before it. Index checks come
 * separately and need the layout already read. Failures pass through status_of or prepare_failure
 * for the status, while the text goes into the caller's `problem`.
 */
#include "platform/records/format.h"

#include "platform/records/file_calls.h"
#include "platform/records/journal_vfs.h"

namespace records::format {

namespace {

// A failed prepare over the format's tables means they are missing or have other columns: the
// database holds something else. Other failures (damage, I/O, locks) keep their own status.
Status prepare_failure(sqlite3* db) {
  // Connections opened here report extended codes, so the low byte is taken to get the primary
  // one: a read error of 266 becomes 10, SQLITE_IOERR, and is passed on to status_of.
  const int code = sqlite3_errcode(db) & 0xFF;
  return code == SQLITE_ERROR ? Status::not_record_file : status_of(code);
}

// Reads the single integer that `sql` gives.
Status read_integer(sqlite3* db, const char* sql, int64_t& value, std::string& problem) {
  const Statement statement = prepare(db, sql);
  if (!statement) {
    problem = sqlite3_errmsg(db);
    return prepare_failure(db);
  }
  const int result = sqlite3_step(statement.get());
  if (result != SQLITE_ROW) {
    problem = sqlite3_errmsg(db);
    return status_of(result);
  }
  value = sqlite3_column_int64(statement.get(), 0);
  return Status::ok;
}

// Sets the reason and yields the status together, so a check can refuse the file in a single
// return statement.
Status malformed(std::string& problem, std::string reason) {
  problem = std::move(reason);
  return Status::not_record_file;
}

// Runs `statement` to its end, handing every row to `row`, which gives "" or a reason to stop.
template <typename Row>
Status each_row(sqlite3* db, sqlite3_stmt* statement, std::string& problem, Row row) {
  // A stop in mid-result leaves the statement unfinished; the caller's Statement handle finalizes
  // it. With no rows at all, `row` is never called and the result is ok, so a caller that requires
  // rows must count them itself.
  for (;;) {
    const int result = sqlite3_step(statement);
    if (result == SQLITE_DONE) {
      return Status::ok;
    }
    if (result != SQLITE_ROW) {
      problem = sqlite3_errmsg(db);
      return status_of(result);
    }
    std::string reason = row(statement);
    if (!reason.empty()) {
      return malformed(problem, std::move(reason));
    }
  }
}

// Both ends are included; when `high` is below `low`, nothing passes.
bool in_range(int64_t value, int64_t low, int64_t high) {
  return value >= low && value <= high;
}

// Appends to `layout.keys`, which must be empty on entry because its size serves as the next
// expected key number. The first query creates the keys, the second fills in their segments.
Status read_keys(sqlite3* db, Layout& layout, std::string& problem) {
  const Statement keys = prepare(db, "SELECT key_number, duplicates FROM keys ORDER BY key_number");
  if (!keys) {
    problem = sqlite3_errmsg(db);
    return prepare_failure(db);
  }
  Status status = each_row(db, keys.get(), problem, [&](sqlite3_stmt* row) -> std::string {
    // Rows arrive sorted, so each number must equal the count of keys so far. Numbers 0, 1, 3 fail
    // at the third row, where the size is 2.
    if (sqlite3_column_int64(row, 0) != static_cast<int64_t>(layout.keys.size())) {
      return "keys are not numbered 0, 1, 2, ...";
    }
    layout.keys.push_back({{}, sqlite3_column_int64(row, 1) != 0});
    return "";
  });
  if (status != Status::ok) {
    return status;
  }
  const Statement segments =
      prepare(db,
              "SELECT key_number, segment, byte_offset, byte_length, type FROM key_segments "
              "ORDER BY key_number, segment");
  if (!segments) {
    problem = sqlite3_errmsg(db);
    return prepare_failure(db);
  }
  return each_row(db, segments.get(), problem, [&](sqlite3_stmt* row) -> std::string {
    const int64_t number = sqlite3_column_int64(row, 0);
    // Must come before the number is used as a vector index. With no keys the upper bound is -1,
    // so any segment row is refused.
    if (!in_range(number, 0, static_cast<int64_t>(layout.keys.size()) - 1)) {
      return "a key segment belongs to no key";
    }
    Key& key = layout.keys[static_cast<std::size_t>(number)];
    const int64_t offset = sqlite3_column_int64(row, 2);
    const int64_t length = sqlite3_column_int64(row, 3);
    // The text belongs to the statement and lasts only until the next step, so it is converted to
    // a type while the row is current. A NULL column gives a null pointer, treated as an unknown
    // type.
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(row, 4));
    const std::optional<SegmentType> type =
        name != nullptr ? type_from_name(name) : std::optional<SegmentType>();
    // Sorting by key and then segment makes the size of this key's list the next expected segment
    // number, which catches gaps and a start other than 0.
    if (sqlite3_column_int64(row, 1) != static_cast<int64_t>(key.segments.size())) {
      return "segments of key " + std::to_string(number) + " are not numbered 0, 1, 2, ...";
    }
    // Tested on the 64-bit values because the casts below would wrap: 65536 would turn into offset
    // 0 and look valid.
    if (!in_range(offset, 0, 0xFFFF) || !in_range(length, 0, 0xFFFF) || !type) {
      return "key " + std::to_string(number) + " has a segment of unknown offset, length or type";
    }
    key.segments.push_back({static_cast<uint16_t>(offset), static_cast<uint16_t>(length), *type});
    return "";
  });
}

// The records table must be exactly (seq INTEGER PRIMARY KEY, data, k0, k1, ...).
Status check_records_table(sqlite3* db, const Layout& layout, std::string& problem) {
  const Statement columns =
      prepare(db, "SELECT name, type, pk FROM pragma_table_info('records') ORDER BY cid");
  if (!columns) {
    problem = sqlite3_errmsg(db);
    return prepare_failure(db);
  }
  std::vector<std::string> names;
  bool seq_is_rowid = false;
  const Status status = each_row(db, columns.get(), problem, [&](sqlite3_stmt* row) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
    names.emplace_back(name != nullptr ? name : "");
    if (names.size() == 1) {
      // SQLite makes a column an alias of the rowid only when its type is INTEGER; a primary key
      // declared INT would be an ordinary column with its own index.
      seq_is_rowid = type != nullptr && std::string_view(type) == "INTEGER" &&
                     sqlite3_column_int64(row, 2) == 1;
    }
    return std::string();
  });
  if (status != Status::ok) {
    return status;
  }
  std::vector<std::string> expected = {"seq", "data"};
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    expected.push_back(key_column(k));
  }
  if (names.empty()) {
    return malformed(problem, "no records table");
  }
  // Comparing whole vectors checks count, order and spelling at once. For two keys the names must
  // be seq, data, k0, k1.
  if (names != expected || !seq_is_rowid) {
    return malformed(problem, "the records table does not have the columns of its keys");
  }
  return Status::ok;
}

}  // namespace

int open_database(const std::string& path, Db& db, Access access) {
  sqlite3* handle = nullptr;
  // One connection is only ever used by one thread at a time: SQLite's own mutexes are not
  // needed. The journal VFS ties each journal to the file it was made for.
  const char* vfs = journal_vfs::name();
  // A null VFS name would make SQLite silently use its default VFS, losing the tie between journal
  // and file, so opening is refused instead.
  if (vfs == nullptr) {
    return SQLITE_CANTOPEN;
  }
  const int result =
      sqlite3_open_v2(file_calls::sqlite_name_of(path).c_str(), &handle,
                      (access == Access::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                          SQLITE_OPEN_NOMUTEX,
                      vfs);
  // SQLite usually hands back a connection even when opening fails, and it still has to be closed;
  // taking ownership before looking at the result ensures that.
  db.reset(handle);
  if (result == SQLITE_OK) {
    // Without extended codes, status_of could not tell SQLITE_READONLY_DBMOVED from other
    // read-only errors.
    sqlite3_extended_result_codes(handle, 1);
  }
  return result;
}

Statement prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // The length is passed because a string_view need not end in a NUL. The persistent flag tells
  // SQLite that the statement may be kept and reused for long. Only the first statement in `sql`
  // is compiled, as the tail is not asked for.
  sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                     &statement, nullptr);
  return Statement(statement);
}

int execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

std::string_view sqlite_version() {
  return sqlite3_libversion();
}

Status status_of(int sqlite_result) {
  // What the journal VFS gives when a write transaction would begin in a file that another file
  // replaced at its path.
  if (sqlite_result == SQLITE_READONLY_DBMOVED) {
    return Status::replaced;
  }
  // Extended variants share the case of their primary code: SQLITE_BUSY_SNAPSHOT, 517, masks to 5
  // and gives locked.
  switch (sqlite_result & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return Status::ok;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Status::locked;
    case SQLITE_NOTADB:
      return Status::not_record_file;
    case SQLITE_FULL:
      return Status::disk_full;
    default:
      return Status::io_error;
  }
}

// These names are stored in every file, and check_records_table compares against them, so changing
// the pattern would make existing files be refused.
std::string key_column(std::size_t key) {
  std::string column(1, 'k');
  column += std::to_string(key);
  return column;
}

std::string key_index(std::size_t key) {
  return "records_key" + std::to_string(key);
}

std::string schema_sql(const Layout& layout) {
  std::string sql =
      "PRAGMA application_id = " + std::to_string(kApplicationId) +
      ";\n"
      "PRAGMA user_version = " +
      std::to_string(kVersion) +
      ";\n"
      "BEGIN;\n"
      "CREATE TABLE record_file (record_length INTEGER NOT NULL);\n"
      "CREATE TABLE keys (key_number INTEGER PRIMARY KEY, duplicates INTEGER NOT NULL);\n"
      "CREATE TABLE key_segments (key_number INTEGER NOT NULL, segment INTEGER NOT NULL,\n"
      "  byte_offset INTEGER NOT NULL, byte_length INTEGER NOT NULL, type TEXT NOT NULL,\n"
      "  PRIMARY KEY (key_number, segment));\n";
  sql += "INSERT INTO record_file VALUES (" + std::to_string(layout.record_length) + ");\n";
  std::string columns;
  // One pass writes the rows describing each key and also gathers its column for the records
  // table, created last. The numbering from 0 is what read_keys insists on.
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    const Key& key = layout.keys[k];
    sql += "INSERT INTO keys VALUES (" + std::to_string(k) + ", " + (key.duplicates ? "1" : "0") +
           ");\n";
    for (std::size_t s = 0; s < key.segments.size(); ++s) {
      const Segment& segment = key.segments[s];
      sql += "INSERT INTO key_segments VALUES (" + std::to_string(k) + ", " + std::to_string(s) +
             ", " + std::to_string(segment.offset) + ", " + std::to_string(segment.length) + ", '" +
             std::string(type_name(segment.type)) + "');\n";
    }
    columns += ", " + key_column(k) + " BLOB NOT NULL";
  }
  sql += "CREATE TABLE records (seq INTEGER PRIMARY KEY, data BLOB NOT NULL" + columns + ");\n";
  return sql;
}

std::string index_sql(const Layout& layout) {
  std::string sql;
  // A unique index fails to build if the records already inserted hold equal values for that key.
  // A layout without keys gives an empty string.
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    sql += std::string(layout.keys[k].duplicates ? "CREATE INDEX " : "CREATE UNIQUE INDEX ") +
           key_index(k) + " ON records (" + key_column(k) + ");\n";
  }
  return sql;
}

std::string insert_sql(const Layout& layout) {
  std::string columns = "data";
  std::string values = "?1";
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    columns += ", " + key_column(k);
    // Parameter 1 is the data, so key 0 binds to ?2. Two keys give "INSERT INTO records (data, k0,
    // k1) VALUES (?1, ?2, ?3)"; seq is left out so that SQLite assigns it.
    values += ", ?" + std::to_string(k + 2);
  }
  return "INSERT INTO records (" + columns + ") VALUES (" + values + ")";
}

Status read_layout(sqlite3* db, Layout& layout, std::string& problem) {
  // Clears what an earlier read left, since the keys are appended. After a failure the layout may
  // be partly filled and is not to be used.
  layout = {};
  int64_t value = 0;
  // SQLite puts off reading the file until it is first needed, so a file that is no database is
  // normally found out here, not in open_database.
  Status status = read_integer(db, "PRAGMA application_id", value, problem);
  if (status != Status::ok) {
    return status;
  }
  if (value != kApplicationId) {
    return malformed(problem, "an SQLite database of another application");
  }
  status = read_integer(db, "PRAGMA user_version", value, problem);
  if (status != Status::ok) {
    return status;
  }
  if (value != kVersion) {
    return malformed(problem, "a record file of format version " + std::to_string(value) +
                                  " (this manager reads version " + std::to_string(kVersion) + ")");
  }
  const Statement length = prepare(db, "SELECT record_length FROM record_file");
  if (!length) {
    problem = sqlite3_errmsg(db);
    return prepare_failure(db);
  }
  int rows = 0;
  status = each_row(db, length.get(), problem, [&](sqlite3_stmt* row) -> std::string {
    const int64_t record_length = sqlite3_column_int64(row, 0);
    // Stops at a second row as well as at a length outside 1 to 65535, so the cast below cannot
    // lose anything.
    if (++rows > 1 || !in_range(record_length, 1, 0xFFFF)) {
      return "the record length is missing or out of range";
    }
    layout.record_length = static_cast<uint16_t>(record_length);
    return "";
  });
  if (status != Status::ok) {
    return status;
  }
  // Catches the empty table, for which the row function above never ran.
  if (rows != 1) {
    return malformed(problem, "the record length is missing or out of range");
  }
  status = read_keys(db, layout, problem);
  if (status != Status::ok) {
    return status;
  }
  std::string reason = layout_problem(layout);
  if (!reason.empty()) {
    return malformed(problem, "its layout is invalid: " + reason);
  }
  return check_records_table(db, layout, problem);
}

// Gathers every mismatch instead of stopping at the first, so one call can report on all keys.
std::vector<std::string> index_problems(sqlite3* db, const Layout& layout) {
  std::vector<std::string> problems;
  const Statement index =
      prepare(db, "SELECT \"unique\" FROM pragma_index_list('records') WHERE name = ?1");
  const Statement columns = prepare(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
  if (!index || !columns) {
    problems.push_back(std::string("cannot list the indexes: ") + sqlite3_errmsg(db));
    return problems;
  }
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    const std::string name = key_index(k);
    const std::string key = "key " + std::to_string(k);
    // The two statements are reused for each key, and SQLite refuses to bind to one that has been
    // stepped and not reset.
    sqlite3_reset(index.get());
    sqlite3_bind_text(index.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(index.get()) != SQLITE_ROW) {
      problems.push_back(key + ": its index " + name + " is missing");
      continue;
    }
    const bool unique = sqlite3_column_int(index.get(), 0) != 0;
    // Equal values are the wrong pairing: a unique index on a key with duplicates, or a plain
    // index on a key without them.
    if (unique == layout.keys[k].duplicates) {
      problems.push_back(key + ": its index " + name +
                         (unique ? " refuses the duplicates the key allows"
                                 : " lets through duplicates the key forbids"));
    }
    sqlite3_reset(columns.get());
    sqlite3_bind_text(columns.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::string> indexed;
    while (sqlite3_step(columns.get()) == SQLITE_ROW) {
      const auto* column = reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 0));
      // SQLite gives NULL as the name of an indexed expression or rowid; the empty string kept for
      // it matches no key column.
      indexed.emplace_back(column != nullptr ? column : "");
    }
    // The list must hold exactly this one column, so an index over k0 and k1 is reported for key 0
    // too.
    if (indexed != std::vector<std::string>{key_column(k)}) {
      problems.push_back(key + ": its index " + name + " is not over column " + key_column(k));
    }
  }
  return problems;
}

}  // namespace records::format
