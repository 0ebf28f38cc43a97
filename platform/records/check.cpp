#include "platform/records/check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/records/format.h"

namespace records {

namespace {

constexpr int kFaultsOfOneKind = 100;
constexpr int kSqliteMessages = 1000;

// Collects the faults of one kind, listing the first kFaultsOfOneKind.
class FaultList {
 public:
  FaultList(std::vector<std::string>& faults, std::string kind)
      : faults_(faults), kind_(std::move(kind)) {}
  ~FaultList() {
    if (count_ > kFaultsOfOneKind) {
      faults_.push_back(std::to_string(count_ - kFaultsOfOneKind) + " more " + kind_);
    }
  }
  FaultList(const FaultList&) = delete;
  FaultList& operator=(const FaultList&) = delete;

  void add(std::string fault) {
    if (++count_ <= kFaultsOfOneKind) {
      faults_.push_back(std::move(fault));
    }
  }

 private:
  std::vector<std::string>& faults_;
  std::string kind_;
  int count_ = 0;
};

std::string error_of(sqlite3* db) {
  return sqlite3_errmsg(db);
}

void check_records(sqlite3* db, const Layout& layout, std::vector<std::string>& faults) {
  std::string sql = "SELECT seq, data";
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    sql += ", " + format::key_column(k);
  }
  // Straight through the table, so that a damaged index cannot hide a record.
  sql += " FROM records NOT INDEXED ORDER BY seq";
  const format::Statement records = format::prepare(db, sql);
  if (!records) {
    faults.push_back("the records cannot be read: " + error_of(db));
    return;
  }
  FaultList lengths(faults, "records of the wrong length");
  FaultList values(faults, "stored key values that do not match their records");
  std::vector<uint8_t> expected;
  int64_t last = 0;  // the stored position of the last record read
  for (;;) {
    const int result = sqlite3_step(records.get());
    if (result == SQLITE_DONE) {
      return;
    }
    if (result != SQLITE_ROW) {
      faults.push_back(
          "reading the records in stored order failed " +
          (last > 0 ? "after record " + std::to_string(last) : std::string("at once")) + ": " +
          error_of(db));
      return;
    }
    last = sqlite3_column_int64(records.get(), 0);
    const auto name = [last] { return "record " + std::to_string(last); };
    const int bytes = sqlite3_column_bytes(records.get(), 1);
    if (sqlite3_column_type(records.get(), 1) != SQLITE_BLOB || bytes != layout.record_length) {
      lengths.add(name() + ": " + std::to_string(bytes) + " bytes, not " +
                  std::to_string(layout.record_length));
      continue;
    }
    const std::span<const uint8_t> data(
        static_cast<const uint8_t*>(sqlite3_column_blob(records.get(), 1)), layout.record_length);
    for (std::size_t k = 0; k < layout.keys.size(); ++k) {
      const int column = static_cast<int>(k + 2);
      expected.resize(key_length(layout.keys[k]));
      ordered_value_of_record(layout.keys[k], data, expected);
      const bool same =
          sqlite3_column_type(records.get(), column) == SQLITE_BLOB &&
          sqlite3_column_bytes(records.get(), column) == static_cast<int>(expected.size()) &&
          std::memcmp(sqlite3_column_blob(records.get(), column), expected.data(),
                      expected.size()) == 0;
      if (!same) {
        values.add(name() + ": its stored value of key " + std::to_string(k) +
                   " does not match its bytes");
      }
    }
  }
}

void check_unique_keys(sqlite3* db, const Layout& layout, std::vector<std::string>& faults) {
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    if (layout.keys[k].duplicates) {
      continue;
    }
    const std::string column = format::key_column(k);
    const format::Statement duplicates = format::prepare(
        db, "SELECT hex(" + column + "), count(*) FROM records NOT INDEXED GROUP BY " + column +
                " HAVING count(*) > 1");
    if (!duplicates) {
      faults.push_back("key " + std::to_string(k) + " cannot be checked: " + error_of(db));
      continue;
    }
    FaultList list(faults, "duplicate values of key " + std::to_string(k));
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(duplicates.get())) == SQLITE_ROW) {
      const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(duplicates.get(), 0));
      list.add("key " + std::to_string(k) + " is unique, but " +
               std::to_string(sqlite3_column_int64(duplicates.get(), 1)) +
               " records hold its value x'" + (value != nullptr ? value : "") + "'");
    }
    if (result != SQLITE_DONE) {
      faults.push_back("checking key " + std::to_string(k) + " failed: " + error_of(db));
    }
  }
}

// A second connection to the record file at `path`, in a read transaction that sees what the
// transaction begun in `db` sees; null when there can be none. In a file with a rollback journal
// both hold the shared lock from their first reads on, and no commit can come between while
// `db` holds it; with a write-ahead log one could, and there is no second connection.
format::Db reader_beside(sqlite3* db, const std::string& path) {
  format::Db none;
  const format::Statement mode = format::prepare(db, "PRAGMA journal_mode");
  if (!mode || sqlite3_step(mode.get()) != SQLITE_ROW) {
    return none;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0));
  if (text == nullptr || std::string_view(text) == "wal") {
    return none;
  }
  format::Db beside;
  if (format::open_database(path, beside, format::Access::read_only) != SQLITE_OK) {
    return none;
  }
  sqlite3_busy_timeout(beside.get(), 2000);
  if (format::execute(beside.get(), "BEGIN") != SQLITE_OK ||
      format::execute(beside.get(), "SELECT count(*) FROM sqlite_schema") != SQLITE_OK) {
    return none;
  }
  return beside;
}

}  // namespace

CheckReport check_record_file(std::string_view path_view) {
  const std::string path(path_view);
  CheckReport report;
  struct stat info {};
  if (path.empty()) {
    report.status = Status::file_not_found;
    return report;
  }
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      report.status = Status::file_not_found;
    } else {
      report.faults.push_back(std::string("cannot be read: ") + std::strerror(errno));
    }
    return report;
  }
  if (!S_ISREG(info.st_mode)) {
    report.faults.push_back("not a regular file");
    return report;
  }
  format::Db db;
  if (format::open_database(path, db) != SQLITE_OK) {
    report.faults.push_back("cannot be opened: " + error_of(db.get()));
    return report;
  }
  sqlite3_busy_timeout(db.get(), 2000);
  Layout layout;
  std::string problem;
  const Status status = format::read_layout(db.get(), layout, problem);
  if (status == Status::locked) {
    report.status = status;
    return report;
  }
  if (status != Status::ok) {
    report.faults.push_back(std::string(status_text(status)) + ": " + problem);
    std::optional<std::vector<std::string>> messages;
    report.damage = find_damaged_pages(db.get(), path, std::nullopt, messages);
    if (messages) {
      report.sqlite_messages = std::move(*messages);
    }
    return report;
  }
  const std::vector<std::string> index_faults = format::index_problems(db.get(), layout);
  report.faults = index_faults;
  // One read transaction: every part of the check sees the same file.
  format::execute(db.get(), "BEGIN");
  format::execute(db.get(), "SELECT count(*) FROM sqlite_schema");  // takes the shared lock
  // The records are read beside SQLite's check, on a connection of their own, when it can see
  // the same file.
  std::vector<std::string> record_faults;
  format::Db beside = reader_beside(db.get(), path);
  std::string failure;
  if (beside) {
    std::thread reader([&] { check_records(beside.get(), layout, record_faults); });
    const struct Join {
      std::thread& thread;
      ~Join() { thread.join(); }
    } join{reader};
    report.sqlite_messages = integrity_messages(db.get(), kSqliteMessages, failure);
  } else {
    report.sqlite_messages = integrity_messages(db.get(), kSqliteMessages, failure);
    check_records(db.get(), layout, record_faults);
  }
  // SQLite ends its check of a damaged tree with the error the damage gives, which says no more
  // than the messages before it.
  if (!failure.empty() && report.sqlite_messages.empty()) {
    report.faults.push_back("SQLite's integrity check failed: " + failure);
  }
  report.faults.insert(report.faults.end(), std::make_move_iterator(record_faults.begin()),
                       std::make_move_iterator(record_faults.end()));
  // A sound integrity check has found every record in each unique index, and no value twice in
  // one: the search for duplicates is needed only where it has not, and it is the one part of
  // the check that sorts.
  if (!failure.empty() || !report.sqlite_messages.empty() || !index_faults.empty()) {
    check_unique_keys(db.get(), layout, report.faults);
  }
  if (!report.sound()) {
    std::optional<std::vector<std::string>> messages(report.sqlite_messages);
    report.damage = find_damaged_pages(db.get(), path, layout, messages);
  }
  format::execute(db.get(), "ROLLBACK");
  return report;
}

ReadableParts readable_parts(std::string_view path_view) {
  const std::string path(path_view);
  ReadableParts parts;
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) {
    parts.status = Status::file_not_found;
    return parts;
  }
  format::Db db;
  if (!S_ISREG(info.st_mode) ||
      format::open_database(path, db, format::Access::read_only) != SQLITE_OK) {
    parts.layout_problem = parts.records_problem = "not a record file";
    return parts;
  }
  sqlite3_busy_timeout(db.get(), 2000);
  // A file cut short reads as far as it goes (SQLite refuses it otherwise); nothing is written.
  format::execute(db.get(), "PRAGMA writable_schema = ON");
  Layout layout;
  const Status status = format::read_layout(db.get(), layout, parts.layout_problem);
  if (status == Status::locked) {
    parts.status = status;
    return parts;
  }
  format::execute(db.get(), "BEGIN");
  if (status == Status::ok) {
    parts.layout = layout;
    parts.record_length = layout.record_length;
  } else if (const format::Statement length =
                 format::prepare(db.get(), "SELECT record_length FROM record_file");
             length && sqlite3_step(length.get()) == SQLITE_ROW) {
    const int64_t value = sqlite3_column_int64(length.get(), 0);
    if (value >= 1 && value <= 0xFFFF) {
      parts.record_length = static_cast<uint16_t>(value);
    }
  }
  // Straight through the table, so that a damaged index stops nothing.
  const format::Statement records = format::prepare(db.get(), "SELECT 1 FROM records NOT INDEXED");
  if (!records) {
    parts.records_problem = error_of(db.get());
  } else {
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(records.get())) == SQLITE_ROW) {
      ++parts.records_read;
    }
    parts.all_records_read = result == SQLITE_DONE;
    if (!parts.all_records_read) {
      parts.records_problem = error_of(db.get());
    }
  }
  format::execute(db.get(), "ROLLBACK");
  return parts;
}

}  // namespace records
