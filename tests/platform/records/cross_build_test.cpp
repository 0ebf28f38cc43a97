// Record files move between the Linux and the Win32 build: a file one makes, the other reads and
// writes. files/ holds a record file made by each build (the same records, through the same
// calls: the body "write-sample" of this program, run as
//     build/tests/platform/records/records_platform_tests --child write-sample made_on_linux.dbf
//     scripts/wine build-win32/bin/records_platform_tests.exe --child write-sample
//     made_on_win32.dbf
// ), and this build reads both, writes into both, and lays out the same file itself. Not byte
// for byte: the unused space of a page holds whatever SQLite's page buffer held before (zeros
// from glibc, leftovers from msvcrt's heap), which no reader looks at.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/records/check.h"
#include "platform/records/record_file.h"
#include "tests/platform/records/support.h"

namespace records_test {
namespace {

constexpr int kSampleRecords = 25;
// The database header up to its "version-valid-for" number and SQLite version number (bytes 92
// to 99, which a newer SQLite of the same format writes otherwise): page size, format versions,
// change counter, page count, free list, schema cookie and format, encoding, user version and
// application id.
constexpr std::size_t kHeaderBytes = 92;

std::vector<Bytes> sample_records() {
  std::vector<Bytes> records;
  for (int i = 0; i < kSampleRecords; ++i) {
    records.push_back(
        make_record(498, static_cast<uint32_t>(i / 2), 5, static_cast<uint32_t>(1000 + i)));
  }
  return records;
}

// The sample: a detail file (three keys, one of two segments) of kSampleRecords records.
records::Status write_sample(const std::string& path) {
  records::Status status = records::create_record_file(path, detail_layout());
  if (status != records::Status::ok) {
    return status;
  }
  records::RecordFile::Opened opened = records::RecordFile::open(path);
  if (opened.status != records::Status::ok) {
    return opened.status;
  }
  for (const Bytes& record : sample_records()) {
    status = opened.file->insert(record);
    if (status != records::Status::ok) {
      return status;
    }
  }
  return opened.file->close();
}

void write_sample_and_exit(const std::vector<std::string>& arguments) {
  std::_Exit(write_sample(arguments.at(0)) == records::Status::ok ? 0 : 1);
}
const ChildRegistration kWriteSample("write-sample", write_sample_and_exit);

// The rows of the schema table of the database at `path`, read directly with SQLite.
std::vector<std::string> schema_of(const std::string& path) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || rootpage || ' ' || "
                       "coalesce(sql, '') FROM sqlite_schema ORDER BY rowid",
                       -1, &statement, nullptr);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

class MadeByABuildTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    made = (program_directory() / "record_files" / GetParam()).string();
    ASSERT_TRUE(std::filesystem::is_regular_file(made)) << made;
    path = dir / "QREP.DBF";
    std::filesystem::copy_file(made, path);
  }

  TempDir dir;
  std::string made;  // as the build made it
  std::string path;  // a copy of it to work on
};

TEST_P(MadeByABuildTest, IsReadAndWrittenByThisBuild) {
  const records::CheckReport report = records::check_record_file(path);
  EXPECT_EQ(report.status, records::Status::ok);
  EXPECT_EQ(report.faults, std::vector<std::string>{});
  {
    records::RecordFile::Opened opened = records::RecordFile::open(path);
    ASSERT_EQ(opened.status, records::Status::ok);
    EXPECT_EQ(opened.file->layout(), detail_layout());
    EXPECT_EQ(opened.file->close(), records::Status::ok);
  }
  EXPECT_EQ(stored_records(path), sample_records());

  // Along its keys, as the module reads it: the unique key of two segments, then key 0.
  Block block;
  ASSERT_EQ(block.open(path), 0);
  Bytes record(498);
  const Bytes wanted = sample_records()[7];
  std::array<uint8_t, 8> value{};
  std::memcpy(value.data(), wanted.data() + 8, 4);
  std::memcpy(value.data() + 4, wanted.data(), 4);
  EXPECT_EQ(block.call(record_get_equal, record, value.data(), 1), 0);
  EXPECT_EQ(record, wanted);
  ASSERT_EQ(block.call(record_get_last, record, nullptr, 0), 0);
  EXPECT_EQ(record, sample_records().back());

  // Written into by this build, and read again.
  std::vector<Bytes> expected = sample_records();
  for (uint32_t i = 0; i < 3; ++i) {
    Bytes more = make_record(498, 900 + i, 6, 2000 + i);
    ASSERT_EQ(block.call(record_insert, more), 0);
    expected.push_back(more);
  }
  Bytes duplicate = sample_records()[3];
  EXPECT_EQ(block.call(record_insert, duplicate), 5);
  ASSERT_EQ(block.close(), 0);
  EXPECT_EQ(stored_records(path), expected);
  EXPECT_EQ(records::check_record_file(path).faults, std::vector<std::string>{});
}

TEST_P(MadeByABuildTest, IsLaidOutAsThisBuildLaysOutTheSameRecords) {
  const std::string own = dir / "OWN.DBF";
  ASSERT_EQ(write_sample(own), records::Status::ok);
  const std::string theirs = file_bytes(made);
  const std::string ours = file_bytes(own);
  EXPECT_EQ(theirs.size(), ours.size());
  ASSERT_GE(theirs.size(), kHeaderBytes);
  ASSERT_GE(ours.size(), kHeaderBytes);
  EXPECT_TRUE(theirs.compare(0, kHeaderBytes, ours, 0, kHeaderBytes) == 0)
      << "the database headers differ";
  const std::vector<std::string> schema = schema_of(own);
  EXPECT_EQ(schema.size(), 8u);  // three tables of the format, its index, records and three keys
  EXPECT_EQ(schema_of(made), schema);
}

// "made_on_linux.dbf" is "Linux".
std::string build_name(const ::testing::TestParamInfo<const char*>& info) {
  const std::string name = info.param;
  return name.find("linux") != std::string::npos ? "Linux" : "Win32";
}

INSTANTIATE_TEST_SUITE_P(Builds, MadeByABuildTest,
                         ::testing::Values("made_on_linux.dbf", "made_on_win32.dbf"), build_name);

}  // namespace
}  // namespace records_test
