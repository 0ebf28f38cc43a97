// recover_record_file on records of every kind of content, read both ways: through the tables of
// a file that SQLite finds sound, and page by page by SQLite's recovery when one of the file's
// index pages is garbage (every record still readable). Either way the new file holds exactly
// the records, byte for byte, in stored order.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <numeric>
#include <optional>

#include "platform/records/recover.h"
#include "tests/platform/records/support.h"

namespace records_test {
namespace {

using records::Recovery;
using records::Status;

constexpr std::size_t kPage = 4096;

// The first page of the table or index `name`, overwritten with bytes that are no page; gives
// what the page held.
std::string damage_root_page(const std::string& path, const char* name) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* root = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?1", -1, &root,
                               nullptr),
            SQLITE_OK);
  sqlite3_bind_text(root, 1, name, -1, SQLITE_STATIC);
  EXPECT_EQ(sqlite3_step(root), SQLITE_ROW);
  const int page = sqlite3_column_int(root, 0);
  sqlite3_finalize(root);
  sqlite3_close(db);
  std::string bytes = file_bytes(path);
  const std::size_t at = static_cast<std::size_t>(page - 1) * kPage;
  if (page < 2 || at + kPage > bytes.size()) {
    ADD_FAILURE() << "no page " << page << " for " << name;
    return {};
  }
  const std::string was = bytes.substr(at, kPage);
  for (std::size_t i = 0; i < kPage; ++i) {
    bytes[at + i] = static_cast<char>(0xA5 ^ (i * 7));
  }
  write_bytes(path, bytes);
  return was;
}

void damage_first_index_page(const std::string& path) {
  damage_root_page(path, "records_key0");
}

// The bytes as an SQL blob literal, for the records written by hand.
std::string blob_literal(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string literal = "x'";
  for (const uint8_t byte : bytes) {
    literal += kDigits[byte >> 4];
    literal += kDigits[byte & 15];
  }
  return literal + "'";
}

// The names in `dir`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

enum class Read { through_tables, page_by_page };

std::string name_of(Read read) {
  return read == Read::through_tables ? "Sound" : "IndexPageDamaged";
}

struct Content {
  const char* name;
  uint16_t record_length;
  std::vector<Bytes> (*records)(uint16_t length);
};
void PrintTo(const Content& content, std::ostream* out) {
  *out << content.name;
}
void PrintTo(Read read, std::ostream* out) {
  *out << name_of(read);
}

// Records whose bytes run through every value, each starting from another one.
std::vector<Bytes> every_byte_value(uint16_t length) {
  std::vector<Bytes> records;
  for (uint32_t first = 0; first < 256; first += 5) {
    Bytes record(length);
    for (std::size_t i = 0; i < record.size(); ++i) {
      record[i] = static_cast<uint8_t>(first + i);
    }
    // Key 1's segment (bytes 8..11) unique per record.
    record[8] = static_cast<uint8_t>(first);
    record[9] = record[10] = record[11] = 0;
    records.push_back(record);
  }
  return records;
}

// All NUL bytes, all 0xFF bytes, and NUL bytes around one that is not.
std::vector<Bytes> nul_and_full_bytes(uint16_t length) {
  Bytes nul(length, 0);
  Bytes full(length, 0xFF);
  Bytes lone(length, 0);
  lone[length - 1] = 1;
  lone[8] = 2;
  return {nul, full, lone};
}

// Records of the pattern make_record draws, many pages of them, as the module's files hold.
std::vector<Bytes> many(uint16_t length) {
  std::vector<Bytes> records;
  for (uint32_t serial = 1; serial <= 3000; ++serial) {
    records.push_back(make_record(length, serial % 97, static_cast<uint8_t>(serial), serial));
  }
  return records;
}

// The largest record there is: each one runs over a chain of pages of its own.
std::vector<Bytes> largest(uint16_t length) {
  std::vector<Bytes> records;
  for (uint32_t serial = 1; serial <= 5; ++serial) {
    records.push_back(make_record(length, serial, static_cast<uint8_t>(serial * 51), serial));
  }
  return records;
}

class RecoverContentTest : public ::testing::TestWithParam<std::tuple<Content, Read>> {
 protected:
  TempDir dir;
};

TEST_P(RecoverContentTest, TheNewFileHoldsExactlyTheRecords) {
  const auto& [content, read] = GetParam();
  const records::Layout layout =
      layout_of(content.record_length, {"0:4:uint:dup", "8:4:uint", "4:4:string:dup"});
  const std::vector<Bytes> records = content.records(content.record_length);
  const std::string path = dir / "QREP.DBF";
  write_record_file(path, layout, records);
  if (read == Read::page_by_page) {
    damage_first_index_page(path);
  }
  const std::string before = file_bytes(path);

  const std::string out = dir / "QREP.NEW";
  const Recovery recovery = records::recover_record_file(path, out, std::nullopt);
  ASSERT_EQ(recovery.status, Status::ok) << recovery.problem;
  EXPECT_EQ(recovery.layout, layout);
  EXPECT_FALSE(recovery.layout_from_template);
  EXPECT_EQ(recovery.recovered, records.size());
  EXPECT_EQ(recovery.lost, 0u);
  EXPECT_TRUE(recovery.left_out.empty());
  EXPECT_EQ(stored_records(out), records);
  EXPECT_EQ(file_bytes(path), before) << "the file recovered from was changed";
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"QREP.DBF", "QREP.NEW"}))
      << "the recovery left a file beside the new one";

  // Read through each key, the new file's indexes hold every record.
  records::RecordFile::Opened opened = records::RecordFile::open(out);
  ASSERT_EQ(opened.status, Status::ok);
  for (int key = 0; key < 3; ++key) {
    Bytes record(content.record_length);
    std::size_t count = 0;
    for (Status status = opened.file->get_first(key, record); status == Status::ok;
         status = opened.file->get_next(key, record)) {
      ++count;
    }
    EXPECT_EQ(count, records.size()) << "key " << key;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Contents, RecoverContentTest,
    ::testing::Combine(::testing::Values(Content{"EveryByteValue", 498, every_byte_value},
                                         Content{"NulAndFullBytes", 498, nul_and_full_bytes},
                                         Content{"ShortestWithKeys", 12, every_byte_value},
                                         Content{"ManyPages", 498, many},
                                         Content{"Largest", 65535, largest}),
                       ::testing::Values(Read::through_tables, Read::page_by_page)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + name_of(std::get<1>(info.param));
    });

// When the records table's first page, which leads to all the others, is garbage, no page of the
// table can be reached through the file any more, yet every record is still on its own page:
// the recovery finds each of them among the pages that no tree leads to.
TEST(RecoverOrphanedPagesTest, EveryRecordBelowADamagedPageIsFound) {
  TempDir dir;
  const std::vector<Bytes> records = many(498);
  const std::string path = dir / "QREP.DBF";
  write_record_file(path, detail_layout(), records);
  const std::string was = damage_root_page(path, "records");
  ASSERT_EQ(was.size(), kPage);
  ASSERT_EQ(was[0], '\x05') << "the records table's first page holds records itself";

  const std::string out = dir / "QREP.NEW";
  const Recovery recovery = records::recover_record_file(path, out, std::nullopt);
  ASSERT_EQ(recovery.status, Status::ok) << recovery.problem;
  EXPECT_EQ(recovery.recovered, records.size());
  EXPECT_EQ(recovery.lost, 0u);
  EXPECT_EQ(stored_records(out), records);
}

class RecoverDuplicatesTest : public ::testing::TestWithParam<Read> {
 protected:
  TempDir dir;
};

// By hand, past the record manager: the unique index gone, then records whose value of the
// unique key an earlier one holds. The first of each value is kept; the others are left out and
// named by their stored positions, and a record after them is kept again.
TEST_P(RecoverDuplicatesTest, TheFirstOfEachUniqueValueIsKept) {
  const records::Layout layout = detail_layout();
  std::vector<Bytes> records;
  for (uint32_t serial = 1; serial <= 40; ++serial) {
    records.push_back(make_record(498, serial % 7, 0, serial));
  }
  const std::string path = dir / "QREP.DBF";
  write_record_file(path, layout, records);
  // Key 1 (bytes 8..11, then the leading four) in its ordered form: big-endian.
  const auto ordered_key1 = [](const Bytes& record) {
    Bytes value;
    for (const int at : {11, 10, 9, 8, 3, 2, 1, 0}) {
      value.push_back(record[at]);
    }
    return value;
  };
  std::string sql = "DROP INDEX records_key1;";
  for (const std::size_t copy_of : {2u, 2u, 17u}) {
    const Bytes& record = records[copy_of - 1];
    sql += "INSERT INTO records (data, k0, k1, k2) SELECT " + blob_literal(record) + ", k0, " +
           blob_literal(ordered_key1(record)) +
           ", k2 FROM records WHERE seq = " + std::to_string(copy_of) + ";";
  }
  // A record after them is kept again, whatever its stored key values say: the new file's are
  // worked out from its bytes.
  const Bytes after = make_record(498, 5, 0, 41);
  sql += "INSERT INTO records (data, k0, k1, k2) VALUES (" + blob_literal(after) +
         ", x'00', x'00', x'00');";
  run_sql(path, sql + "CREATE INDEX records_key1 ON records (k1);");
  if (GetParam() == Read::page_by_page) {
    damage_first_index_page(path);
  }

  const std::string out = dir / "QREP.NEW";
  const Recovery recovery = records::recover_record_file(path, out, std::nullopt);
  ASSERT_EQ(recovery.status, Status::ok) << recovery.problem;
  EXPECT_EQ(recovery.left_out, (std::vector<int64_t>{41, 42, 43}));
  EXPECT_EQ(recovery.recovered, 41u);
  EXPECT_EQ(recovery.lost, 0u);
  std::vector<Bytes> expected = records;
  expected.push_back(after);
  EXPECT_EQ(stored_records(out), expected);
}

INSTANTIATE_TEST_SUITE_P(Reads, RecoverDuplicatesTest,
                         ::testing::Values(Read::through_tables, Read::page_by_page),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace records_test
