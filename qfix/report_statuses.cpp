#include "qfix/report_statuses.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <utility>

#include "platform/records/status.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;

// The file's path from the tree when it lies inside it, else as it is.
std::string shown_path(const fs::path& file, const HostConfig& config) {
  const fs::path relative = file.lexically_normal().lexically_relative(config.tree);
  if (relative.empty() || *relative.begin() == "..") {
    return file.string();
  }
  return relative.string();
}

}  // namespace

std::vector<std::string> explain_statuses(std::string_view report_text, const HostConfig& config) {
  // The lines of the rebuild and the empty operation that carry a status, and whether the file
  // they concern is the live one.
  static const std::regex kOpen(R"(^Can't open (existing|new) (\S+) \((-?[0-9]+)\)$)");
  static const std::regex kCall(R"(^can't (read|write|close) (\S+) \((-?[0-9]+)\)$)");
  static const std::regex kSummary(R"(^QHEAD reads terminated with (-?[0-9]+)$)");
  std::vector<std::pair<long, std::string>> seen;  // status, file
  std::vector<std::string> lines;
  // The summary gives the run's last status: after a failed open, write, read or close, that
  // call's status, already explained with its file; else the header file's last read.
  std::optional<long> last_failure;
  const auto explain = [&](const std::string& number, const std::string& name, bool live) {
    const long status = std::stol(number);
    last_failure = status;
    const fs::path file =
        live ? fs::path(config.data_prefix) / name : config.module_directory() / "TEMP" / name;
    const std::string path = shown_path(file, config);
    if (std::find(seen.begin(), seen.end(), std::make_pair(status, path)) != seen.end()) {
      return;
    }
    seen.emplace_back(status, path);
    lines.push_back("status " + number + ": " +
                    std::string(records::status_text(static_cast<records::Status>(status))) + ": " +
                    path);
  };
  std::istringstream in{std::string(report_text)};
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_match(line, match, kOpen)) {
      explain(match[3], match[2], match[1] == "existing");
    } else if (std::regex_match(line, match, kCall)) {
      explain(match[3], match[2], match[1] == "read");
    } else if (std::regex_match(line, match, kSummary)) {
      if (last_failure != std::stol(match[1])) {
        explain(match[1], "QHEAD.DBF", true);
      }
      last_failure.reset();  // the next run's lines follow
    }
  }
  return lines;
}

}  // namespace qfix_tool
