// A disk that fills up under the rebuild: a tmpfs just too small, put over the live data
// directory (the copy-back) or over the work directory (the template copies and the walk).
// Whatever fills up, each live file is either as it was or wholly the rebuilt one.
#include <gmock/gmock.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "tests/e2e/faults/fault_tree.h"
#include "tests/e2e/faults/mounts.h"

using fault_mounts::Mount;
using fault_mounts::pages_of;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class DiskFullTest : public FaultTreeTest {
 protected:
  void SetUp() override {
    if (const std::string why = fault_mounts::private_mounts(); !why.empty()) {
      GTEST_SKIP() << "a full disk is made as a small tmpfs, and " << why;
    }
    make_tree(300, 3040, 40);
    before = live();
    after = rebuilt();
    ASSERT_NE(after.detail, before.detail);  // the orphans make the rebuilt detail file differ
  }

  // The one error record a failed copy posts: ENOSPC, naming `path`.
  void expect_posted_full(const std::string& path) const {
    const std::vector<PostedError> posted = errors();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].error_number, ENOSPC);
    EXPECT_EQ(posted[0].text, path);
  }

  LiveFiles before;
  LiveFiles after;
  std::optional<Mount> mount;  // after the tree's directory: it goes first
};

TEST_F(DiskFullTest, DuringTheCopyBackOfTheHeaderFileNothingIsReplaced) {
  // Room for the live files and half the rebuilt header file beside them.
  mount.emplace(Mount::tmpfs(
      in_tree("DATA"),
      pages_of(before.header.size()) + pages_of(before.detail.size()) + after.header.size() / 2));
  const ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  expect_live(before);
  EXPECT_EQ(names_in("DATA"), (std::vector<std::string>{"QHEAD.DBF", "QREP.DBF"}));
  EXPECT_THAT(report(), HasSubstr("  QREP records read: 3000\r\n\r\n  CAN'T COPY FILE:\r\n" +
                                  module_path("MODULES\\QFIX\\TEMP\\QHEAD.DBF") + "\r\n"));
  expect_posted_full(in_tree(kLiveHeader));
}

TEST_F(DiskFullTest, DuringTheCopyBackOfTheDetailFileOnlyTheHeaderFileIsReplaced) {
  // Room for the rebuilt header file, but after it has replaced the old one not for the
  // rebuilt detail file beside the old.
  const uint64_t size = pages_of(before.header.size()) + pages_of(before.detail.size()) +
                        pages_of(after.header.size()) + after.detail.size() / 2;
  ASSERT_LT(pages_of(before.header.size()) + after.detail.size() / 2,
            pages_of(after.detail.size()));
  mount.emplace(Mount::tmpfs(in_tree("DATA"), size));
  const ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  expect_live({after.header, before.detail});
  EXPECT_EQ(names_in("DATA"), (std::vector<std::string>{"QHEAD.DBF", "QREP.DBF"}));
  EXPECT_THAT(report(), HasSubstr("  CAN'T COPY FILE:\r\n" +
                                  module_path("MODULES\\QFIX\\TEMP\\QREP.DBF") + "\r\n"));
  EXPECT_THAT(report(), Not(HasSubstr("TEMP\\QHEAD.DBF")));
  expect_posted_full(in_tree(kLiveDetail));
}

TEST_F(DiskFullTest, DuringTheEmptyOperationNothingIsReplaced) {
  const uint64_t header_template =
      std::filesystem::file_size(in_tree("MODULES/QFIX/EMPTY/QHEAD.DBF"));
  mount.emplace(Mount::tmpfs(
      in_tree("DATA"),
      pages_of(before.header.size()) + pages_of(before.detail.size()) + header_template / 2));
  const ProgramRun run = run_qfix({"empty", tree()});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  expect_live(before);
  EXPECT_EQ(names_in("DATA"), (std::vector<std::string>{"QHEAD.DBF", "QREP.DBF"}));
  EXPECT_THAT(report(),
              HasSubstr("CAN'T COPY FILE " + module_path("MODULES\\QFIX\\EMPTY\\QHEAD.DBF") +
                        " to " + in_tree(kLiveHeader) + "\r\n"));
  expect_posted_full(in_tree(kLiveHeader));
}

TEST_F(DiskFullTest, DuringTheTemplateCopiesTheRunStopsBeforeItReads) {
  std::filesystem::create_directory(in_tree("MODULES/QFIX/TEMP"));
  mount.emplace(Mount::tmpfs(in_tree("MODULES/QFIX/TEMP"), 4096));  // less than either template
  const ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  expect_live(before);
  EXPECT_THAT(report(), HasSubstr("Can't open new QHEAD.DBF (12)\r\n"
                                  "QHEAD reads terminated with 12\r\n"
                                  "  QHEAD records read: 0\r\n"));
  const std::vector<PostedError> posted = errors();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].error_number, ENOSPC);
  EXPECT_EQ(posted[0].text, module_path("MODULES\\QFIX\\TEMP\\QHEAD.DBF"));
  EXPECT_EQ(posted[1].error_number, ENOSPC);
  EXPECT_EQ(posted[1].text, module_path("MODULES\\QFIX\\TEMP\\QREP.DBF"));
}

TEST_F(DiskFullTest, DuringTheWalkNothingIsCopiedBack) {
  // Both templates fit, the records written into them soon do not.
  std::filesystem::create_directory(in_tree("MODULES/QFIX/TEMP"));
  const uint64_t templates =
      pages_of(std::filesystem::file_size(in_tree("MODULES/QFIX/EMPTY/QHEAD.DBF"))) +
      pages_of(std::filesystem::file_size(in_tree("MODULES/QFIX/EMPTY/QREP.DBF")));
  mount.emplace(Mount::tmpfs(in_tree("MODULES/QFIX/TEMP"), templates + 16 * 4096));
  const ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  expect_live(before);
  // The record manager tells the failed write (of a record or of its commit) with status 18, the
  // full disk, and the rebuild command explains it.
  EXPECT_THAT(report(), testing::ContainsRegex("can't (write|close) Q(HEAD|REP)\\.DBF \\(18\\)"));
  EXPECT_THAT(run.out, HasSubstr(": the disk is full: MODULES/QFIX/TEMP/Q"));
  EXPECT_THAT(report(), Not(HasSubstr("CAN'T COPY FILE")));
  EXPECT_TRUE(errors().empty());  // no copy failed
}

// init on a disk too small for its records names the full disk and leaves no half-made tree:
// nothing of it where there was nothing (or an empty directory), and word that the tree is
// incomplete where --force made it among other files.
TEST_F(DiskFullTest, InitOnAFullDiskSaysSoAndLeavesNoHalfMadeTree) {
  const std::string small = dir / "small";
  std::filesystem::create_directory(small);
  mount.emplace(Mount::tmpfs(small, 1 << 20));
  const std::string target = small + "/new";
  const std::vector<std::string> big = {"--headers", "2000", "--details", "20000"};
  const auto init = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"init", target};
    args.insert(args.end(), big.begin(), big.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return run_qfix(args);
  };
  ProgramRun run = init({});
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_THAT(run.err, HasSubstr("the disk is full; nothing of the host tree was kept"));
  EXPECT_FALSE(std::filesystem::exists(target));

  std::filesystem::create_directory(target);
  run = init({});
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_THAT(run.err, HasSubstr("the disk is full; nothing of the host tree was kept"));
  EXPECT_TRUE(std::filesystem::is_empty(target));

  write_bytes(target + "/KEEP.TXT", "the operator's");
  run = init({"--force"});
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_THAT(run.err, HasSubstr("the disk is full; the host tree " + target +
                                 " is incomplete: make it again with 'qfix init --force'"));
  EXPECT_EQ(read_bytes(target + "/KEEP.TXT"), "the operator's");
}

// The session's backup of the live files finds the disk full: the module is not started, no
// live file changes, and no half-made session is left.
TEST_F(DiskFullTest, ABackupThatFindsTheDiskFullStartsNothing) {
  set_config_value(in_tree("qfix.toml"), "always_copy", "true");
  std::filesystem::create_directory(in_tree("BACKUP"));
  // Room for the header file and half the detail file.
  mount.emplace(
      Mount::tmpfs(in_tree("BACKUP"), pages_of(before.header.size()) + before.detail.size() / 2));
  for (const char* operation : {"rebuild", "empty"}) {
    SCOPED_TRACE(operation);
    const ProgramRun run = run_qfix({operation, tree()});
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("qfix: " + in_tree(kLiveDetail) +
                                   ": cannot be copied for the session's backup: "));
    EXPECT_THAT(run.err, HasSubstr(std::strerror(ENOSPC)));
    EXPECT_THAT(run.err, HasSubstr("; the module was not started"));
    expect_live(before);
    EXPECT_EQ(names_in("BACKUP"), std::vector<std::string>{"BACKUP.LCK"});
  }
}

}  // namespace
