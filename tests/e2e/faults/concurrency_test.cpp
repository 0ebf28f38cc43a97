// Runs beside runs, kills, other owners and links, on trees of 10,000 headers and 100,000
// details: whatever runs at the same time, each run either completes or is kept out saying why,
// and no record is lost that a rebuild does not drop.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/e2e/faults/fault_tree.h"

using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A qfix program started in the background, its output kept in files of the test's directory.
struct Started {
  pid_t pid = -1;
  std::string out_path;
  std::string err_path;
  std::string out() const { return read_bytes(out_path); }
  std::string err() const { return read_bytes(err_path); }
};

class ConcurrencyTest : public FaultTreeTest {
 protected:
  static constexpr int kHeaders = 10000;
  static constexpr int kDetails = 100000;
  static constexpr int kOrphans = 300;

  // One tree for every test of the suite, and what a rebuild makes of it: each test works on a
  // fresh copy.
  static void SetUpTestSuite() {
    shared_ = std::make_unique<TempDir>();
    const std::string pristine = (shared_->path() / "pristine").string();
    const ProgramRun init =
        run_qfix({"init", pristine, "--headers", std::to_string(kHeaders), "--details",
                  std::to_string(kDetails), "--orphans", std::to_string(kOrphans), "--seed", "12"});
    ASSERT_EQ(init.exit_code, 0) << init.err;
  }
  static void TearDownTestSuite() { shared_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(shared_);
    restore();
    before = live();
    if (expected_.detail.empty()) {
      expected_ = rebuilt();
    }
    ASSERT_NE(expected_.detail, before.detail);
  }

  void restore() const {
    fs::remove_all(tree());
    fs::copy(shared_->path() / "pristine", tree(), fs::copy_options::recursive);
  }

  Started start(const std::vector<std::string>& args) {
    const std::string name = dir / ("run" + std::to_string(++started_));
    return {start_qfix(args, name + ".out", name + ".err"), name + ".out", name + ".err"};
  }

  // Waits until the run started as `pid` holds the tree (its number is in the lock file) and its
  // walk is well under way: the rebuilt detail file has grown past its template, which the record
  // manager's cache keeps it from doing before some tens of thousands of records. False when
  // that did not come within a minute.
  bool wait_for_walk(pid_t pid) const {
    const std::string lock_file = in_tree("MODULES/QFIX/TEMP/QFIX.LCK");
    const std::string rebuilt = in_tree("MODULES/QFIX/TEMP/QREP.DBF");
    const uintmax_t template_size = fs::file_size(in_tree("MODULES/QFIX/EMPTY/QREP.DBF"));
    const auto end = Clock::now() + std::chrono::minutes(1);
    while (Clock::now() < end) {
      std::error_code error;
      if (file_exists(lock_file) && read_bytes(lock_file).starts_with(std::to_string(pid) + " ") &&
          fs::file_size(rebuilt, error) > template_size && !error) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // The record counts of both live files, as `qfix records stat` gives them.
  std::string counts() const {
    std::string text;
    for (const char* file : {kLiveHeader, kLiveDetail}) {
      const ProgramRun stat = run_qfix({"records", "stat", in_tree(file)});
      EXPECT_EQ(stat.exit_code, 0) << stat.err;
      const std::size_t at = stat.out.find("records: ");
      text += stat.out.substr(at, stat.out.find('\n', at) - at) + ";";
    }
    return text;
  }

  LiveFiles before;
  static inline LiveFiles expected_;

 private:
  static inline std::unique_ptr<TempDir> shared_;
  int started_ = 0;
};

// 1,000 detail records of the first header, with line numbers no record of the tree has.
std::string detail_records_to_load(const std::string& header_file) {
  const ProgramRun first = run_qfix({"records", "dump", header_file});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  uint32_t header = 0;
  for (int i = 3; i >= 0; --i) {
    header =
        header << 8 | static_cast<uint32_t>(std::stoul(first.out.substr(2 * i, 2), nullptr, 16));
  }
  std::string raw;
  for (uint32_t line = 1000000; line < 1001000; ++line) {
    std::string record(498, '\0');
    for (int i = 0; i < 4; ++i) {
      record[i] = static_cast<char>(header >> (8 * i));
      record[4 + i] = static_cast<char>(line >> (8 * i));
    }
    raw += record;
  }
  return raw;
}

// A run holds the tree, the others are started during its walk: each of them is kept out and
// says by whom, the first completes, and the live files are what one rebuild makes of them.
TEST_F(ConcurrencyTest, RunsAndWritersBesideARebuildAreKeptOut) {
  struct Other {
    std::vector<std::string> args;  // TREE, DETAIL and RAW stand for their paths
    int exit_code;
    std::vector<std::string> says;  // on standard output, or for a load on standard error
  };
  const std::vector<std::string> kept_out = {"Files in use by another run (process FIRST)\n",
                                             "did not complete"};
  struct Case {
    const char* name;
    std::vector<std::string> first;
    std::vector<Other> others;
  };
  const Case cases[] = {
      {"three rebuilds",
       {"rebuild", "TREE"},
       {{{"rebuild", "TREE"}, 1, kept_out}, {{"rebuild", "TREE"}, 1, kept_out}}},
      {"a rebuild and an empty", {"rebuild", "TREE"}, {{{"empty", "TREE"}, 1, kept_out}}},
      {"a rebuild in qfix run and a headless one",
       {"run", "TREE", "--keys", "Enter Enter"},
       {{{"rebuild", "TREE"}, 1, kept_out}}},
      {"a rebuild and a load into the live detail file",
       {"rebuild", "TREE"},
       // The load waits for the run: it is refused, or finds the file replaced when the run
       // ends within the wait; either way it names the file and loads nothing.
       {{{"records", "load", "DETAIL", "RAW"}, 2, {"qfix: DETAIL: ", "; nothing loaded; "}}}},
  };
  const std::string raw = dir / "load.raw";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore();
    write_bytes(raw, detail_records_to_load(in_tree(kLiveHeader)));
    const std::string counts_before = counts();
    std::string first_pid;
    const auto fill = [&](std::string text) {
      for (const auto& [name, value] : {std::pair<std::string, std::string>{"TREE", tree()},
                                        {"DETAIL", in_tree(kLiveDetail)},
                                        {"RAW", raw},
                                        {"FIRST", first_pid}}) {
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
          text.replace(at, name.size(), value);
        }
      }
      return text;
    };
    const auto filled = [&](std::vector<std::string> args) {
      for (std::string& arg : args) {
        arg = fill(arg);
      }
      return args;
    };
    const Started first = start(filled(c.first));
    first_pid = std::to_string(first.pid);
    ASSERT_TRUE(wait_for_walk(first.pid)) << first.err();
    std::vector<Started> others;
    for (const Other& other : c.others) {
      others.push_back(start(filled(other.args)));
    }
    for (std::size_t i = 0; i < others.size(); ++i) {
      const Other& other = c.others[i];
      EXPECT_EQ(wait_for_qfix(others[i].pid), other.exit_code)
          << others[i].out() << others[i].err();
      for (const std::string& part : other.says) {
        EXPECT_THAT(other.exit_code == 2 ? others[i].err() : others[i].out(),
                    HasSubstr(fill(part)));
      }
    }
    EXPECT_EQ(wait_for_qfix(first.pid), 0) << first.out() << first.err();
    // Each shows the lines of its own run only, though the refused runs appended theirs to the
    // report while the first one wrote its own.
    const auto times = [](const std::string& text, const std::string& part) {
      std::size_t n = 0;
      for (std::size_t at = text.find(part); at != std::string::npos;
           at = text.find(part, at + 1)) {
        ++n;
      }
      return n;
    };
    EXPECT_EQ(times(first.out(), "in use by another"), 0u) << first.out();
    EXPECT_EQ(times(first.out(), "** report complete:"), 1u) << first.out();
    for (std::size_t i = 0; i < others.size(); ++i) {
      if (c.others[i].exit_code == 1) {
        EXPECT_EQ(times(others[i].out(), "Files in use by another run"), 1u) << others[i].out();
        EXPECT_EQ(times(others[i].out(), "** report complete:"), 1u) << others[i].out();
      }
    }
    // Only the run that held the tree keeps a session: the refused ones changed nothing.
    const ProgramRun list = run_qfix({"restore", tree(), "--list", "--json"});
    EXPECT_EQ(nlohmann::json::parse(list.out, nullptr, false)["sessions"].size(), 1u) << list.out;
    expect_live(expected_);
    EXPECT_NE(counts(), counts_before);
    EXPECT_EQ(counts(), "records: " + std::to_string(kHeaders) +
                            ";records: " + std::to_string(kDetails - kOrphans) + ";");
    EXPECT_EQ(names_in("DATA"), (std::vector<std::string>{"QHEAD.DBF", "QREP.DBF"}));
  }
  // Once the run has ended, the same load goes in.
  const ProgramRun load = run_qfix({"records", "load", in_tree(kLiveDetail), raw});
  EXPECT_EQ(load.exit_code, 0) << load.err;
  EXPECT_EQ(counts(), "records: " + std::to_string(kHeaders) +
                          ";records: " + std::to_string(kDetails - kOrphans + 1000) + ";");
}

// A restore while a rebuild holds the tree is kept out, saying by whom, and changes nothing;
// the rebuild completes, and the restore goes in once it has ended.
TEST_F(ConcurrencyTest, ARestoreBesideARebuildIsKeptOut) {
  const ProgramRun rebuilt = run_qfix({"rebuild", tree()});
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.out << rebuilt.err;
  const ProgramRun restored = run_qfix({"restore", tree()});
  ASSERT_EQ(restored.exit_code, 0) << restored.out << restored.err;
  expect_live(before);

  // The rebuild's own session is running; the restore would take the one before it.
  const Started first = start({"rebuild", tree()});
  ASSERT_TRUE(wait_for_walk(first.pid)) << first.err();
  const ProgramRun kept_out = run_qfix({"restore", tree()});
  EXPECT_EQ(kept_out.exit_code, 1) << kept_out.out << kept_out.err;
  EXPECT_THAT(kept_out.err, HasSubstr("in use by another run (process " +
                                      std::to_string(first.pid) + "); nothing was restored"));
  EXPECT_EQ(wait_for_qfix(first.pid), 0) << first.out() << first.err();
  expect_live(expected_);
  const ProgramRun after = run_qfix({"restore", tree()});
  EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
  expect_live(before);
}

// A run killed with SIGKILL in the middle of its walk leaves no claim behind: the next rebuild
// completes, and removes what the killed one left.
TEST_F(ConcurrencyTest, AKilledClaimantLeavesNoClaim) {
  const Started first = start({"rebuild", tree()});
  ASSERT_TRUE(wait_for_walk(first.pid));
  kill_qfix(first.pid);
  EXPECT_EQ(wait_for_qfix(first.pid), kKilledStatus);
  expect_live(before);
  write_bytes(in_tree("DATA/QREP.DBF.qfix-new"), "a copy that a killed run left");
  const ProgramRun next = run_qfix({"rebuild", tree()});
  EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
  expect_live(expected_);
  EXPECT_EQ(names_in("DATA"), (std::vector<std::string>{"QHEAD.DBF", "QREP.DBF"}));
}

#if !defined(_WIN32)  // no owners there, and the module follows no links there
// A rebuild as root on a tree that belongs to another user leaves that user every file they
// had, with its owner and mode, and the ones it made; the user's own runs go on working.
TEST_F(ConcurrencyTest, RootOnAnotherUsersTreeLeavesItTheirs) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "working on another user's tree needs root";
  }
  constexpr uid_t kUser = kOtherUser;
  constexpr gid_t kGroup = kOtherGroup;
  open_tree_to_other_user(true);
  ASSERT_EQ(::chmod(in_tree(kLiveHeader).c_str(), 0640), 0);
  ASSERT_EQ(::chmod(in_tree(kLiveDetail).c_str(), 0600), 0);

  const ProgramRun as_root = run_qfix({"rebuild", tree()});
  ASSERT_EQ(as_root.exit_code, 0) << as_root.out << as_root.err;
  expect_live(expected_);
  for (const auto& entry : fs::recursive_directory_iterator(tree())) {
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kUser) << entry.path();
    EXPECT_EQ(info.st_gid, kGroup) << entry.path();
  }
  EXPECT_EQ(file_mode(in_tree(kLiveHeader)), 0640u);
  EXPECT_EQ(file_mode(in_tree(kLiveDetail)), 0600u);

  for (const char* file : {kLiveHeader, kLiveDetail}) {
    const ProgramRun check = run_qfix_as(kUser, kGroup, {"records", "check", in_tree(file)});
    EXPECT_EQ(check.exit_code, 0) << file << ": " << check.out << check.err;
  }
  const ProgramRun as_user = run_qfix_as(kUser, kGroup, {"rebuild", tree()});
  EXPECT_EQ(as_user.exit_code, 0) << as_user.out << as_user.err;
  EXPECT_THAT(as_user.out, HasSubstr("QHEAD reads terminated with 9"));
  expect_live(expected_);
}

// A live file that is a link: the file it names gets the rebuilt records, and the link stays.
TEST_F(ConcurrencyTest, ALinkedLiveFileStaysALink) {
  const std::string counts_before = counts();
  fs::create_directories(in_tree("STORE"));
  fs::rename(in_tree(kLiveDetail), in_tree("STORE/QREP.DBF"));
  fs::create_symlink("../STORE/QREP.DBF", in_tree(kLiveDetail));
  const ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(fs::is_symlink(in_tree(kLiveDetail)));
  EXPECT_EQ(fs::read_symlink(in_tree(kLiveDetail)), "../STORE/QREP.DBF");
  expect_live(expected_);
  EXPECT_EQ(names_in("STORE"), (std::vector<std::string>{"QREP.DBF"}));

  // A load and a restore replace the file the link names, and leave the link.
  const std::string raw = dir / "load.raw";
  write_bytes(raw, detail_records_to_load(in_tree(kLiveHeader)));
  const std::vector<std::vector<std::string>> commands = {
      {"records", "load", in_tree(kLiveDetail), raw}, {"restore", tree(), "--force"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    const ProgramRun replaced = run_qfix(args);
    EXPECT_EQ(replaced.exit_code, 0) << replaced.out << replaced.err;
    EXPECT_TRUE(fs::is_symlink(in_tree(kLiveDetail)));
    EXPECT_EQ(fs::read_symlink(in_tree(kLiveDetail)), "../STORE/QREP.DBF");
    EXPECT_EQ(names_in("STORE"), (std::vector<std::string>{"QREP.DBF"}));
  }
  EXPECT_EQ(counts(), counts_before);
}

#endif

}  // namespace
