// What survives a process that does not close its files, and what a damaged file gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/hostcore.h"
#include "platform/records/check.h"
#include "platform/records/record_file.h"
#include "tests/platform/records/support.h"

namespace records_test {
namespace {

using records::kInsertsPerCommit;

// How the child process that inserts ends, without closing its file.
enum class End { exit_call, immediate_exit, abort_signal };
void PrintTo(End end, std::ostream* out) {
  *out << static_cast<int>(end);
}

// The child: opens the file at arguments[0], makes kInsertsPastTwoCommits inserts and ends as
// arguments[1] (the number of an End) says, without closing the file.
void ends_unclosed(const std::vector<std::string>& arguments) {
  Block block;
  int failed = block.open(arguments.at(0)) != 0;
  for (int i = 0; i < kInsertsPastTwoCommits && failed == 0; ++i) {
    Bytes record = make_record(498, static_cast<uint32_t>(i / 3), 0, static_cast<uint32_t>(i));
    failed = block.call(record_insert, record) != 0;
  }
  if (failed != 0) {
    std::_Exit(3);
  }
  switch (static_cast<End>(std::stoi(arguments.at(1)))) {
    case End::exit_call:
      std::exit(0);  // static destructors run, the file is still not closed
    case End::immediate_exit:
      std::_Exit(0);
    case End::abort_signal:
      std::abort();
  }
}
const ChildRegistration kEndsUnclosed("ends-unclosed", ends_unclosed);

class UnclosedFileTest : public ::testing::TestWithParam<End> {
 protected:
  TempDir dir;
};

TEST_P(UnclosedFileTest, KeepsEveryCommittedInsertAndStaysAValidFile) {
  const std::string path = dir / "QREP.DBF";
  write_record_file(path, detail_layout(), {});

  const ChildEnd end =
      run_in_child("ends-unclosed", {path, std::to_string(static_cast<int>(GetParam()))});
  if (GetParam() == End::abort_signal) {
    ASSERT_EQ(end.how, ChildEnd::aborted) << end.status;
  } else {
    ASSERT_EQ(end.how, ChildEnd::exited);
    ASSERT_EQ(end.status, 0);
  }

  // The module copies closed files byte for byte, without what SQLite may keep beside them:
  // the file alone must hold every commit.
  const std::string copy = dir / "COPY.DBF";
  std::filesystem::copy_file(path, copy);
  for (const std::string& file : {path, copy}) {
    const std::vector<Bytes> kept = stored_records(file);
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(2 * kInsertsPerCommit)) << file;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      ASSERT_EQ(kept[i],
                make_record(498, static_cast<uint32_t>(i / 3), 0, static_cast<uint32_t>(i)))
          << file << " record " << i;
    }
    const records::CheckReport report = records::check_record_file(file);
    EXPECT_EQ(report.status, records::Status::ok);
    EXPECT_EQ(report.faults, std::vector<std::string>{}) << file;
  }
  // And it goes on taking inserts.
  Block block;
  ASSERT_EQ(block.open(path), 0);
  Bytes record = make_record(498, 1, 1, static_cast<uint32_t>(kInsertsPastTwoCommits));
  EXPECT_EQ(block.call(record_insert, record), 0);
  EXPECT_EQ(block.close(), 0);
  EXPECT_EQ(stored_records(path).size(), static_cast<std::size_t>(2 * kInsertsPerCommit + 1));
}

std::string end_name(const ::testing::TestParamInfo<End>& info) {
  switch (info.param) {
    case End::exit_call:
      return "Exit";
    case End::immediate_exit:
      return "ImmediateExit";
    case End::abort_signal:
      return "Abort";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Ends, UnclosedFileTest,
                         ::testing::Values(End::exit_call, End::immediate_exit, End::abort_signal),
                         end_name);

TEST(TransactionTest, InsertsAreReadableAtOnceAndDurableAtClose) {
  TempDir dir;
  const std::string path = dir / "QHEAD.DBF";
  write_record_file(path, header_layout(), {});
  Block block;
  ASSERT_EQ(block.open(path), 0);
  std::vector<Bytes> inserted;
  for (uint32_t leading = 1; leading <= 3; ++leading) {
    inserted.push_back(make_record(112, leading));
    ASSERT_EQ(block.call(record_insert, inserted.back()), 0);
  }
  Bytes record(112);
  ASSERT_EQ(block.call(record_get_last, record), 0);
  EXPECT_EQ(record, inserted.back());
  // Another connection sees only what was committed: nothing yet.
  {
    records::RecordFile::Opened other = records::RecordFile::open(path);
    ASSERT_EQ(other.status, records::Status::ok);
    uint64_t count = 99;
    EXPECT_EQ(other.file->count(count), records::Status::ok);
    EXPECT_EQ(count, 0u);
  }
  ASSERT_EQ(block.close(), 0);
  EXPECT_EQ(stored_records(path), inserted);
}

TEST(TransactionTest, InsertWhileAnotherConnectionWritesTheFileGivesLocked) {
  TempDir dir;
  const std::string path = dir / "QHEAD.DBF";
  write_record_file(path, header_layout(), {});
  Block writer, other;
  ASSERT_EQ(writer.open(path), 0);
  Bytes first = make_record(112, 1);
  ASSERT_EQ(writer.call(record_insert, first), 0);  // holds the file's write lock until it commits
  ASSERT_EQ(other.open(path), 0);
  Bytes second = make_record(112, 2);
  EXPECT_EQ(other.call(record_insert, second), 85);
  EXPECT_EQ(other.close(), 0);
  EXPECT_EQ(writer.close(), 0);
  EXPECT_EQ(stored_records(path), std::vector<Bytes>{first});
}

// A detail file of `count` records that span many pages, each record marked with its serial.
class DamagedFileTest : public ::testing::Test {
 protected:
  static constexpr int kRecords = 2000;
  static constexpr int kDamaged = 1000;  // the record whose page is destroyed
  static constexpr std::size_t kPage = 4096;

  void SetUp() override {
    path = dir / "QREP.DBF";
    std::vector<Bytes> records;
    for (int i = 0; i < kRecords; ++i) {
      Bytes record = make_record(498, static_cast<uint32_t>(i / 4), 0, static_cast<uint32_t>(i));
      std::memcpy(record.data() + 100, "SERIAL", 6);
      std::memcpy(record.data() + 106, &i, 4);
      records.push_back(record);
    }
    write_record_file(path, detail_layout(), records);
    damage_page_of(kDamaged);
  }

  // Overwrites the whole page that holds record `serial` with bytes SQLite cannot read as a
  // page.
  void damage_page_of(int serial) {
    std::string bytes = file_bytes(path);
    std::string marker = "SERIAL";
    marker.append(reinterpret_cast<const char*>(&serial), 4);
    const std::size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(marker, at + 1), std::string::npos);
    const std::size_t page = at / kPage;
    ASSERT_GT(page, 0u);
    bytes.replace(page * kPage, kPage, kPage, '\x5A');
    write_bytes(path, bytes);
  }

  // Reads with `first` then `next` until a non-zero status; gives it and the records read.
  std::pair<int32_t, int> walk(int32_t first, int32_t next) {
    Bytes record(498);
    int read = 0;
    int32_t status = block.call(first, record);
    while (status == 0 && read <= kRecords) {
      ++read;
      status = block.call(next, record);
    }
    return {status, read};
  }

  TempDir dir;
  std::string path;
  Block block;
};

TEST_F(DamagedFileTest, OpensButTheReadThatMeetsTheDamageGivesTwo) {
  ASSERT_EQ(block.open(path), 0);
  for (auto [first, next] : {std::pair{record_step_first, record_step_next},
                             std::pair{record_get_first, record_get_next}}) {
    const auto [status, read] = walk(first, next);
    EXPECT_EQ(status, 2) << "operation " << first;
    EXPECT_GT(read, 0);
    EXPECT_LE(read, kDamaged);
    // The damage stays: reading on never passes for the end of the file.
    Bytes record(498);
    const int32_t again = block.call(next, record);
    EXPECT_NE(again, 0);
    EXPECT_NE(again, 9);
  }
  EXPECT_EQ(block.close(), 0);
}

TEST_F(DamagedFileTest, GetEqualOfARecordOnTheDamagedPageGivesTwo) {
  ASSERT_EQ(block.open(path), 0);
  Bytes record(498);
  std::array<uint8_t, 112> header{};
  const uint32_t leading = kDamaged / 4;
  std::memcpy(header.data(), &leading, 4);
  EXPECT_EQ(block.call(record_get_equal, record, header.data()), 2);
  const uint32_t healthy = 0;  // the first records are on a page of their own
  std::memcpy(header.data(), &healthy, 4);
  EXPECT_EQ(block.call(record_get_equal, record, header.data()), 0);
  EXPECT_EQ(block.close(), 0);
}

TEST_F(DamagedFileTest, CheckReportsTheDamage) {
  const records::CheckReport report = records::check_record_file(path);
  EXPECT_EQ(report.status, records::Status::ok);
  EXPECT_FALSE(report.faults.empty());
}

}  // namespace
}  // namespace records_test
