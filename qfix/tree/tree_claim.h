// A host tree claimed from outside the module as a maintenance run claims it, for the commands
// that replace live files themselves (`qfix restore`, `qfix recover`): the module's lock file
// MODULES/QFIX/TEMP/QFIX.LCK (maintenance/tree_claim.h), with this process's number written in
// it while it is held, then the exclusive claim of each live file to be replaced
// (platform/records/write_claim.h) and a hold for replacing it (system::HeldForReplacing). No
// rebuild, empty or writer runs beside it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/records/write_claim.h"
#include "qfix/system/file_lock.h"
#include "qfix/system/system.h"
#include "qfix/tree/host_config.h"

namespace qfix_tool {

// The tree's lock as a run holds it: the module's lock file locked, with this process's number
// written in it for a run that it keeps out to name; the number is taken out again before the
// lock goes. Held by a TreeClaim, or by a session backup for the module it starts.
class TreeLock {
 public:
  // Tries once (the module's work folder must be there). Without the lock, why:
  // held_elsewhere() when another run holds it, else what keeps the lock file from being had.
  static Tried<TreeLock> try_take(const HostConfig& config);

  TreeLock(TreeLock&& other) noexcept;
  TreeLock& operator=(TreeLock&& other) noexcept;
  ~TreeLock();

  // The lock file.
  const std::filesystem::path& file() const { return file_; }

 private:
  TreeLock(FileLock lock, std::filesystem::path file);
  void release();

  std::optional<FileLock> lock_;
  std::filesystem::path file_;
};

class TreeClaim {
 public:
  // Takes the tree's lock (where the module's work directory is), then the claim of each of
  // `files` that exists, then removes the temporaries that stopped processes left beside them
  // (new_file.h), naming each on standard error. Throws CommandError naming what failed
  // and ending with `nothing_done` ("nothing was restored"), RefusedError when another run,
  // writer or process holds the tree or a file; nothing is held then.
  TreeClaim(const HostConfig& config, const std::vector<std::filesystem::path>& files,
            std::string_view nothing_done);
  ~TreeClaim();
  TreeClaim(const TreeClaim&) = delete;
  TreeClaim& operator=(const TreeClaim&) = delete;

  // On Windows, lets go of the live files' claims before they are renamed over: Windows renames
  // nothing over a file that a process holds open, the claim's own handle too. A writer that
  // opens the file in the moment between makes the rename fail, and nothing is lost. The tree's
  // lock still keeps runs out.
  void release_live();

  // Lets go of everything, the process number in the lock file first.
  void release();

 private:
  std::optional<TreeLock> lock_;
  std::vector<std::unique_ptr<records::WriteClaim>> live_;
  std::vector<std::unique_ptr<system::HeldForReplacing>> holds_;
};

// Removes the temporaries that stopped processes left beside the live files of the tree of
// `config`, when the tree can be claimed at once (otherwise whoever holds it may be filling
// them): for the commands whose claim the module itself takes. Says on standard error what it
// removed.
void remove_leftovers_of_tree(const HostConfig& config);

}  // namespace qfix_tool
