#include "qfix/report_statuses.h"

#include <algorithm>
#include <filesystem>
#include <optional>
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

// A status as the report writes it: digits, perhaps after a minus.
bool is_number(std::string_view text) {
  const std::string_view digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
  return !digits.empty() && digits.size() < 10 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "NAME (N)" at the end of a report line: the file's name and the status.
std::optional<std::pair<std::string, std::string>> name_and_status(std::string_view rest) {
  const std::size_t open = rest.rfind(" (");
  if (open == std::string_view::npos || open == 0 || rest.size() < open + 4 || rest.back() != ')') {
    return std::nullopt;
  }
  const std::string_view name = rest.substr(0, open);
  const std::string_view number = rest.substr(open + 2, rest.size() - open - 3);
  if (name.find(' ') != std::string_view::npos || !is_number(number)) {
    return std::nullopt;
  }
  return std::make_pair(std::string(name), std::string(number));
}

}  // namespace

std::vector<std::string> explain_statuses(std::string_view report_text, const HostConfig& config) {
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
  // The lines of the rebuild that carry a status, and whether the file they concern is the
  // live one.
  struct Form {
    std::string_view start;
    bool live;
  };
  static constexpr Form kForms[] = {
      {"Can't open existing ", true}, {"Can't open new ", false}, {"can't read ", true},
      {"can't write ", false},        {"can't close ", false},
  };
  constexpr std::string_view kSummary = "QHEAD reads terminated with ";
  // The line of a rebuild that the operator (Esc) or a signal stopped: its reads ended with
  // status 0 before the end of the file, which is no "done".
  constexpr std::string_view kStopped = "Aborted by user";
  bool stopped = false;
  std::istringstream in{std::string(report_text)};
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view text = line;
    if (text.substr(0, kStopped.size()) == kStopped) {
      stopped = true;
      continue;
    }
    if (text.substr(0, kSummary.size()) == kSummary) {
      const std::string_view number = text.substr(kSummary.size());
      if (stopped && number == "0") {
        lines.push_back("status 0: the reads stopped before the end of " +
                        shown_path(fs::path(config.data_prefix) / "QHEAD.DBF", config) +
                        ": the rebuild was stopped, and nothing was copied back");
      } else if (is_number(number) && last_failure != std::stol(std::string(number))) {
        explain(std::string(number), "QHEAD.DBF", true);
      }
      last_failure.reset();  // the next run's lines follow
      stopped = false;
      continue;
    }
    for (const Form& form : kForms) {
      if (text.substr(0, form.start.size()) == form.start) {
        if (const auto found = name_and_status(text.substr(form.start.size()))) {
          explain(found->second, found->first, form.live);
        }
        break;
      }
    }
  }
  return lines;
}

}  // namespace qfix_tool
