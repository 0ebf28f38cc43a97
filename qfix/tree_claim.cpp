#include "qfix/tree_claim.h"

#include <fstream>
#include <string>

#include "qfix/command.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;

// The process number that the module's run wrote into the tree's lock file, "" when none.
std::string holder_of(const fs::path& lock_file) {
  std::ifstream in(lock_file, std::ios::binary);
  std::string text(12, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t digits = text.find_first_not_of("0123456789");
  return text.substr(0, digits);
}

}  // namespace

TreeClaim::TreeClaim(const HostConfig& config, const std::vector<fs::path>& files,
                     std::string_view nothing_done) {
  const fs::path work = config.module_directory() / "TEMP";
  std::error_code error;
  if (fs::is_directory(work, error)) {
    const fs::path lock_file = work / "QFIX.LCK";
    FileLock::Outcome outcome{};
    lock = FileLock::try_take(lock_file, outcome);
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
