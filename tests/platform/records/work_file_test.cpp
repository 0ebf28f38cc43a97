// Work files: record files in a directory named by set_work_directories are filled in one
// transaction that spills to the file and is never flushed; a process that dies while filling
// one leaves it valid, as it was when it was opened.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/records/check.h"
#include "platform/records/journal_vfs.h"
#include "platform/records/record_file.h"
#include "tests/platform/records/support.h"

namespace records_test {
namespace {

using records::kInsertsPerCommit;

Bytes work_detail(int serial, uint8_t tag) {
  return make_record(498, static_cast<uint32_t>(serial / 3), tag, static_cast<uint32_t>(serial));
}

// The child: names arguments[0] a work directory, opens the file at arguments[1], makes
// kInsertsPastTwoCommits inserts and is killed.
void killed_filling(const std::vector<std::string>& arguments) {
  records::set_work_directories({arguments.at(0)});
  Block block;
  if (block.open(arguments.at(1)) != 0) {
    std::_Exit(3);
  }
  for (int i = 0; i < kInsertsPastTwoCommits; ++i) {
    Bytes record = work_detail(100 + i, 2);
    if (block.call(record_insert, record) != 0) {
      std::_Exit(4);
    }
  }
  kill_this_process();
}
const ChildRegistration kKilledFilling("killed-filling", killed_filling);

class WorkFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(work);
    records::set_work_directories({work});
    path = work + "/QREP.DBF";
    for (int i = 0; i < 5; ++i) {
      at_open.push_back(work_detail(i, 1));
    }
    write_record_file(path, detail_layout(), at_open);
  }
  void TearDown() override { records::set_work_directories({}); }

  TempDir dir;
  const std::string work = dir / "TEMP";
  std::string path;
  std::vector<Bytes> at_open;
};

TEST_F(WorkFileTest, TakesMoreInsertsThanItsCacheHoldsAndKeepsThemAll) {
  Block block;
  ASSERT_EQ(block.open(path), 0);
  for (int i = 0; i < kInsertsPastTwoCommits; ++i) {
    Bytes record = work_detail(100 + i, 2);
    ASSERT_EQ(block.call(record_insert, record), 0) << i;
  }
  ASSERT_EQ(block.close(), 0);
  const std::vector<Bytes> stored = stored_records(path);
  ASSERT_EQ(stored.size(), at_open.size() + kInsertsPastTwoCommits);
  EXPECT_EQ(stored.back(), work_detail(100 + kInsertsPastTwoCommits - 1, 2));
  EXPECT_EQ(records::journal_vfs::journals_of(path), std::vector<std::string>{});
  const records::CheckReport report = records::check_record_file(path);
  EXPECT_EQ(report.faults, std::vector<std::string>{});
}

TEST_F(WorkFileTest, ProcessKilledWhileFillingItLeavesItAsOpened) {
  const std::string before = file_bytes(path);
  const ChildEnd end = run_in_child("killed-filling", {work, path});
  ASSERT_EQ(end.how, ChildEnd::killed) << end.status;
  // The changed pages went to the file before the end: only the journal makes it whole.
  EXPECT_NE(file_bytes(path), before);
  ASSERT_EQ(records::journal_vfs::journals_of(path).size(), 1u);

  EXPECT_EQ(stored_records(path), at_open);
  EXPECT_EQ(records::journal_vfs::journals_of(path), std::vector<std::string>{});
  const records::CheckReport report = records::check_record_file(path);
  EXPECT_EQ(report.status, records::Status::ok);
  EXPECT_EQ(report.faults, std::vector<std::string>{});
}

// A file beside the work directory, or in a directory below it, is an ordinary file: it commits
// every kInsertsPerCommit inserts.
TEST_F(WorkFileTest, OnlyFilesDirectlyInAWorkDirectoryAreWorkFiles) {
  std::filesystem::create_directory(work + "/BELOW");
  for (const std::string& other : {dir / "QREP.DBF", work + "/BELOW/QREP.DBF"}) {
    write_record_file(other, detail_layout(), {});
    Block block;
    ASSERT_EQ(block.open(other), 0);
    for (int i = 0; i < kInsertsPerCommit + 1; ++i) {
      Bytes record = work_detail(i, 3);
      ASSERT_EQ(block.call(record_insert, record), 0);
    }
    EXPECT_EQ(stored_records(other).size(), static_cast<std::size_t>(kInsertsPerCommit)) << other;
    ASSERT_EQ(block.close(), 0);
  }
}

}  // namespace
}  // namespace records_test
