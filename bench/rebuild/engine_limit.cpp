// The engine's limit for a rebuild: the work of `qfix rebuild` done directly with SQLite at its
// default settings, as fast as SQLite itself allows, to measure the rebuild against.
//
//   engine_limit HEADERS DETAILS TEMPLATE_HEADERS TEMPLATE_DETAILS WORK_DIR
//
// Copies the two empty templates into WORK_DIR, fills the copies in one transaction each with
// prepared statements (every header record in stored order, and after each its detail records
// through the index of key 0, in stored order among themselves), then copies the two rebuilt
// files over HEADERS and DETAILS with cp(1). The rebuilt files hold the same records in the
// same order, with the same key columns, as those of the rebuild. Prints the records written.
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void fail(const std::string& what, sqlite3* db = nullptr) {
  std::fprintf(stderr, "engine_limit: %s%s%s\n", what.c_str(), db != nullptr ? ": " : "",
               db != nullptr ? sqlite3_errmsg(db) : "");
  std::exit(2);
}

sqlite3* open(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    fail("cannot open " + path, db);
  }
  return db;
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    fail("cannot prepare " + sql, db);
  }
  return statement;
}

void execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(sql, db);
  }
}

// Number of key columns (k0, k1, ...) of the records table.
int key_count(sqlite3* db) {
  sqlite3_stmt* columns = prepare(db, "SELECT * FROM records LIMIT 0");
  const int count = sqlite3_column_count(columns) - 2;
  sqlite3_finalize(columns);
  return count;
}

std::string key_columns(int keys) {
  std::string columns;
  for (int k = 0; k < keys; ++k) {
    columns += ", k" + std::to_string(k);
  }
  return columns;
}

// The insert of one file's records, binding a row's data and key columns as they were read.
struct Copier {
  sqlite3* db;
  sqlite3_stmt* insert;
  int keys;

  Copier(sqlite3* target, int key_columns_count) : db(target), keys(key_columns_count) {
    std::string values = "?1";
    for (int k = 0; k < keys; ++k) {
      values += ", ?" + std::to_string(k + 2);
    }
    insert =
        prepare(db, "INSERT INTO records (data" + key_columns(keys) + ") VALUES (" + values + ")");
  }

  // `row` holds data and the key columns from column 0 on.
  void copy(sqlite3_stmt* row) {
    for (int c = 0; c <= keys; ++c) {
      sqlite3_bind_blob(insert, c + 1, sqlite3_column_blob(row, c), sqlite3_column_bytes(row, c),
                        SQLITE_STATIC);
    }
    if (sqlite3_step(insert) != SQLITE_DONE) {
      fail("insert", db);
    }
    sqlite3_reset(insert);
  }
};

void run_cp(const std::string& from, const std::string& to) {
  std::vector<std::string> words = {"cp", from, to};
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  int status = 0;
  if (posix_spawnp(&child, "cp", nullptr, nullptr, argv.data(), environ) != 0 ||
      waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("cp " + from + " " + to);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(
        stderr, "usage: engine_limit HEADERS DETAILS TEMPLATE_HEADERS TEMPLATE_DETAILS WORK_DIR\n");
    return 2;
  }
  const std::string live_headers = argv[1];
  const std::string live_details = argv[2];
  const std::filesystem::path work = argv[5];
  const std::string new_headers = (work / "QHEAD.DBF").string();
  const std::string new_details = (work / "QREP.DBF").string();
  std::filesystem::create_directories(work);
  for (const auto& [from, to] : {std::pair{std::string(argv[3]), new_headers},
                                 std::pair{std::string(argv[4]), new_details}}) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  }

  sqlite3* old_headers = open(live_headers);
  sqlite3* old_details = open(live_details);
  sqlite3* headers = open(new_headers);
  sqlite3* details = open(new_details);
  const int header_keys = key_count(old_headers);
  const int detail_keys = key_count(old_details);
  sqlite3_stmt* walk =
      prepare(old_headers, "SELECT data" + key_columns(header_keys) + " FROM records ORDER BY seq");
  // The details of one header: key 0 holds the leading value, ordered as key 0 orders it, which
  // is the header's own key 0.
  sqlite3_stmt* of_header =
      prepare(old_details, "SELECT data" + key_columns(detail_keys) +
                               " FROM records WHERE k0 = ?1 ORDER BY k0, seq");
  Copier header_copier(headers, header_keys);
  Copier detail_copier(details, detail_keys);

  execute(old_headers, "BEGIN");
  execute(old_details, "BEGIN");
  execute(headers, "BEGIN");
  execute(details, "BEGIN");
  long long written = 0;
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(walk)) == SQLITE_ROW) {
    header_copier.copy(walk);
    ++written;
    sqlite3_bind_blob(of_header, 1, sqlite3_column_blob(walk, 1), sqlite3_column_bytes(walk, 1),
                      SQLITE_STATIC);
    int detail = SQLITE_ROW;
    while ((detail = sqlite3_step(of_header)) == SQLITE_ROW) {
      detail_copier.copy(of_header);
      ++written;
    }
    if (detail != SQLITE_DONE) {
      fail("reading " + live_details, old_details);
    }
    sqlite3_reset(of_header);
  }
  if (result != SQLITE_DONE) {
    fail("reading " + live_headers, old_headers);
  }
  execute(headers, "COMMIT");
  execute(details, "COMMIT");
  execute(old_headers, "COMMIT");
  execute(old_details, "COMMIT");
  for (sqlite3_stmt* statement : {walk, of_header, header_copier.insert, detail_copier.insert}) {
    sqlite3_finalize(statement);
  }
  for (sqlite3* db : {old_headers, old_details, headers, details}) {
    sqlite3_close(db);
  }

  run_cp(new_headers, live_headers);
  run_cp(new_details, live_details);
  std::printf("%lld\n", written);
  return 0;
}
