// What the fault tests share: a host tree made by `qfix init`, the live files' contents to
// compare with, what a rebuild without faults makes of them, the run report, the error log, and
// the tools to damage a record file or to stop the program at any moment.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/host/host_tree.h"

// The bytes of both live files.
struct LiveFiles {
  std::string header;
  std::string detail;
};

// One record of the host's error log, as `qfix errors --json` gives it.
struct PostedError {
  std::string code;       // "0x85F5E11C"
  int error_number = -1;  // the errno a file failure carries, -1 for none
  std::string text;
};

// The empty templates the live files are made from.
inline constexpr const char* kHeaderTemplate = "MODULES/QFIX/EMPTY/QHEAD.DBF";
inline constexpr const char* kDetailTemplate = "MODULES/QFIX/EMPTY/QREP.DBF";

class FaultTreeTest : public HostTreeTest {
 protected:
  LiveFiles live() const;
  // What a rebuild without faults makes of the tree as it stands, done in a copy of it.
  LiveFiles rebuilt();
  // Both live files hold exactly `expected`, and `qfix records check` finds each sound.
  void expect_live(const LiveFiles& expected) const;

  // A path as the module builds it: the tree's root prefix, then `relative` (backslashes).
  std::string module_path(const std::string& relative) const {
    return tree() + kSeparator + relative;
  }
  // FIXLOG.TXT, "" when there is none.
  std::string report() const;
  std::vector<PostedError> errors() const;
  // The names in a directory of the tree, sorted.
  std::vector<std::string> names_in(const std::string& relative) const;

#if !defined(_WIN32)
  // Another user than the test's (nobody), as whom a test running as root runs the program.
  static constexpr uid_t kOtherUser = 65534;
  static constexpr gid_t kOtherGroup = 65534;
  // Lets kOtherUser reach the tree through the test's directory; with `give`, makes the tree
  // and everything in it theirs. Needs root.
  void open_tree_to_other_user(bool give) const;
#endif
};

// Size and FNV-1a hash of a file's bytes: enough to tell whether two large files are equal.
struct Digest {
  uint64_t size = UINT64_MAX;  // the file's size; UINT64_MAX when it cannot be read
  uint64_t hash = 0;
  friend bool operator==(const Digest&, const Digest&) = default;
};
Digest digest_of(const std::string& path);

// A hot journal beside the record file at `path`, of whatever identity (the record manager
// names each journal after the file it was made for): one left by a process that stopped
// during a commit.
bool hot_journal_beside(const std::string& path);

// The number of a leaf page of the b-tree `name` (the table "records" or one of its indexes)
// of the record file at `path`, from the middle of the tree; 0 when it cannot be found.
uint32_t middle_leaf_page(const std::string& path, const std::string& name);
// The root page of the b-tree `name` of the record file at `path`; 0 when it cannot be found.
uint32_t root_page(const std::string& path, const std::string& name);
// The leaf pages of the table `name` of the record file at `path`, each with the row ids (for
// the records table, the stored positions) of its cells, read from the pages themselves.
std::map<uint32_t, std::vector<int64_t>> table_leaves(const std::string& path,
                                                      const std::string& name);
// Overwrites page `page` (from 1) of the database file at `path` with bytes no page can hold.
void damage_page(const std::string& path, uint32_t page);

// A qfix program started and not waited for, standard input empty and its output dropped.
class RunningQfix {
 public:
  explicit RunningQfix(const std::vector<std::string>& args);
  ~RunningQfix();  // kills it if it still runs
  RunningQfix(const RunningQfix&) = delete;
  RunningQfix& operator=(const RunningQfix&) = delete;

  // SIGKILL and wait. Returns nothing when the program was still running (the kill cut it
  // short), its exit status when it had ended by itself.
  std::optional<int> kill();
  // Waits for the program's end: its exit status, or 128 + the signal that ended it.
  int wait();

 private:
  pid_t pid_ = -1;
};
