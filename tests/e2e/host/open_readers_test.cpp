// The live files replaced while other processes hold them open: a reader that shares deletion
// (the record manager's, on every platform) goes on reading the old records and never keeps a
// replacement from finishing; on Windows, where a handle that does not share deletion keeps a
// file from being renamed, such a handle keeps the run out before anything changes, and a
// replacement whose process died between its two renames is finished by the next claim.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "platform/records/record_file.h"
#include "tests/e2e/host/host_tree.h"

using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

uint64_t records_in(records::RecordFile& file) {
  uint64_t count = 0;
  EXPECT_EQ(file.count(count), records::Status::ok);
  return count;
}

class OpenReadersTest : public HostTreeTest {
 protected:
  void SetUp() override { make_tree(); }
};

// Each command replaces both live files while a reader holds each open: it completes, and the
// readers still read the records they had.
TEST_F(OpenReadersTest, AReaderGoesOnReadingTheOldRecordsWhileTheFilesAreReplaced) {
  for (const char* command : {"empty", "restore", "rebuild"}) {
    SCOPED_TRACE(command);
    records::RecordFile::Opened header =
        records::RecordFile::open_for_reading(in_tree(kLiveHeader));
    records::RecordFile::Opened detail =
        records::RecordFile::open_for_reading(in_tree(kLiveDetail));
    ASSERT_EQ(header.status, records::Status::ok);
    ASSERT_EQ(detail.status, records::Status::ok);
    const uint64_t headers = records_in(*header.file);
    const uint64_t details = records_in(*detail.file);
    const std::vector<std::string> before = dump(kLiveDetail);

    const ProgramRun run = run_qfix({command, tree()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(dump(kLiveDetail), before);
    EXPECT_EQ(records_in(*header.file), headers);
    EXPECT_EQ(records_in(*detail.file), details);
    header.file->close();
    detail.file->close();
    expect_sound(kLiveHeader);
    expect_sound(kLiveDetail);
  }
}

#if defined(_WIN32)
// A handle that does not share deletion would make the second rename of an empty, a rebuild's
// copy-back or a restore fail after the first had been made: each is refused before it changes
// anything, naming the file.
TEST_F(OpenReadersTest, AHandleThatDoesNotShareDeletionKeepsTheRunOut) {
  ASSERT_EQ(run_qfix({"empty", tree()}).exit_code, 0);
  ASSERT_EQ(run_qfix({"restore", tree()}).exit_code, 0);
  const std::string header = read_bytes(in_tree(kLiveHeader));
  const std::string detail = read_bytes(in_tree(kLiveDetail));
  const HANDLE held =
      CreateFileA(in_tree(kLiveDetail).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct Case {
    const char* command;
    int exit_code;
    std::string says;
  };
  const Case cases[] = {
      {"empty", 1, "QREP.DBF in use by another process"},
      {"rebuild", 1, "QREP.DBF in use by another process"},
      {"restore", 1,
       in_tree(kLiveDetail) + ": in use by another process, which keeps it from being replaced; "
                              "nothing was restored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ProgramRun run = run_qfix({c.command, tree()});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    EXPECT_THAT(run.out + run.err, HasSubstr(c.says));
    EXPECT_EQ(read_bytes(in_tree(kLiveHeader)), header);
    EXPECT_EQ(read_bytes(in_tree(kLiveDetail)), detail);
  }
  CloseHandle(held);
}

// A replacement whose process died after it had moved the old file aside and before it renamed
// the new one in: the next command that claims the tree puts the old file back, whole.
TEST_F(OpenReadersTest, AReplacementCutShortIsUndoneByTheNextClaim) {
  for (const char* command : {"recover", "rebuild"}) {
    SCOPED_TRACE(command);
    make_tree();
    const std::vector<std::string> before = dump(kLiveDetail);
    const std::string aside = in_tree(kLiveDetail) + ".replaced-ab12cd.qfix-new";
    fs::rename(in_tree(kLiveDetail), aside);
    write_bytes(in_tree("DATA/QREP.DBF.qfix-new"), "the new copy, not yet renamed in");

    const ProgramRun run = run_qfix({command, tree()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(in_tree("DATA/QREP.DBF.qfix-new")));
    expect_sound(kLiveDetail);
    if (command == std::string("recover")) {
      EXPECT_EQ(dump(kLiveDetail), before);
    }
  }
}
#endif

}  // namespace
