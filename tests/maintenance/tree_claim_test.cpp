// The tree claim: an operation that finds the tree held by another run or a writer of a live
// file changes nothing; one that holds it keeps others out until its copy-back has ended.
#include "maintenance/tree_claim.h"

#include <functional>
#include <map>

#include "maintenance/empty.h"
#include "maintenance/rebuild.h"
#include "tests/maintenance/maintenance_fixture.h"
#include "tests/support/platform_file_calls.h"

using ::testing::ElementsAre;

namespace {

// The platform's own calls: the locks of another process, as the module's file layer takes
// them on this platform.
const FileCalls& calls() {
  return platform_file_calls();
}

// A descriptor of a file of the tree with a lock on it, as another process would hold it (a lock
// belongs to its open file, so this process's own locks on another open of the file conflict).
class HeldLock {
 public:
  HeldLock(const std::string& path, int operation, const std::string& text = "")
      : fd_(calls().open(path.c_str(), O_RDWR | O_CREAT, 0666)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(calls().flock(fd_, operation | LOCK_NB), 0) << path;
    if (!text.empty()) {
      EXPECT_EQ(calls().pwrite(fd_, text.data(), text.size(), 0),
                static_cast<ssize_t>(text.size()));
    }
  }
  ~HeldLock() { calls().close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

// Whether another process could take the exclusive lock on the file at `path` now.
bool lockable(const std::string& path) {
  const int fd = calls().open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    return false;
  }
  const bool locked = calls().flock(fd, LOCK_EX | LOCK_NB) == 0;
  calls().close(fd);
  return locked;
}

class TreeClaimTest : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    set_live(old_headers, old_details);
    std::filesystem::create_directories(dir.path() / "MODULES/QFIX/TEMP");
    // An earlier run's rebuilt files, which a run kept out must leave alone.
    FakeRecords::write_file(native("MODULES/QFIX/TEMP/QHEAD.DBF"), kHeaderLength, headers({7}));
    FakeRecords::write_file(native("MODULES/QFIX/TEMP/QREP.DBF"), kDetailLength, details(7, 1));
  }

  std::string lock_file() const { return native("MODULES/QFIX/TEMP/QFIX.LCK"); }
  std::size_t signals() const { return host->count_call("scr_signal(7,10)"); }

  // Every file of the tree but the report and the claim's own lock file, with its bytes.
  std::map<std::string, std::string> tree_files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && !name.starts_with("FIXLOG.") && name != "QFIX.LCK") {
        files[entry.path().string()] = read_bytes(entry.path().string());
      }
    }
    return files;
  }

  const std::vector<FakeRecord> old_headers = headers({2, 1});
  const std::vector<FakeRecord> old_details = join({details(1, 2), details(5, 1), details(2, 1)});
};

struct Operation {
  const char* name;
  void (*run)();
};
const Operation kOperations[] = {{"rebuild", fix_rebuild}, {"empty", fix_empty}};

// Whoever holds a part of the claim, each operation writes one line saying so, changes no file
// (the live files, the earlier rebuilt files, leftovers and the lock file all stay), opens no
// record file, gives no signal and holds nothing afterwards.
TEST_F(TreeClaimTest, AnOperationKeptOutChangesNothing) {
  struct Holder {
    const char* name;
    const char* file;  // relative to the tree
    int operation;
    std::string text;  // written into the file
    std::string line;
  };
  const Holder holders[] = {
      {"another run", "MODULES/QFIX/TEMP/QFIX.LCK", LOCK_EX, "4242       \n",
       "Files in use by another run (process 4242)"},
      {"another run whose number is not written yet", "MODULES/QFIX/TEMP/QFIX.LCK", LOCK_EX, "",
       "Files in use by another run"},
      {"a writer of the header file", "DATA/QHEAD.DBF", LOCK_SH, "",
       "QHEAD.DBF in use by another process"},
      {"a run holding the detail file", "DATA/QREP.DBF", LOCK_EX, "",
       "QREP.DBF in use by another process"},
  };
  for (const Operation& operation : kOperations) {
    for (const Holder& holder : holders) {
      SCOPED_TRACE(std::string(operation.name) + " kept out by " + holder.name);
      reset_host();
      std::filesystem::remove(lock_file());
      write_bytes(native("DATA/QREP.DBF.qfix-new"), "a stopped run's copy");
      const HeldLock held(native(holder.file), holder.operation, holder.text);
      const auto before = tree_files();
      operation.run();
      EXPECT_THAT(report_lines(), ElementsAre(holder.line));
      EXPECT_EQ(tree_files(), before);
      EXPECT_TRUE(host->records.opens.empty());
      EXPECT_EQ(signals(), 0u);
      EXPECT_TRUE(host->posted.empty());
      EXPECT_EQ(tree_claim_state.lock_fd, -1);
      EXPECT_EQ(tree_claim_state.live_fds[0], -1);
      EXPECT_EQ(tree_claim_state.live_fds[1], -1);
      // Busy, then idle again with the report closed.
      EXPECT_EQ(host->count_call("scr_goto_field(screen1,2)"), 1u);
      EXPECT_TRUE(file_exists(native("MODULES/QFIX/FIXLOG.TX1")));
    }
  }
}

// While an operation runs, it holds the lock file (with its process number in it) and both
// live files, each replaced one too; afterwards it holds nothing and the number is gone. Looked at
// from the rebuild's Esc poll, and from the empty's second copy.
TEST_F(TreeClaimTest, ARunHoldsTheTreeUntilItsCopyBackHasEnded) {
  set_live(old_headers, join({details(1, 60), details(2, 1)}));  // a poll at the 50th record
  struct Seen {
    bool lock_file_free = true;
    bool header_free = true;
    bool detail_free = true;
    std::string holder;
  };
  Seen seen;
  const auto look = [&] {
    seen.lock_file_free = lockable(lock_file());
    seen.header_free = lockable(native("DATA/QHEAD.DBF"));
    seen.detail_free = lockable(native("DATA/QREP.DBF"));
    seen.holder = read_bytes(lock_file());
  };
  const std::string own_number = std::to_string(platform_file_calls().process_id());

  host->before_key_ready = look;
  fix_rebuild();
  EXPECT_FALSE(seen.lock_file_free);
  EXPECT_FALSE(seen.header_free);
  EXPECT_FALSE(seen.detail_free);
  EXPECT_TRUE(seen.holder.starts_with(own_number + " ")) << seen.holder;
  EXPECT_EQ(signals(), 1u);

  reset_host();
  seen = Seen{};
  file_calls.rename = [](const char* from, const char* to) {
    if (slashed(to).ends_with("DATA/QREP.DBF")) {
      fake().calls.push_back("copy-back of the detail file");
      std::invoke(fake().before_key_ready);
    }
    return platform_file_calls().rename(from, to);
  };
  host->before_key_ready = look;
  fix_empty();
  file_calls_reset();
  ASSERT_EQ(host->count_call("copy-back of the detail file"), 1u);
  EXPECT_FALSE(seen.lock_file_free);
  // The header file is the new one already, and the claim holds it in its turn: no writer
  // writes into what the operation has just put in place before it ends.
  EXPECT_FALSE(seen.header_free);
  EXPECT_FALSE(seen.detail_free);
  EXPECT_EQ(signals(), 1u);

  EXPECT_TRUE(lockable(lock_file()));
  EXPECT_TRUE(lockable(native("DATA/QHEAD.DBF")));
  EXPECT_TRUE(lockable(native("DATA/QREP.DBF")));
  EXPECT_EQ(read_bytes(lock_file()).find_first_not_of(" \n"), std::string::npos);
}

// A host that keeps the live files before an operation holds the tree itself, with its own
// process number in the lock file: each operation takes that hold as its claim, does its work,
// and leaves the host's hold and number in place. The same hold with another number keeps it
// out.
TEST_F(TreeClaimTest, AHoldOfTheHostProcessItselfIsTheOperationsClaim) {
  const std::string own_number = std::to_string(platform_file_calls().process_id());
  const std::string own_text = own_number + std::string(11 - own_number.size(), ' ') + "\n";
  for (const Operation& operation : kOperations) {
    SCOPED_TRACE(operation.name);
    reset_host();
    set_live(old_headers, old_details);
    {
      const HeldLock tree(lock_file(), LOCK_EX, own_text);
      const HeldLock header(native("DATA/QHEAD.DBF"), LOCK_EX);
      const HeldLock detail(native("DATA/QREP.DBF"), LOCK_EX);
      operation.run();
      EXPECT_EQ(signals(), 1u) << ::testing::PrintToString(report_lines());
      EXPECT_EQ(live_headers(),
                operation.run == fix_rebuild ? old_headers : std::vector<FakeRecord>{});
      EXPECT_EQ(read_bytes(lock_file()), own_text);
      EXPECT_FALSE(lockable(lock_file()));
    }
    EXPECT_EQ(tree_claim_state.lock_fd, -1);

    reset_host();
    set_live(old_headers, old_details);
    const HeldLock other(lock_file(), LOCK_EX, "4242       \n");
    operation.run();
    EXPECT_THAT(report_lines(), ElementsAre("Files in use by another run (process 4242)"));
    EXPECT_EQ(live_headers(), old_headers);
  }
}

// A claimed run removes the temporary copies that a killed run left beside the live files,
// whether or not it then copies anything.
TEST_F(TreeClaimTest, AClaimedRunRemovesLeftoversBesideTheLiveFiles) {
  for (const Operation& operation : kOperations) {
    SCOPED_TRACE(operation.name);
    reset_host();
    std::filesystem::remove(native("MODULES/QFIX/EMPTY/QHEAD.DBF"));  // nothing is copied back
    write_bytes(native("DATA/QHEAD.DBF.qfix-new"), "a stopped run's copy");
    write_bytes(native("DATA/QREP.DBF.qfix-new"), "a stopped run's copy");
    operation.run();
    EXPECT_FALSE(file_exists(native("DATA/QHEAD.DBF.qfix-new")));
    EXPECT_FALSE(file_exists(native("DATA/QREP.DBF.qfix-new")));
    EXPECT_EQ(live_headers(), old_headers);
    EXPECT_EQ(signals(), 0u);
    FakeRecords::write_file(native("MODULES/QFIX/EMPTY/QHEAD.DBF"), kHeaderLength, {});
  }
}

// The lock file is not needed for the claim: where it cannot be made (the empty does not make
// TEMP for it), the live files' locks alone keep other runs and writers out.
TEST_F(TreeClaimTest, WithoutAWorkDirectoryTheLiveFilesAloneAreClaimed) {
  std::filesystem::remove_all(dir.path() / "MODULES/QFIX/TEMP");
  fix_empty();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "MODULES/QFIX/TEMP"));
  EXPECT_EQ(signals(), 1u);

  reset_host();
  set_live(old_headers, old_details);
  const HeldLock writer(native("DATA/QREP.DBF"), LOCK_SH);
  fix_empty();
  EXPECT_THAT(report_lines(), ElementsAre("QREP.DBF in use by another process"));
  EXPECT_EQ(live_headers(), old_headers);
}

#if !defined(_WIN32)
// Root on another user's tree: the work directory and the lock file it makes are that user's,
// so that the user's own runs can go on using them.
TEST_F(TreeClaimTest, WhatARunAsRootMakesBelongsToTheTreesOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving files to another user needs root";
  }
  std::filesystem::remove_all(dir.path() / "MODULES/QFIX/TEMP");
  ASSERT_EQ(::chown(native("MODULES/QFIX").c_str(), 65534, 65533), 0);
  fix_rebuild();
  struct stat work {};
  struct stat lock {};
  ASSERT_EQ(::stat(native("MODULES/QFIX/TEMP").c_str(), &work), 0);
  ASSERT_EQ(::stat(lock_file().c_str(), &lock), 0);
  EXPECT_EQ(work.st_uid, 65534u);
  EXPECT_EQ(work.st_gid, 65533u);
  EXPECT_EQ(lock.st_uid, 65534u);
  EXPECT_EQ(lock.st_gid, 65533u);
  EXPECT_EQ(signals(), 1u);
}
#endif

}  // namespace
