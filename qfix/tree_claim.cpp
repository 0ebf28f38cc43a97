#include "qfix/tree_claim.h"

#include <string>

#include "platform/regular_file.h"
#include "qfix/command.h"
#include "qfix/tree_guard.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;

// The process number that the module's run wrote into the tree's lock file, "" when none.
std::string holder_of(const fs::path& lock_file) {
  std::string text;
  if (!platform::read_regular_file_part(lock_file, 0, 12, text).empty()) {
    return "";
  }
  const std::size_t digits = text.find_first_not_of("0123456789");
  return text.substr(0, digits);
}

}  // namespace

TreeClaim::TreeClaim(const HostConfig& config, const std::vector<fs::path>& files,
                     std::string_view nothing_done) {
  const fs::path work = config.module_directory() / "TEMP";
  expect_own_folder(work);
  std::error_code error;
  if (fs::is_directory(work, error)) {
    const fs::path lock_file = work / "QFIX.LCK";
    FileLock::Outcome outcome{};
    std::string why;
    lock = FileLock::try_take(lock_file, outcome, &why);
    // Something else in the lock file's place (a link, a FIFO) would keep the module's runs from
    // claiming the tree as well.
    if (!lock && fs::exists(fs::symlink_status(lock_file, error)) &&
        !fs::is_regular_file(fs::symlink_status(lock_file, error))) {
      fail(lock_file.string(), why + "; " + std::string(nothing_done));
    }
    if (outcome == FileLock::Outcome::taken_elsewhere) {
      const std::string holder = holder_of(lock_file);
      std::string why = "in use by another run";
      if (!holder.empty()) {
        why += " (process " + holder + ")";
      }
      fail(config.tree.string(), why + "; " + std::string(nothing_done));
    }
    // Without a lock file the live files' claims keep other runs off on their own.
  }
  for (const fs::path& file : files) {
    if (!fs::exists(file, error)) {
      continue;
    }
    auto claim = std::make_unique<records::WriteClaim>(file.string());
    if (claim->status() != records::Status::ok) {
      fail(file.string(), (claim->status() == records::Status::locked
                               ? std::string("in use by another run or writer")
                               : std::string(records::status_text(claim->status()))) +
                              "; " + std::string(nothing_done));
    }
    live.push_back(std::move(claim));
  }
}

void TreeClaim::release_live() {
#if defined(_WIN32)
  for (const auto& claim : live) {
    claim->release();
  }
#endif
}

}  // namespace qfix_tool
