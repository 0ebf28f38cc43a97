// The rebuild of a tree of the middle size (10,000 headers, 100,000 details), killed with
// SIGKILL at random moments, many times over: after every kill each live file is byte for byte
// either the file it was or the file a completed rebuild makes, and a following rebuild
// completes.
#include <gmock/gmock.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "platform/records/journal_vfs.h"
#include "tests/e2e/faults/fault_tree.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Kills per test, each of a rebuild of a fresh copy of the tree: every other one at any moment
// of the run, the others during the copy-back.
constexpr int kKills = 6;

// The module writes the new copy of a live file beside it under this name, then renames it.
constexpr const char* kNewCopySuffix = ".qfix-new";

// Waits until there is a file at `path` (or, with `present` false, none), looking every
// millisecond. False when that did not come within `limit`.
bool wait_for_file(const std::string& path, std::chrono::duration<double> limit,
                   bool present = true) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (fs::exists(path) == present) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct Digests {
  Digest header;
  Digest detail;
};

class KillTest : public FaultTreeTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  static constexpr int kHeaders = 10000;
  static constexpr int kDetails = 100000;
  static constexpr int kOrphans = 500;

  Digests digests(const std::string& tree_dir) const {
    return {digest_of(tree_dir + "/" + kLiveHeader), digest_of(tree_dir + "/" + kLiveDetail)};
  }

  // Each live file is either the old or the new one. Returns what they are, for the log.
  std::string expect_old_or_new(const Digests& old_files, const Digests& new_files) const {
    const Digests now = digests(tree());
    EXPECT_TRUE(now.header == old_files.header || now.header == new_files.header)
        << kLiveHeader << " is neither the old nor the rebuilt file";
    EXPECT_TRUE(now.detail == old_files.detail || now.detail == new_files.detail)
        << kLiveDetail << " is neither the old nor the rebuilt file";
    const char* header = now.header == new_files.header ? "new" : "old";
    const char* detail = now.detail == new_files.detail ? "new" : "old";
    return std::string("header ") + header + ", detail " + detail;
  }

  bool hot_journal_in_work_directory() const {
    return hot_journal_beside(in_tree("MODULES/QFIX/TEMP/QHEAD.DBF")) ||
           hot_journal_beside(in_tree("MODULES/QFIX/TEMP/QREP.DBF"));
  }
};

TEST_P(KillTest, EachLiveFileIsOldOrNewAfterEveryKillAndAFollowingRebuildCompletes) {
  const uint32_t seed = GetParam();
  const std::string pristine = dir / "pristine";
  const ProgramRun init = run_qfix({"init", pristine, "--headers", std::to_string(kHeaders),
                                    "--details", std::to_string(kDetails), "--orphans",
                                    std::to_string(kOrphans), "--seed", std::to_string(seed)});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  // A rebuild writes the header records in the order it finds them, so that it would give back
  // the very bytes that init wrote. Compacted, the old header file holds the same records in
  // other bytes, and the kills can show which header file is in place.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((pristine + "/" + kLiveHeader).c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const Digests old_files = digests(pristine);
  for (const char* file : {kLiveHeader, kLiveDetail}) {
    const ProgramRun check = run_qfix({"records", "check", pristine + "/" + file});
    EXPECT_EQ(check.exit_code, 0) << check.out;
  }

  // A completed rebuild gives the new files, the length of a run to choose moments in, and
  // how long the detail file's new copy stands beside it before it is renamed into place.
  fs::copy(pristine, tree(), fs::copy_options::recursive);
  const std::string new_copy = in_tree(kLiveDetail) + kNewCopySuffix;
  const Clock::time_point start = Clock::now();
  RunningQfix reference({"rebuild", tree()});
  ASSERT_TRUE(wait_for_file(new_copy, std::chrono::seconds(120)));
  const Clock::time_point copy_start = Clock::now();
  ASSERT_TRUE(wait_for_file(new_copy, std::chrono::seconds(120), false));
  const auto copy_length = std::chrono::duration<double>(Clock::now() - copy_start);
  ASSERT_EQ(reference.wait(), 0);
  const auto length = std::chrono::duration<double>(Clock::now() - start);
  const Digests new_files = digests(tree());
  ASSERT_NE(new_files.header, old_files.header);
  ASSERT_NE(new_files.detail, old_files.detail);
  expect_sound(kLiveHeader);
  expect_sound(kLiveDetail);
  std::cout << "  a rebuild takes " << length.count() << " s, the copy-back of " << kLiveDetail
            << " " << copy_length.count() << " s of it" << std::endl;

  std::mt19937 random(seed);
  std::uniform_real_distribution<double> anywhere(0.0, length.count());
  // Some of these fall after the rename, while the run finishes.
  std::uniform_real_distribution<double> into_the_copy(0.0, 1.25 * copy_length.count());
  int copies_seen = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    fs::remove_all(tree());
    fs::copy(pristine, tree(), fs::copy_options::recursive);
    RunningQfix rebuild({"rebuild", tree()});
    double delay = 0;
    std::string moment;
    if (kill % 2 == 0) {
      delay = anywhere(random);
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      moment = "after " + std::to_string(delay) + " s";
    } else {
      // While the detail file is copied back: its new copy is written beside it, then renamed
      // over it. Those few moments decide whether a live file can be lost.
      const bool seen = wait_for_file(new_copy, 10 * length);
      copies_seen += seen ? 1 : 0;
      delay = into_the_copy(random);
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      moment = std::to_string(delay) + " s into the copy-back" + (seen ? "" : " (not seen)");
    }
    const std::optional<int> ended = rebuild.kill();
    const std::string files = expect_old_or_new(old_files, new_files);
    const bool journal_left = hot_journal_in_work_directory();
    std::cout << "  kill " << moment << " of a rebuild of " << length.count()
              << " s: " << (ended ? "had ended" : "cut short") << "; " << files
              << (journal_left ? "; a hot journal left in TEMP" : "") << std::endl;
    if (ended) {
      EXPECT_EQ(*ended, 0) << "a rebuild that ended by itself";
      EXPECT_EQ(digests(tree()).detail, new_files.detail) << "a rebuild that ended by itself";
      continue;
    }

    // A journal left hot belongs to the rebuilt file of the killed run, which the next run
    // replaces by a fresh template copy: it must not be played back onto that copy.
    const ProgramRun following = run_qfix({"rebuild", tree()});
    EXPECT_EQ(following.exit_code, 0) << following.out << following.err;
    const Digests now = digests(tree());
    EXPECT_EQ(now.header, new_files.header);
    EXPECT_EQ(now.detail, new_files.detail);
  }
  // Without this the kills meant for the copy-back would quietly fall after the run.
  EXPECT_EQ(copies_seen, kKills / 2)
      << "the new copy of " << kLiveDetail << " was not seen beside it";
}

// Four trees of different records, 24 kills in all, run side by side by ctest.
INSTANTIATE_TEST_SUITE_P(Seeds, KillTest, ::testing::Values(11u, 12u, 13u, 14u));

// What the kills above meet now and then, made on purpose: the rebuilt detail file of an
// earlier run is left with a hot journal, as by a process killed during its commit. The next
// rebuild lays the template in its place and must not find the old journal played back onto
// it (it would put records of the old run, or pages of them, into the new file).
class StaleJournalTest : public FaultTreeTest {};

TEST_F(StaleJournalTest, AJournalLeftByAKilledRunIsNotPlayedBackOntoTheNewTemplate) {
  make_tree(300, 3000, 40);
  const LiveFiles expected = rebuilt();
  ASSERT_EQ(run_qfix({"rebuild", tree()}).exit_code, 0);
  const std::string rebuilt_detail = in_tree("MODULES/QFIX/TEMP/QREP.DBF");
  // A child changes the rebuilt file in a transaction whose pages spill to the file before the
  // commit (so its journal is hot), and dies without committing.
  const pid_t child = ::fork();
  if (child == 0) {
    // Through the record manager's VFS, so that the journal is named as the manager names it.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(rebuilt_detail.c_str(), &db, SQLITE_OPEN_READWRITE,
                        records::journal_vfs::name()) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA cache_size = 2; BEGIN; DELETE FROM records;", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int how = 0;
  ::waitpid(child, &how, 0);
  ASSERT_TRUE(WIFEXITED(how) && WEXITSTATUS(how) == 0);
  ASSERT_TRUE(hot_journal_beside(rebuilt_detail));

  const ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  expect_live(expected);
  EXPECT_FALSE(hot_journal_beside(rebuilt_detail))
      << "the old journal was left beside the new file";
}

}  // namespace
