#include "qfix/tree/tree_claim.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include "platform/regular_file.h"
#include "qfix/failure.h"
#include "qfix/system/new_file.h"
#include "qfix/system/system.h"
#include "qfix/tree/live_files.h"
#include "qfix/tree/tree_guard.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;

// The lock file's text: the holder's process number in 11 characters and a line end, as the
// module writes it; blank while nobody holds the lock.
constexpr std::size_t kHolderSize = 12;

// The process number that the holder wrote into the tree's lock file, "" when none.
std::string holder_of(const fs::path& lock_file) {
  std::string text;
  if (!platform::read_regular_file_part(lock_file, 0, kHolderSize, text).empty()) {
    return "";
  }
  const std::size_t digits = text.find_first_not_of("0123456789");
  return text.substr(0, digits);
}

// Writes `number` (0: none) as the holder of the lock file; a file that cannot be written keeps
// its text, which then names nobody who holds the lock now only until the module writes it.
void write_holder(const fs::path& lock_file, long number) {
  char text[kHolderSize + 1];
  if (number > 0) {
    std::snprintf(text, sizeof text, "%-11ld\n", number);
  } else {
    std::snprintf(text, sizeof text, "%11s\n", "");
  }
  platform::RegularFile file = platform::RegularFile::open(lock_file, O_WRONLY);
  if (file.ok()) {
    file.write(std::string_view(text, kHolderSize));
  }
}

}  // namespace

Tried<TreeLock> TreeLock::try_take(const HostConfig& config) {
  fs::path file = config.layout().claim_lock_file();
  Tried<FileLock> lock = FileLock::try_take(file);
  if (!lock) {
    return Tried<TreeLock>::failed(lock.why(), lock.held_elsewhere());
  }
  write_holder(file, system::process_id());
  return TreeLock(std::move(*lock), std::move(file));
}

TreeLock::TreeLock(FileLock lock, fs::path file) : lock_(std::move(lock)), file_(std::move(file)) {}

TreeLock::TreeLock(TreeLock&& other) noexcept
    : lock_(std::exchange(other.lock_, std::nullopt)), file_(std::move(other.file_)) {}

TreeLock& TreeLock::operator=(TreeLock&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::exchange(other.lock_, std::nullopt);
    file_ = std::move(other.file_);
  }
  return *this;
}

TreeLock::~TreeLock() {
  release();
}

void TreeLock::release() {
  if (lock_) {
    write_holder(file_, 0);
    lock_.reset();
  }
}

TreeClaim::TreeClaim(const HostConfig& config, const std::vector<fs::path>& files,
                     std::string_view nothing_done) {
  const fs::path work = config.layout().work_directory();
  expect_own_folder(work);
  std::error_code error;
  if (fs::is_directory(work, error)) {
    const fs::path lock_file = config.layout().claim_lock_file();
    Tried<TreeLock> lock = TreeLock::try_take(config);
    // Something else in the lock file's place (a link, a FIFO) would keep the module's runs from
    // claiming the tree as well.
    if (!lock && fs::exists(fs::symlink_status(lock_file, error)) &&
        !fs::is_regular_file(fs::symlink_status(lock_file, error))) {
      fail(lock_file.string(), lock.why() + "; " + std::string(nothing_done));
    }
    if (lock.held_elsewhere()) {
      // Whoever holds the lock now wrote its number there when it took it.
      const std::string holder = holder_of(lock_file);
      std::string why = "in use by another run";
      if (!holder.empty()) {
        why += " (process " + holder + ")";
      }
      refuse(config.tree.string(), why + "; " + std::string(nothing_done));
    }
    lock_ = lock.take();
    // Without a lock file the live files' claims keep other runs off on their own.
  }
  for (const fs::path& file : files) {
    // A replacement that the process running it did not live to finish left the old file aside.
    system::put_back_replaced(file);
    if (!fs::exists(file, error)) {
      continue;
    }
    auto claim = std::make_unique<records::WriteClaim>(file.string());
    if (claim->status() != records::Status::ok) {
      release();
      std::string why(records::status_text(claim->status()));
      if (claim->status() == records::Status::locked) {
        refuse(file.string(), "in use by another run or writer; " + std::string(nothing_done));
      }
      if (const platform::RegularFile opened = platform::RegularFile::open(file, O_RDONLY);
          opened.not_regular()) {
        why = opened.error();  // what is there instead of a file
      }
      fail(file.string(), why + "; " + std::string(nothing_done));
    }
    live_.push_back(std::move(claim));
    // Both files can be replaced, or neither is: a handle that would keep one from being
    // replaced keeps the command out before it changes anything.
    auto hold = std::make_unique<system::HeldForReplacing>(file);
    if (hold->in_use()) {
      release();
      refuse(file.string(), "in use by another process, which keeps it from being replaced; " +
                                std::string(nothing_done));
    }
    holds_.push_back(std::move(hold));
  }
  // Held: nobody is filling a temporary beside these files now.
  for (const fs::path& file : files) {
    for (const fs::path& removed : remove_leftovers(file)) {
      std::cerr << "qfix: removed " << removed.string()
                << ", which a command that was stopped left\n";
    }
  }
}

TreeClaim::~TreeClaim() {
  release();
}

void TreeClaim::release_live() {
#if defined(_WIN32)
  for (const auto& claim : live_) {
    claim->release();
  }
#endif
}

void TreeClaim::release() {
  holds_.clear();
  live_.clear();
  lock_.reset();
}

void remove_leftovers_of_tree(const HostConfig& config) {
  std::vector<fs::path> targets;
  for (const std::string_view name : kLiveFileNames) {
    targets.push_back(live_target(config, name));
  }
  try {
    TreeClaim claim(config, targets, "");
  } catch (const CommandError&) {
    // Held by another process, or not to be had: its holder tidies, or the module says why.
  }
}

}  // namespace qfix_tool
