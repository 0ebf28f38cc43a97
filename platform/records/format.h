// The record file format in SQLite terms, shared by the engine, its creation and its check:
// handles, the schema, and reading a file's layout back. docs/record-files.md describes it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/records/layout.h"
#include "platform/records/status.h"

namespace records::format {

inline constexpr int32_t kApplicationId = 0x51465852;  // "QFXR" in the database header
inline constexpr int32_t kVersion = 1;                 // the database header's user version
inline constexpr int kPageSize = 4096;

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

enum class Access { read_write, read_only };

// Opens the existing database file at `path` through the journal VFS, never creating one: for
// reading and writing, or for reading only (nothing of the file changes, and a hot journal
// beside it is not played back). Gives the SQLite result code; `db` holds the connection when
// it is SQLITE_OK.
int open_database(const std::string& path, Db& db, Access access = Access::read_write);

// The statement for `sql`, or null when SQLite refuses it.
Statement prepare(sqlite3* db, std::string_view sql);

// Runs `sql` (one or more statements without results); gives the SQLite result code.
int execute(sqlite3* db, const char* sql);

// The version of the SQLite library the engine runs on, as it names itself ("3.40.1").
std::string_view sqlite_version();

// The record manager's status for an SQLite result code (an extended one, as connections give
// them) met while opening, reading or writing.
Status status_of(int sqlite_result);

// Names in the schema: the records table's column holding key `key`'s ordered value, and the
// index over it.
std::string key_column(std::size_t key);
std::string key_index(std::size_t key);

// The statements that begin making a record file of `layout` in an empty database: the header
// values of the format, then, in a transaction that they leave open, its tables. index_sql and a
// COMMIT end it; records may be inserted before.
std::string schema_sql(const Layout& layout);

// The statements that make the key indexes of `layout` over the records table.
std::string index_sql(const Layout& layout);

// The statement that inserts one record of `layout`: ?1 its data, ?2 and on the ordered value of
// each key in key order.
std::string insert_sql(const Layout& layout);

// Reads the layout of the record file in `db` and checks that its tables have the format's
// columns. Gives ok with the layout, or not_record_file, io_error or locked with the reason in
// `problem`. The indexes are not looked at here (index_problems).
Status read_layout(sqlite3* db, Layout& layout, std::string& problem);

// What is wrong with the key indexes of the record file in `db` (missing, over the wrong
// column, unique where duplicates are allowed or the other way round); empty when nothing is.
std::vector<std::string> index_problems(sqlite3* db, const Layout& layout);

}  // namespace records::format
