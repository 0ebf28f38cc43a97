// Files the module meets in a bad state: templates missing or unreadable, a read-only data
// directory, a report directory it cannot write, live files that are not record files, and
// malformed screen sets, menu bar, help set, configuration and key script. Each gives a clear
// message or report line, nothing crashes, and no live record is lost.
#include <gmock/gmock.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "tests/e2e/faults/fault_tree.h"
#include "tests/e2e/faults/mounts.h"

using fault_mounts::Mount;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

namespace fs = std::filesystem;

// Replaces the file at `path` by a directory of that name: it opens for reading, but every read
// of it fails (EISDIR), even for root, whom no permission stops.
void make_directory_of(const std::string& path) {
  fs::remove(path);
  fs::create_directory(path);
}

class BadFilesTest : public FaultTreeTest {
 protected:
  void SetUp() override {
    make_tree(60, 612, 12);
    before = live();
  }
  // Why this test cannot make mounts; "" when it can.
  std::string mounts_unavailable() const { return fault_mounts::private_mounts(); }

  LiveFiles before;
};

// --- Templates -------------------------------------------------------------------------------

struct TemplateFault {
  const char* name;
  const char* template_file;
  bool as_directory;         // else removed
  const char* rebuild_line;  // the rebuild's report line
  int error_number;          // of the one error record the template's copy posts
};

void PrintTo(const TemplateFault& fault, std::ostream* out) {
  *out << fault.name;
}

class TemplateFaultTest : public BadFilesTest, public ::testing::WithParamInterface<TemplateFault> {
 protected:
  void damage() {
    const TemplateFault& fault = GetParam();
    if (fault.as_directory) {
      make_directory_of(in_tree(fault.template_file));
    } else {
      fs::remove(in_tree(fault.template_file));
    }
  }
  std::string template_path() const {
    return module_path(std::string(GetParam().template_file) == kHeaderTemplate
                           ? "MODULES\\QFIX\\EMPTY\\QHEAD.DBF"
                           : "MODULES\\QFIX\\EMPTY\\QREP.DBF");
  }
  void expect_one_post() const {
    const std::vector<PostedError> posted = errors();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].error_number, GetParam().error_number);
    EXPECT_EQ(posted[0].text, template_path());
  }
};

TEST_P(TemplateFaultTest, TheRebuildStopsBeforeItReadsAndTheLiveFilesStay) {
  damage();
  const ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(GetParam().rebuild_line));
  EXPECT_THAT(report(), HasSubstr(std::string(GetParam().rebuild_line) + "\r\n"));
  EXPECT_THAT(report(), HasSubstr("  QHEAD records read: 0\r\n"));
  expect_live(before);
  expect_one_post();
}

TEST_P(TemplateFaultTest, TheEmptyOperationNamesBothPathsAndReplacesOnlyWhatItCopied) {
  damage();
  const bool header = std::string(GetParam().template_file) == kHeaderTemplate;
  const std::string live_path = in_tree(header ? kLiveHeader : kLiveDetail);
  const ProgramRun run = run_qfix({"empty", tree()});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(report(),
              HasSubstr("CAN'T COPY FILE " + template_path() + " to " + live_path + "\r\n"));
  // The header file is emptied first: a bad detail template leaves it emptied.
  const LiveFiles expected = {header ? before.header : read_bytes(in_tree(kHeaderTemplate)),
                              before.detail};
  expect_live(expected);
  expect_one_post();
}

INSTANTIATE_TEST_SUITE_P(
    Templates, TemplateFaultTest,
    ::testing::Values(TemplateFault{"MissingHeaderTemplate", kHeaderTemplate, false,
                                    "Can't open new QHEAD.DBF (12)", ENOENT},
                      TemplateFault{"UnreadableHeaderTemplate", kHeaderTemplate, true,
                                    "Can't open new QHEAD.DBF (12)", EISDIR},
                      TemplateFault{"MissingDetailTemplate", kDetailTemplate, false,
                                    "Can't open new QREP.DBF (12)", ENOENT},
                      TemplateFault{"UnreadableDetailTemplate", kDetailTemplate, true,
                                    "Can't open new QREP.DBF (12)", EISDIR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadFilesTest, ATemplateThatIsNotARecordFileIsCopiedButNotOpened) {
  write_bytes(in_tree(kDetailTemplate), "QREP template\r\n");
  const ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(report(), HasSubstr("Can't open new QREP.DBF (30)\r\n"));
  expect_live(before);
  EXPECT_TRUE(errors().empty());
}

// The module copies a template into place without looking inside: a template that is no record
// file leaves a live file that is none, and the empty operation says so and where it came from.
TEST_F(BadFilesTest, AnEmptyFromATemplateThatIsNoRecordFileFails) {
  write_bytes(in_tree(kDetailTemplate), "not a record file");
  const ProgramRun run = run_qfix({"empty", tree()});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr("qfix: " + in_tree(kLiveDetail) +
                                 " is no record file that can be read (not a record file) after "
                                 "the empty operation; it is a copy of the template " +
                                 in_tree(kDetailTemplate) + "\n"));
  const ProgramRun restored = run_qfix({"restore", tree()});
  EXPECT_EQ(restored.exit_code, 0) << restored.err;
  expect_live(before);
}

// --- A read-only data directory --------------------------------------------------------------

TEST_F(BadFilesTest, ReadOnlyDataDirectoryTheRebuildCannotCopyBack) {
  if (const std::string why = mounts_unavailable(); !why.empty()) {
    GTEST_SKIP() << "a read-only directory is made as a read-only bind mount, and " << why;
  }
  const Mount read_only = Mount::read_only(in_tree("DATA"));
  const ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  // The walk read everything; only the copy-back failed.
  EXPECT_THAT(report(), HasSubstr("  QREP records read: 600\r\n\r\n  CAN'T COPY FILE:\r\n" +
                                  module_path("MODULES\\QFIX\\TEMP\\QHEAD.DBF") + "\r\n"));
  // The cause, from the error record.
  EXPECT_THAT(run.out,
              HasSubstr("\nDATA/QHEAD.DBF was not replaced by the rebuilt file "
                        "MODULES/QFIX/TEMP/QHEAD.DBF: it could not be written: " +
                        std::string(std::strerror(EROFS)) + " (errno " + std::to_string(EROFS) +
                        "); 'qfix errors " + tree() + "' has the details\n"));
  expect_live(before);
  const std::vector<PostedError> posted = errors();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].error_number, EROFS);
  EXPECT_EQ(posted[0].text, in_tree(kLiveHeader));
}

TEST_F(BadFilesTest, ReadOnlyDataDirectoryTheEmptyOperationChangesNothing) {
  if (const std::string why = mounts_unavailable(); !why.empty()) {
    GTEST_SKIP() << "a read-only directory is made as a read-only bind mount, and " << why;
  }
  const Mount read_only = Mount::read_only(in_tree("DATA"));
  const ProgramRun run = run_qfix({"empty", tree()});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(report(),
              HasSubstr("CAN'T COPY FILE " + module_path("MODULES\\QFIX\\EMPTY\\QHEAD.DBF") +
                        " to " + in_tree(kLiveHeader) + "\r\n"));
  EXPECT_THAT(run.out,
              HasSubstr("\nDATA/QHEAD.DBF was not emptied from the template "
                        "MODULES/QFIX/EMPTY/QHEAD.DBF: it could not be written: " +
                        std::string(std::strerror(EROFS)) + " (errno " + std::to_string(EROFS) +
                        "); 'qfix errors " + tree() + "' has the details\n"));
  expect_live(before);
  const std::vector<PostedError> posted = errors();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].error_number, EROFS);
}

// --- The undo ----------------------------------------------------------------------------------

// A restore that puts the header file back but cannot put the detail file in place puts the
// header file's previous contents back: both or neither, and no session of its own.
TEST_F(BadFilesTest, ARestoreThatCannotReplaceTheSecondFilePutsTheFirstBack) {
  if (const std::string why = mounts_unavailable(); !why.empty()) {
    GTEST_SKIP() << "a file that cannot be renamed over is made as a bind mount, and " << why;
  }
  ASSERT_EQ(run_qfix({"empty", tree()}).exit_code, 0);
  const LiveFiles empty = live();
  const std::vector<std::string> sessions = names_in("BACKUP");
  {
    const Mount pinned = Mount::pinned(in_tree(kLiveDetail));
    const ProgramRun run = run_qfix({"restore", tree()});
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr(in_tree(kLiveDetail) + ": cannot be put back: " +
                                   std::strerror(EBUSY) + "; nothing was restored"));
    expect_live(empty);
    EXPECT_EQ(names_in("BACKUP"), sessions);
    EXPECT_EQ(names_in("DATA"), (std::vector<std::string>{"QHEAD.DBF", "QREP.DBF"}));
  }
  const ProgramRun again = run_qfix({"restore", tree()});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  expect_live(before);
}

// The sessions of a tree that cannot be written are listed all the same.
TEST_F(BadFilesTest, TheSessionsOfAReadOnlyTreeAreListed) {
  if (const std::string why = mounts_unavailable(); !why.empty()) {
    GTEST_SKIP() << "a read-only tree is made as a read-only bind mount, and " << why;
  }
  ASSERT_EQ(run_qfix({"empty", tree()}).exit_code, 0);
  const Mount read_only = Mount::read_only(tree());
  const ProgramRun list = run_qfix({"restore", tree(), "--list"});
  EXPECT_EQ(list.exit_code, 0) << list.out << list.err;
  EXPECT_THAT(list.out, HasSubstr(" empty (ended)\n      QHEAD.DBF: 60 records\n"));
}

// --- Another user -----------------------------------------------------------------------------

#if !defined(_WIN32)  // no owners there
// A live file the user may not read is named as a permission problem (status 46), not as damage,
// and the rebuild changes nothing.
TEST_F(BadFilesTest, ALiveFileTheUserMayNotReadIsNamedAsAPermissionProblem) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "running as another user needs root";
  }
  open_tree_to_other_user(true);
  ASSERT_EQ(::chmod(in_tree("DATA/QHEAD.DBF").c_str(), 0200), 0);
  const ProgramRun run = run_qfix_as(kOtherUser, kOtherGroup, {"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Can't open existing QHEAD.DBF (46)"));
  EXPECT_THAT(run.out, HasSubstr("status 46: access denied: this process may not read the file: "
                                 "DATA/QHEAD.DBF\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("I/O error")));
  // Root's check of the files works as the tree's owner, who may not read this one either.
  ASSERT_EQ(::chmod(in_tree("DATA/QHEAD.DBF").c_str(), 0600), 0);
  expect_live(before);
}

// A user who may not write the tree at all: with backups on, nothing starts, since the live
// files could not be kept; without them the report and the error log are lost, and the operator
// learns why from standard error, as the reason for the run not completing.
TEST_F(BadFilesTest, AUserWhoMayNotWriteTheTreeLearnsWhyNothingWasWritten) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "running as another user needs root";
  }
  open_tree_to_other_user(false);
  fs::permissions(tree(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const ProgramRun refused = run_qfix_as(kOtherUser, kOtherGroup, {"empty", tree()});
  EXPECT_EQ(refused.exit_code, 2) << refused.out << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("qfix: " + in_tree("BACKUP") +
                                     ": cannot make the backup folder: " + std::strerror(EACCES) +
                                     "; the module was not started"));
  expect_live(before);

  set_config_value(in_tree("qfix.toml"), "keep", "0");
  for (const bool rebuild : {true, false}) {
    SCOPED_TRACE(rebuild ? "rebuild" : "empty");
    const ProgramRun run =
        run_qfix_as(kOtherUser, kOtherGroup, {rebuild ? "rebuild" : "empty", tree()});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const std::string denied = std::strerror(EACCES);
    EXPECT_THAT(run.err, HasSubstr("qfix: the module could not write its report " +
                                   in_tree("MODULES/QFIX/FIXLOG.TXT") + ": " + denied + "\n"));
    EXPECT_THAT(run.err, HasSubstr("error records of the module could not be appended to the "
                                   "error log " +
                                   in_tree("ERRORS.LOG") + ": " + denied + "\n"));
    EXPECT_THAT(run.out, HasSubstr("its report could not be written"));
    EXPECT_THAT(run.out, Not(HasSubstr("the report lines above say why")));
    expect_live(before);
  }
}
#endif

// --- A report directory that cannot be written -----------------------------------------------

// The report is lost, the operation itself is not: it completes and replaces the live files.
TEST_F(BadFilesTest, ReadOnlyModuleDirectoryLosesOnlyTheReport) {
  if (const std::string why = mounts_unavailable(); !why.empty()) {
    GTEST_SKIP() << "a read-only directory is made as a read-only bind mount, and " << why;
  }
  const LiveFiles expected = rebuilt();
  // The module's directory read-only, its work directory a file system of its own.
  fs::create_directory(in_tree("MODULES/QFIX/TEMP"));
  const Mount work = Mount::tmpfs(in_tree("MODULES/QFIX/TEMP"), 64 << 20);
  const Mount read_only = Mount::read_only(in_tree("MODULES/QFIX"));
  ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("QREP.DBF: 612 -> 600 records"));
  EXPECT_THAT(run.err, HasSubstr("the module could not write its report " +
                                 in_tree("MODULES/QFIX/FIXLOG.TXT")));
  expect_live(expected);
  EXPECT_FALSE(file_exists(in_tree("MODULES/QFIX/FIXLOG.TXT")));
  EXPECT_TRUE(errors().empty());

  run = run_qfix({"empty", tree()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  expect_live({read_bytes(in_tree(kHeaderTemplate)), read_bytes(in_tree(kDetailTemplate))});
}

TEST_F(BadFilesTest, AReportPathThatIsADirectoryLosesOnlyTheReport) {
  const LiveFiles expected = rebuilt();
  fs::create_directory(in_tree("MODULES/QFIX/FIXLOG.TXT"));
  const ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The reason reaches the operator, and the host's log.
  const std::string lost = "the module could not write its report " +
                           in_tree("MODULES/QFIX/FIXLOG.TXT") + ": " + std::strerror(EISDIR);
  EXPECT_THAT(run.err, HasSubstr("qfix: " + lost + "\n"));
  EXPECT_THAT(read_bytes(in_tree("HOST.LOG")), HasSubstr(lost));
  expect_live(expected);
  EXPECT_TRUE(fs::is_empty(in_tree("MODULES/QFIX/FIXLOG.TXT")));
  EXPECT_FALSE(file_exists(in_tree("MODULES/QFIX/FIXLOG.TX1")));
  EXPECT_TRUE(errors().empty());
}

// --- Live files that are not record files ----------------------------------------------------

// What stands at a path: nothing, a directory, or a file with its bytes.
std::string state_at(const std::string& path) {
  if (!fs::exists(path)) {
    return "nothing";
  }
  return fs::is_directory(path) ? "a directory" : "a file of " + read_bytes(path);
}

struct NotARecordFile {
  const char* name;
  const char* file;  // the live file spoiled
  std::function<void(const std::string& path)> spoil;
  const char* line;  // the rebuild's report line
};

void PrintTo(const NotARecordFile& bad, std::ostream* out) {
  *out << bad.name;
}

class NotARecordFileTest : public BadFilesTest,
                           public ::testing::WithParamInterface<NotARecordFile> {};

TEST_P(NotARecordFileTest, TheRebuildSaysSoAndChangesNothing) {
  const NotARecordFile& bad = GetParam();
  const std::string spoiled = in_tree(bad.file);
  const std::string other = bad.file == std::string(kLiveHeader) ? kLiveDetail : kLiveHeader;
  bad.spoil(spoiled);
  const std::string spoiled_before = state_at(spoiled);
  const std::string other_before = read_bytes(in_tree(other));

  const ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(report(), HasSubstr(std::string(bad.line) + "\r\n"));
  EXPECT_TRUE(state_at(spoiled) == spoiled_before) << bad.file << " was changed";
  EXPECT_TRUE(read_bytes(in_tree(other)) == other_before);
  expect_sound(other);
  // The check says what is wrong with it, and does not crash either.
  const ProgramRun check = run_qfix({"records", "check", spoiled});
  EXPECT_THAT(check.exit_code, testing::AnyOf(1, 2)) << check.out << check.err;
  EXPECT_THAT(check.out + check.err, HasSubstr(spoiled));
}

void write_foreign_database(const std::string& path) {
  fs::remove(path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE records (seq INTEGER PRIMARY KEY, data BLOB)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

INSTANTIATE_TEST_SUITE_P(
    LiveFiles, NotARecordFileTest,
    ::testing::Values(
        NotARecordFile{"HeaderIsText", kLiveHeader,
                       [](const std::string& path) { write_bytes(path, "QHEAD\r\n"); },
                       "Can't open existing QHEAD.DBF (30)"},
        NotARecordFile{"HeaderIsEmpty", kLiveHeader,
                       [](const std::string& path) { write_bytes(path, ""); },
                       "Can't open existing QHEAD.DBF (30)"},
        NotARecordFile{"HeaderIsADirectory", kLiveHeader, make_directory_of,
                       "Can't open existing QHEAD.DBF (30)"},
        NotARecordFile{"DetailIsAnotherDatabase", kLiveDetail, write_foreign_database,
                       "Can't open existing QREP.DBF (30)"},
        NotARecordFile{"DetailIsCutShort", kLiveDetail,
                       [](const std::string& path) { fs::resize_file(path, 5 * 4096); },
                       "Can't open existing QREP.DBF (2)"},
        NotARecordFile{"DetailIsMissing", kLiveDetail,
                       [](const std::string& path) { fs::remove(path); },
                       "Can't open existing QREP.DBF (12)"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Malformed files of the host -------------------------------------------------------------

struct Malformed {
  const char* name;
  const char* file;  // of the tree, rewritten with `content`; null: none
  std::string content;
  std::vector<std::string> args;  // after "run TREE"
  int exit_code;
  // Texts that must appear, "{root}" standing for the tree's root prefix; empty: not looked at.
  std::string out;
  std::string err;
  std::string host_log;
  std::string screen;
};

void PrintTo(const Malformed& bad, std::ostream* out) {
  *out << bad.name;
}

class MalformedTest : public BadFilesTest, public ::testing::WithParamInterface<Malformed> {
 protected:
  std::string with_root(std::string text) const {
    if constexpr (kSeparator == '\\') {  // the prefixes' names too, on Windows
      std::replace(text.begin(), text.end(), '/', kSeparator);
    }
    for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) {
      text.replace(at, 6, tree() + kSeparator);
    }
    return text;
  }
};

TEST_P(MalformedTest, AClearMessageNoCrashAndTheLiveFilesStay) {
  const Malformed& bad = GetParam();
  if (bad.file != nullptr) {
    write_bytes(in_tree(bad.file), bad.content);
  }
  const std::string screen = dir / "screen.txt";
  std::vector<std::string> args = {"run", tree()};
  args.insert(args.end(), bad.args.begin(), bad.args.end());
  args.insert(args.end(), {"--screen", screen});
  const ProgramRun run = run_qfix(args);
  EXPECT_EQ(run.exit_code, bad.exit_code) << run.out << run.err;
  if (!bad.out.empty()) {
    EXPECT_THAT(run.out, HasSubstr(with_root(bad.out)));
  }
  if (!bad.err.empty()) {
    EXPECT_THAT(run.err, HasSubstr(with_root(bad.err)));
  }
  if (!bad.host_log.empty()) {
    EXPECT_THAT(read_bytes(in_tree("HOST.LOG")), HasSubstr(with_root(bad.host_log)));
  }
  if (!bad.screen.empty()) {
    EXPECT_THAT(read_bytes(screen), HasSubstr(with_root(bad.screen)));
  }
  EXPECT_THAT(run.err, Not(HasSubstr("terminate called")));
  expect_live(before);
}

const std::string kBinary("\x00\xff\xfe[[screen\x01\x02\"\n\x80", 14);
const std::string kScreenSetStart =
    "[screen]\nwindow = \"sedwin_Class\"\nborder = \"bd_prompt\"\nrow = 2\ncolumn = 10\n";

INSTANTIATE_TEST_SUITE_P(
    HostFiles, MalformedTest,
    ::testing::Values(
        Malformed{"ScreenSetOfBinaryBytes",
                  "MODULES/QFIX/QFIX.L03",
                  kBinary,
                  {"--keys", "Enter"},
                  2,
                  "Can't open {root}MODULES\\QFIX\\QFIX.L01; press any key...",
                  "",
                  "{root}MODULES\\QFIX\\QFIX.L03:1: ",
                  ""},
        Malformed{"ScreenSetCutShort",
                  "MODULES/QFIX/QFIX.L03",
                  kScreenSetStart + "height = ",
                  {"--keys", "Enter"},
                  2,
                  "Can't open {root}MODULES\\QFIX\\QFIX.L01",
                  "",
                  "{root}MODULES\\QFIX\\QFIX.L03:6: ",
                  ""},
        Malformed{"ScreenSetWindowOffTheScreen",
                  "MODULES/QFIX/QFIX.L03",
                  kScreenSetStart + "height = 20\nwidth = 90\n",
                  {"--keys", "Enter"},
                  2,
                  "Can't open {root}MODULES\\QFIX\\QFIX.L01",
                  "",
                  "{root}MODULES\\QFIX\\QFIX.L03:7: 'width' must be from",
                  ""},
        // A popup that does not open is posted; the form stays and is left.
        Malformed{"PopupSetOfBinaryBytes",
                  "POPUPS/CHKDOS.L03",
                  kBinary,
                  {"--keys", "Alt-X Enter Down Down Enter"},
                  0,
                  "",
                  "",
                  "{root}POPUPS/CHKDOS.L03:1: ",
                  ""},
        Malformed{"MenuEntryWithoutTitle",
                  "MODULES/QFIX/QFIX.MNU",
                  "[[entry]]\ntitle = 5\n",
                  {"--keys", "Enter"},
                  2,
                  "Can't load {root}MODULES\\QFIX\\QFIX; press any key",
                  "",
                  "{root}MODULES\\QFIX\\QFIX.MNU:2: an entry needs a 'title'",
                  ""},
        Malformed{"MenuOfBinaryBytes",
                  "MODULES/QFIX/QFIX.MNU",
                  kBinary,
                  {"--keys", "Enter"},
                  2,
                  "Can't load {root}MODULES\\QFIX\\QFIX;",
                  "",
                  "{root}MODULES\\QFIX\\QFIX.MNU:1: ",
                  ""},
        // Help that cannot be read shows a notice instead; the script ends on it.
        Malformed{"HelpOfBinaryBytes",
                  "MODULES/QFIX/HELP",
                  kBinary,
                  {"--keys", "Alt-H Enter"},
                  3,
                  "",
                  "",
                  "{root}MODULES\\QFIX\\HELP:1: ",
                  // (the start of the notice: a long tree path pushes its end off the screen)
                  "No help: {root}MODULES\\QFIX\\HELP"},
        Malformed{"HelpContextWithoutText",
                  "MODULES/QFIX/HELP",
                  "[3000]\ntitle = \"Q\"\n",
                  {"--keys", "Alt-H Enter Esc Down Down Enter"},
                  0,
                  "",
                  "",
                  "{root}MODULES\\QFIX\\HELP:1: context 3000 needs a 'text' string",
                  ""},
        Malformed{"ConfigurationOfBinaryBytes",
                  "qfix.toml",
                  kBinary,
                  {"--keys", "Enter"},
                  2,
                  "",
                  "{root}qfix.toml:1: ",
                  "",
                  ""},
        Malformed{"ConfigurationSectionNotATable",
                  "qfix.toml",
                  "prefixes = 3\n",
                  {"--keys", "Enter"},
                  2,
                  "",
                  "{root}qfix.toml:1: [prefixes] must be a table",
                  "",
                  ""},
        Malformed{"ConfigurationNameWithASeparator",
                  "qfix.toml",
                  "[location]\nbase_dir = \"MOD/ULES\"\n",
                  {"--keys", "Enter"},
                  2,
                  "",
                  "base_dir must be a plain name",
                  "",
                  ""},
        // A float is no whole number, and one too large for any integer is no trouble either.
        Malformed{"ConfigurationColourThatIsAHugeFloat",
                  "qfix.toml",
                  "[settings]\nmain_colour = 2e56\n",
                  {"--keys", "Enter"},
                  2,
                  "",
                  "{root}qfix.toml:2: main_colour must be a whole number from 0 to 255",
                  "",
                  ""},
        // A colour under its key and its old key: which was meant is not clear.
        Malformed{"ConfigurationColourUnderBothItsKeys",
                  "qfix.toml",
                  "[settings]\npopup_frame_colour = 0x4F\npopup_colour_d = 0x1F\n",
                  {"--keys", "Enter"},
                  2,
                  "",
                  "{root}qfix.toml:3: popup_colour_d is the old name of popup_frame_colour, which "
                  "line 2 gives as well; keep only popup_frame_colour",
                  "",
                  ""},
        Malformed{"ConfigurationFlagThatIsANumber",
                  "qfix.toml",
                  "[settings]\npopup_signal_on = 1\n",
                  {"--keys", "Enter"},
                  2,
                  "",
                  "{root}qfix.toml:2: popup_signal_on must be true or false",
                  "",
                  ""},
        Malformed{"ConfigurationNumberOutOfRange",
                  "qfix.toml",
                  "[screen_sets]\nset_number = 5000\n",
                  {"--keys", "Enter"},
                  2,
                  "",
                  "{root}qfix.toml:2: set_number must be a whole number",
                  "",
                  ""},
        // The key script is checked before the module starts.
        Malformed{"KeyScriptWithAWordThatIsNoKey",
                  nullptr,
                  "",
                  {"--keys", "Enter Bogus"},
                  2,
                  "",
                  "key script: 'Bogus' is not a key",
                  "",
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
