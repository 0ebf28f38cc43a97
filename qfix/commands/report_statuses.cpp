#include "qfix/commands/report_statuses.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/records/status.h"
#include "qfix/commands/command.h"
#include "qfix/tree/live_files.h"
#include "report/error_log.h"
#include "report/report_lines.h"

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

// A path as the module writes it, or as a post keeps it, with one separator: the module puts
// backslashes between the names it adds to the host's prefixes.
std::string one_separator(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Whether a post names `file`: the whole path, or the last 128 characters that a record keeps
// of a longer one.
bool names(const PostedFailure& post, const fs::path& file) {
  constexpr std::size_t kKept = sizeof(ErrorRecord::text);
  const std::string path = one_separator(file.string());
  const std::string posted = one_separator(post.path);
  return posted == path || (posted.size() == kKept && path.ends_with(posted));
}

// The name of the record file that a line ends with, after a slash or a backslash, when it is
// one of the two.
std::optional<std::string> file_named_last(std::string_view line) {
  const std::size_t slash = line.find_last_of("/\\");
  const std::string_view name = line.substr(slash == std::string_view::npos ? 0 : slash + 1);
  for (const std::string_view file : kLiveFileNames) {
    if (name == file) {
      return std::string(file);
    }
  }
  return std::nullopt;
}

// The posts of a run, taken in the order of the report lines that they explain.
class Posts {
 public:
  explicit Posts(std::span<const PostedFailure> posted) : posted_(posted) {}

  // The next post that names `source` or `destination`, and whether it names the source.
  std::optional<std::pair<PostedFailure, bool>> take(const fs::path& source,
                                                     const fs::path& destination) {
    for (std::size_t i = next_; i < posted_.size(); ++i) {
      const bool from = names(posted_[i], source);
      if (from || names(posted_[i], destination)) {
        next_ = i + 1;
        return std::make_pair(posted_[i], from);
      }
    }
    return std::nullopt;
  }

 private:
  std::span<const PostedFailure> posted_;
  std::size_t next_ = 0;
};

}  // namespace

std::vector<std::string> explain_statuses(std::string_view report_text, const HostConfig& config,
                                          std::span<const PostedFailure> posted) {
  std::vector<std::pair<long, std::string>> seen;  // status, file
  std::vector<std::string> lines;
  Posts posts(posted);
  const fs::path templates = config.layout().template_directory();
  const fs::path rebuilt = config.layout().work_directory();
  const fs::path live = config.layout().data_directory();
  // A copy that failed: "DESTINATION was not VERB: the SOURCE_KIND SOURCE could not be read:
  // REASON (errno N); ...", or "DESTINATION was not VERB from the SOURCE_KIND SOURCE: it could
  // not be written: ..." ("by" instead of "from" for a replacement).
  const auto failed_copy = [&](const fs::path& source, std::string_view source_kind,
                               const fs::path& destination, std::string_view verb) {
    const std::string from = std::string(source_kind) + " " + shown_path(source, config);
    const std::string to = shown_path(destination, config) + " was not " + std::string(verb);
    const std::string by = verb == "replaced" ? " by the " : " from the ";
    const auto post = posts.take(source, destination);
    if (!post) {
      return to + by + from + "; no error record of the run says why";
    }
    const std::string reason = std::string(std::strerror(post->first.error_number)) + " (errno " +
                               std::to_string(post->first.error_number) + "); 'qfix errors " +
                               config.tree.string() + "' has the details";
    return post->second ? to + ": the " + from + " could not be read: " + reason
                        : to + by + from + ": it could not be written: " + reason;
  };
  // The summary gives the run's last status: after a failed open, write, read or close, that
  // call's status, already explained with its file; else the header file's last read.
  std::optional<long> last_failure;
  // Gives whether the line was added: not when it was explained for the file already.
  const auto explain = [&](const std::string& number, const std::string& name, bool is_live) {
    const long status = std::stol(number);
    last_failure = status;
    const fs::path file = is_live ? live / name : rebuilt / name;
    const std::string path = shown_path(file, config);
    if (std::find(seen.begin(), seen.end(), std::make_pair(status, path)) != seen.end()) {
      return false;
    }
    seen.emplace_back(status, path);
    lines.push_back("status " + number + ": " +
                    status_reason(static_cast<records::Status>(status)) + ": " + path);
    return true;
  };
  // A rebuilt file that could not be opened: it is laid in TEMP as a copy of its template, so
  // a status 12 is a copy that failed, and any other is a status of the template's copy.
  const auto explain_new = [&](const std::string& number, const std::string& name) {
    const long status = std::stol(number);
    if (status != static_cast<long>(records::Status::file_not_found)) {
      if (explain(number, name, false)) {
        lines.back() += ", the copy of the template " + shown_path(templates / name, config);
      }
      return;
    }
    last_failure = status;
    lines.push_back("status " + number + ": " +
                    failed_copy(templates / name, "template", rebuilt / name, "made"));
  };
  // The lines of the rebuild that carry a status, and whether the file they concern is the
  // live one.
  struct Form {
    std::string_view start;
    bool live;
  };
  static constexpr Form kForms[] = {
      {report_lines::kCantOpenExisting, true},
      {report_lines::kCantRead, true},
      {report_lines::kCantWrite, false},
      {report_lines::kCantClose, false},
  };
  constexpr std::string_view kOpenNew = report_lines::kCantOpenNew;
  // An empty operation's copy that failed names the template, then the live file; a copy-back's
  // names the rebuilt file on the line after its own.
  constexpr std::string_view kEmptyCopy = report_lines::kEmptyCopyFailed;
  constexpr std::string_view kCopyBack = report_lines::kCopyBackFailed;
  bool copy_back = false;
  constexpr std::string_view kSummary = report_lines::kReadsTerminated;
  // The line of a rebuild that the operator (Esc) or a signal stopped: its reads ended with
  // status 0 before the end of the file, which is no "done".
  constexpr std::string_view kStopped = report_lines::kAborted;
  bool stopped = false;
  std::istringstream in{std::string(report_text)};
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view text = line;
    if (std::exchange(copy_back, false)) {
      if (const std::optional<std::string> name = file_named_last(text)) {
        lines.push_back(failed_copy(rebuilt / *name, "rebuilt file", live / *name, "replaced"));
      }
      continue;
    }
    if (text == kCopyBack) {
      copy_back = true;
      continue;
    }
    if (text.starts_with(kEmptyCopy)) {
      if (const std::optional<std::string> name = file_named_last(text)) {
        lines.push_back(failed_copy(templates / *name, "template", live / *name, "emptied"));
      }
      continue;
    }
    if (text.starts_with(kOpenNew)) {
      if (const auto found = name_and_status(text.substr(kOpenNew.size()))) {
        explain_new(found->second, found->first);
      }
      continue;
    }
    if (text.substr(0, kStopped.size()) == kStopped) {
      stopped = true;
      continue;
    }
    if (text.substr(0, kSummary.size()) == kSummary) {
      const std::string_view number = text.substr(kSummary.size());
      if (stopped && number == "0") {
        lines.push_back("status 0: the reads stopped before the end of " +
                        shown_path(config.layout().live_file(kHeaderFile), config) +
                        ": the rebuild was stopped, and nothing was copied back");
      } else if (is_number(number) && last_failure != std::stol(std::string(number))) {
        explain(std::string(number), kHeaderFile, true);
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
