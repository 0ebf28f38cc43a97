// create_filled_record_file: a record file made whole from many records, as if they had been
// inserted one by one, or nothing at all.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>

#include "platform/records/check.h"
#include "tests/platform/records/support.h"

namespace records_test {
namespace {

namespace fs = std::filesystem;

// Gives `records` one after the other, as a RecordSource does.
records::RecordSource records_from(const std::vector<Bytes>& records) {
  auto next = std::make_shared<std::size_t>(0);
  return [&records, next](std::span<uint8_t> record) {
    if (*next == records.size()) {
      return false;
    }
    EXPECT_EQ(record.size(), records[*next].size());
    std::copy(records[*next].begin(), records[*next].end(), record.begin());
    ++*next;
    return true;
  };
}

// Detail records whose key values come in no order at all: leading values repeating at random,
// serials (unique with them) shuffled. More than the cache budget holds, so that the file spills.
std::vector<Bytes> mixed_details() {
  std::mt19937 random(3);
  std::vector<uint32_t> serials(kInsertsPastTwoCommits);
  std::iota(serials.begin(), serials.end(), 1);
  std::shuffle(serials.begin(), serials.end(), random);
  std::vector<Bytes> records;
  for (uint32_t serial : serials) {
    const uint32_t leading = std::uniform_int_distribution<uint32_t>(1, 400)(random);
    records.push_back(make_record(498, leading, static_cast<uint8_t>(serial % 7), serial));
  }
  return records;
}

// The schema of the database at `path`, as SQLite keeps it (but where each part begins).
std::vector<std::string> schema_but_roots(const std::string& path) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db,
                               "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || "
                               "coalesce(sql, '') FROM sqlite_schema ORDER BY rowid",
                               -1, &statement, nullptr),
            SQLITE_OK);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

std::vector<std::string> entries_of(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FilledFileTest, HoldsTheRecordsAsInsertsWouldAndIsSound) {
  TempDir dir;
  const std::vector<Bytes> records = mixed_details();
  const std::string filled = (dir.path() / "filled" / "QREP.DBF").string();
  const std::string inserted = (dir.path() / "inserted" / "QREP.DBF").string();
  fs::create_directories(dir.path() / "filled");
  fs::create_directories(dir.path() / "inserted");
  ASSERT_EQ(records::create_filled_record_file(filled, detail_layout(), records_from(records)),
            records::Status::ok);
  write_record_file(inserted, detail_layout(), records);

  EXPECT_EQ(stored_records(filled), records);
  for (int key = 0; key < 3; ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    const std::vector<Bytes> ordered = records_in_key_order(filled, key);
    EXPECT_EQ(ordered.size(), records.size());
    EXPECT_EQ(ordered, records_in_key_order(inserted, key));
  }
  EXPECT_EQ(schema_but_roots(filled), schema_but_roots(inserted));
  const records::CheckReport check = records::check_record_file(filled);
  EXPECT_EQ(check.status, records::Status::ok);
  EXPECT_TRUE(check.faults.empty()) << check.faults.front();
  EXPECT_EQ(entries_of(dir.path() / "filled"),
            std::vector<std::string>{"QREP.DBF"});  // no temporary

  // It is an ordinary record file from then on: it takes inserts, which last.
  records::RecordFile::Opened opened = records::RecordFile::open(filled);
  ASSERT_EQ(opened.status, records::Status::ok);
  const Bytes more = make_record(498, 5, 1, kInsertsPastTwoCommits + 1);
  EXPECT_EQ(opened.file->insert(more), records::Status::ok);
  EXPECT_EQ(opened.file->close(), records::Status::ok);
  const std::vector<Bytes> after = stored_records(filled);
  ASSERT_EQ(after.size(), records.size() + 1);
  EXPECT_EQ(after.back(), more);
}

TEST(FilledFileTest, WithoutRecordsIsAnEmptyRecordFile) {
  TempDir dir;
  const std::string path = dir / "QHEAD.DBF";
  ASSERT_EQ(records::create_filled_record_file(path, header_layout(), records_from({})),
            records::Status::ok);
  EXPECT_TRUE(stored_records(path).empty());
  EXPECT_TRUE(records::check_record_file(path).faults.empty());
}

// Whatever keeps the file from being made, nothing is at its path afterwards but what was there,
// and nothing is left beside it.
TEST(FilledFileTest, MakesNothingWhenItCannotBeWhole) {
  TempDir dir;
  const Bytes one = make_record(112, 7, 1);
  const Bytes other = make_record(112, 8, 2);
  const Bytes again = make_record(112, 7, 3);  // the unique key 0 of `one` again
  const std::vector<Bytes> repeated = {one, other, again};
  const std::vector<Bytes> fine = {one, other};
  write_bytes(dir / "taken.DBF", "not to be replaced");
  records::Layout bad = header_layout();
  bad.keys.clear();
  struct Case {
    const char* name;
    std::string path;
    records::Layout layout;
    const std::vector<Bytes>& records;
    records::Status status;
  };
  const Case cases[] = {
      {"a unique value repeated", dir / "QHEAD.DBF", header_layout(), repeated,
       records::Status::duplicate_key},
      {"a file at the path", dir / "taken.DBF", header_layout(), fine,
       records::Status::file_exists},
      {"no such directory", (dir.path() / "none" / "QHEAD.DBF").string(), header_layout(), fine,
       records::Status::file_not_found},
      {"a layout without keys", dir / "QHEAD.DBF", bad, fine, records::Status::bad_layout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(records::create_filled_record_file(c.path, c.layout, records_from(c.records)),
              c.status);
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"taken.DBF"});
    EXPECT_EQ(file_bytes(dir / "taken.DBF"), "not to be replaced");
  }
}

}  // namespace
}  // namespace records_test
