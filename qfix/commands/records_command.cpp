// `qfix records`: the record files of the host's record manager, from the command line.
#include "qfix/commands/records_command.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/records/check.h"
#include "platform/records/file_calls.h"
#include "platform/records/journal_vfs.h"
#include "platform/records/layout.h"
#include "platform/records/record_file.h"
#include "platform/records/recover.h"
#include "platform/records/write_claim.h"
#include "platform/regular_file.h"
#include "qfix/commands/command.h"
#include "qfix/commands/recover_command.h"
#include "qfix/json_output.h"
#include "qfix/system/new_file.h"
#include "qfix/system/system.h"
#include "qfix/tree/tree_guard.h"

namespace qfix_tool {

namespace {

using records::RecordFile;
using records::Status;

struct Arguments {
  std::string file;
  std::string length;
  std::vector<std::string> keys;
  std::string raw;
  std::string out;
  std::string template_file;
  std::string order = "stored";
  std::string format = "hex";
  bool json = false;
  bool verbose = false;
};

std::string reason(Status status) {
  return std::string(records::status_text(status));
}

std::string system_reason() {
  return std::strerror(errno);
}

RecordFile open_or_fail(const std::string& path) {
  RecordFile::Opened opened = RecordFile::open(path);
  if (opened.status != Status::ok) {
    fail(path, reason(opened.status));
  }
  return std::move(*opened.file);
}

uint16_t parse_length(const Arguments& args) {
  unsigned long value = 0;
  const char* end = args.length.data() + args.length.size();
  const auto [stop, error] = std::from_chars(args.length.data(), end, value);
  if (args.length.empty() || error != std::errc() || stop != end || value < 1 || value > 0xFFFF) {
    fail(args.file, "record length \"" + args.length + "\" is not a whole number from 1 to 65535");
  }
  return static_cast<uint16_t>(value);
}

// What a maintenance run (rebuild or empty) names the new file it builds beside a live one: the
// live file's name and the temporaries' ending alone.
constexpr std::string_view kRunCopySuffix = records::file_calls::kTemporaryEnding;

void run_create(const Arguments& args) {
  if (args.length.empty()) {
    fail(args.file, "no record length: give --length N");
  }
  if (args.keys.empty()) {
    fail(args.file, "no keys: give at least one --key SPEC");
  }
  records::Layout layout{parse_length(args), {}};
  for (std::size_t k = 0; k < args.keys.size(); ++k) {
    std::string problem;
    std::optional<records::Key> key = records::parse_key_spec(args.keys[k], problem);
    if (!key) {
      fail(args.file, "key " + std::to_string(k) + " \"" + args.keys[k] + "\": " + problem);
    }
    layout.keys.push_back(std::move(*key));
  }
  const std::string problem = records::layout_problem(layout);
  if (!problem.empty()) {
    fail(args.file, problem);
  }
  const Status status = records::create_record_file(args.file, layout);
  if (status != Status::ok) {
    fail(args.file, "cannot be created: " + reason(status));
  }
  std::cout << args.file << ": created, " << layout.record_length << "-byte records, "
            << counted(layout.keys.size(), "key") << "\n";
}

// The claim on FILE, held by a load for its whole run: a maintenance run that replaced FILE
// meanwhile would throw the loaded records away, and the load's copy would throw away what a run
// put in place or another writer committed.
records::WriteClaim claim_or_fail(const std::string& path) {
  records::WriteClaim claim(path);
  switch (claim.status()) {
    case Status::ok:
      break;
    case Status::locked:
      fail(path,
           "locked by a maintenance run (rebuild or empty) or another writer; nothing loaded; try "
           "again when it has ended");
    case Status::replaced:
      fail(path,
           "replaced by another process (a maintenance run's rebuild or empty) while the load "
           "waited for it; nothing loaded; look at the file now in its place, then load again");
    default:
      fail(path, reason(claim.status()));
  }
  return claim;
}

void run_load(const Arguments& args) {
  records::WriteClaim claim = claim_or_fail(args.file);
  uint16_t length = 0;
  {
    RecordFile file = open_or_fail(args.file);
    length = file.layout().record_length;
    file.close();
  }
  struct stat info {};
  if (::stat(args.raw.c_str(), &info) != 0) {
    fail(args.raw, system_reason());
  }
  if (!S_ISREG(info.st_mode)) {
    fail(args.raw, "not a regular file");
  }
  if (info.st_size % length != 0) {
    fail(args.raw, "its size, " + std::to_string(info.st_size) +
                       " bytes, is not a multiple of the record length " + std::to_string(length) +
                       " of " + args.file + "; nothing loaded");
  }
  const platform::RegularFile raw = platform::RegularFile::open(args.raw, O_RDONLY);
  if (!raw.ok()) {
    fail(args.raw, "cannot be read: " + raw.error());
  }
  // Into a copy, so that a load that fails half way leaves the file as it was.
  std::optional<NewFile> made;
  try {
    made.emplace(NewFile::copy_of(args.file, args.file, "load"));
  } catch (const CommandError& e) {
    fail(args.file, e.what());
  }
  NewFile& copy = *made;
  RecordFile::Opened opened = RecordFile::open(copy.path().string());
  if (opened.status != Status::ok) {
    fail(args.file, "its working copy cannot be opened: " + reason(opened.status));
  }
  const long long count = info.st_size / length;
  std::vector<uint8_t> record(length);
  for (long long n = 1; n <= count; ++n) {
    if (raw.read(reinterpret_cast<char*>(record.data()), length) != length) {
      fail(args.raw, "record " + std::to_string(n) + " cannot be read; nothing loaded");
    }
    const Status status = opened.file->insert(record);
    if (status != Status::ok) {
      fail(args.file, "record " + std::to_string(n) + " of " + args.raw + ": " + reason(status) +
                          "; nothing loaded");
    }
  }
  const Status closed = opened.file->close();
  opened.file.reset();
  if (closed != Status::ok) {
    fail(args.file, "the loaded records cannot be saved: " + reason(closed) + "; nothing loaded");
  }
#if defined(_WIN32)
  // Windows renames nothing over a file held open, this claim's own handle too. Another writer
  // that opens FILE in the moment between makes the rename fail, and nothing is lost.
  claim.release();
#endif
  try {
    copy.install();
  } catch (const CommandError& e) {
    fail(args.file,
         std::string("cannot be replaced by its loaded copy: ") + e.what() + "; nothing loaded");
  }
  std::cout << args.file << ": loaded " << counted(count, "record") << " from " << args.raw << "\n";
}

// The key whose order --order names, or -1 for the stored order.
int parse_order(const Arguments& args) {
  if (args.order == "stored") {
    return -1;
  }
  int key = -1;
  const std::string_view text(args.order);
  if (text.starts_with("key:")) {
    const char* begin = text.data() + 4;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, key);
    if (begin != end && error == std::errc() && stop == end && key >= 0) {
      return key;
    }
  }
  fail(args.file, "order \"" + args.order + "\" is neither stored nor key:K");
}

void run_dump(const Arguments& args) {
  const int key = parse_order(args);
  const bool hex = args.format == "hex";
  if (!hex && args.format != "raw") {
    fail(args.file, "format \"" + args.format + "\" is neither hex nor raw");
  }
  RecordFile file = open_or_fail(args.file);
  const std::size_t keys = file.layout().keys.size();
  if (key >= 0 && static_cast<std::size_t>(key) >= keys) {
    fail(args.file, "it has no key " + std::to_string(key) + " (its keys are 0 to " +
                        std::to_string(keys - 1) + ")");
  }
  std::vector<uint8_t> record(file.layout().record_length);
  std::string line;
  long long read = 0;
  Status status = key < 0 ? file.step_first(record) : file.get_first(key, record);
  while (status == Status::ok) {
    ++read;
    if (hex) {
      static constexpr char kDigits[] = "0123456789abcdef";
      line.clear();
      for (uint8_t byte : record) {
        line += kDigits[byte >> 4];
        line += kDigits[byte & 0x0F];
      }
      line += '\n';
      std::cout << line;
    } else {
      std::cout.write(reinterpret_cast<const char*>(record.data()),
                      static_cast<std::streamsize>(record.size()));
    }
    status = key < 0 ? file.step_next(record) : file.get_next(key, record);
  }
  std::cout.flush();
  if (status != Status::end_of_file) {
    fail(args.file, "record " + std::to_string(read + 1) + " cannot be read: " + reason(status));
  }
}

nlohmann::ordered_json key_json(std::size_t number, const records::Key& key) {
  nlohmann::ordered_json segments = nlohmann::ordered_json::array();
  for (const records::Segment& segment : key.segments) {
    segments.push_back({{"offset", segment.offset},
                        {"length", segment.length},
                        {"type", std::string(records::type_name(segment.type))}});
  }
  return {{"number", number},
          {"spec", records::key_spec(key)},
          {"length", records::key_length(key)},
          {"duplicates", key.duplicates},
          {"segments", segments}};
}

nlohmann::ordered_json keys_json(const records::Layout& layout) {
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    keys.push_back(key_json(k, layout.keys[k]));
  }
  return keys;
}

void print_keys(const records::Layout& layout) {
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    std::cout << "key " << k << ": " << records::key_spec(layout.keys[k]) << "\n";
  }
}

// The page size of record files: a file of whole pages may be one.
constexpr uintmax_t kPageBytes = 4096;

// stat of a file that the record manager cannot open or count: what can still be read of it,
// then the failure, which points at the check.
[[noreturn]] void stat_damaged(const Arguments& args, Status status) {
  const records::ReadableParts parts = records::readable_parts(args.file);
  if (parts.status != Status::ok) {
    fail(args.file, reason(parts.status));
  }
  if (!parts.record_length && parts.records_read == 0 && !parts.all_records_read) {
    // Nothing of a record file in it; a file of whole pages may be one whose first page is gone.
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(args.file, error);
    fail(args.file, reason(status) + (!error && size % kPageBytes == 0 && size >= 2 * kPageBytes
                                          ? "; 'qfix records check " + args.file +
                                                "' tells whether it is one with its header damaged"
                                          : std::string()));
  }
  if (args.json) {
    nlohmann::ordered_json json = {
        {"file", args.file},
        {"record_length", or_null(parts.record_length)},
        {"records", parts.all_records_read ? nlohmann::ordered_json(parts.records_read) : nullptr},
        {"keys", parts.layout ? keys_json(*parts.layout) : nlohmann::ordered_json()},
        {"damaged", true},
        {"records_read", parts.records_read}};
    std::cout << json_text(json) << "\n";
  } else {
    std::cout << args.file << "\n";
    if (parts.record_length) {
      std::cout << "record length: " << *parts.record_length << "\n";
    } else {
      std::cout << "record length: cannot be read (" << parts.layout_problem << ")\n";
    }
    if (parts.all_records_read) {
      std::cout << "records: " << parts.records_read << ", read in stored order\n";
    } else {
      std::cout << "records: cannot all be read (" << parts.records_problem << "); "
                << counted(parts.records_read, "record") << " read in stored order before that\n";
    }
    if (parts.layout) {
      print_keys(*parts.layout);
    } else {
      std::cout << "keys: cannot be read (" << parts.layout_problem << ")\n";
    }
  }
  std::cout.flush();
  fail(args.file,
       "damaged (" + reason(status) + "); 'qfix records check " + args.file + "' names where");
}

void run_stat(const Arguments& args) {
  RecordFile::Opened opened = RecordFile::open(args.file);
  if (opened.status == Status::file_not_found || opened.status == Status::locked) {
    fail(args.file, reason(opened.status));
  }
  uint64_t count = 0;
  const Status status = opened.status != Status::ok ? opened.status : opened.file->count(count);
  if (status != Status::ok) {
    opened.file.reset();
    stat_damaged(args, status);
  }
  const records::Layout& layout = opened.file->layout();
  if (args.json) {
    const nlohmann::ordered_json json = {{"file", args.file},
                                         {"record_length", layout.record_length},
                                         {"records", count},
                                         {"keys", keys_json(layout)}};
    std::cout << json_text(json) << "\n";
    return;
  }
  std::cout << args.file << "\n"
            << "record length: " << layout.record_length << "\n"
            << "records: " << count << "\n";
  print_keys(layout);
}

// A temporary beside a record file (new_file.h): what a stopped command left, or what one at
// work now is filling.
struct Leftover {
  std::string path;  // as the record file's path was given, with the leftover's name
  uint64_t bytes = 0;
  std::string made_by;  // which command makes such a file
};

// Which command makes a temporary named `rest` after the record file's name.
std::string maker_of(std::string_view rest) {
  static constexpr std::pair<std::string_view, std::string_view> kMakers[] = {
      {".restore-", "the copy of a qfix restore"},
      {".undo-", "the second name that a qfix restore keeps of a live file"},
      {".load-", "the working copy of a qfix records load"},
      {".recover-", "the recovered copy of a qfix recover"},
      {".part-", "a file of qfix being written"},
  };
  if (rest.find("-journal") != std::string_view::npos) {
    return "the record manager's journal of a temporary";
  }
  if (rest == kRunCopySuffix) {
    return "the new copy of a rebuild or empty";
  }
  if (rest.find(".recovering-") != std::string_view::npos) {
    return "the scratch file of a recovery";
  }
  for (const auto& [word, maker] : kMakers) {
    if (rest.starts_with(word)) {
      return std::string(maker);
    }
  }
  return "a new record file of the record manager";
}

// The leftovers beside `file`, by name.
std::vector<Leftover> leftovers_beside(const std::string& file) {
  const std::string base = std::filesystem::path(file).filename().string();
  std::vector<Leftover> found;
  for (const std::filesystem::path& path : temporaries_beside(file)) {
    const std::string name = path.filename().string();
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(path, error);
    found.push_back({file + name.substr(base.size()), error ? 0 : static_cast<uint64_t>(bytes),
                     maker_of(std::string_view(name).substr(base.size()))});
  }
  return found;
}

// What follows from the damage: a file cut short, the records that were on the damaged pages,
// and what a recovery does.
void print_damage_notes(const records::Damage& damage) {
  if (damage.pages.empty()) {
    return;
  }
  if (damage.pages_expected > damage.pages_present) {
    std::cout << "  cut short: it ends after page " << damage.pages_present << " of "
              << damage.pages_expected << "\n";
  }
  const bool header = damage.pages.front().part == records::FilePart::header;
  if (damage.records_affected && *damage.records_affected > 0) {
    std::cout << "  records on the damaged pages of the records: about " << *damage.records_affected
              << "\n";
  } else if (damage.records_affected && !header) {
    std::cout << "  no record was on the damaged pages\n";
  }
  std::cout << "  'qfix records recover' copies every record still readable into a new file"
            << (header || std::any_of(damage.pages.begin(), damage.pages.end(),
                                      [](const records::DamagedPage& page) {
                                        return page.part == records::FilePart::key_definitions;
                                      })
                    ? " (give it --template: the key definitions cannot be read)"
                    : "")
            << "\n";
}

// Lists SQLite's messages `messages` with `indent`, all of them with `verbose`, else the first
// `shown` and how many more there are.
void print_messages(const std::vector<std::string>& messages, std::string_view indent,
                    std::size_t shown, bool verbose) {
  const std::size_t listed = verbose ? messages.size() : std::min(shown, messages.size());
  for (std::size_t i = 0; i < listed; ++i) {
    std::cout << indent << "SQLite: " << messages[i] << "\n";
  }
  if (listed < messages.size()) {
    std::cout << indent << "... and " << messages.size() - listed
              << " more of SQLite's messages (--verbose lists them)\n";
  }
}

// How many of SQLite's messages are listed without --verbose: under each damaged range, and of
// no damaged page.
constexpr std::size_t kMessagesOfARange = 3;
constexpr std::size_t kOtherMessages = 10;
// The ranges of unused pages named in their line.
constexpr std::size_t kUnusedRangesNamed = 5;

// The unused pages as one fault.
std::string unused_text(const CheckLines& lines) {
  std::size_t pages = 0;
  std::string ranges;
  for (std::size_t r = 0; r < lines.unused.size(); ++r) {
    const records::DamagedRange& range = lines.unused[r];
    pages += range.last - range.first + 1;
    if (r < kUnusedRangesNamed) {
      ranges += (r == 0 ? "" : ", ") + std::to_string(range.first) +
                (range.last == range.first ? "" : "-" + std::to_string(range.last));
    }
  }
  if (lines.unused.size() > kUnusedRangesNamed) {
    ranges += ", ...";
  }
  return "unused: " + counted(pages, "page") + " (" + ranges +
         ") that no intact page leads to, below a damaged page";
}

// The summary line, each damaged range with SQLite's messages about its pages, then the other
// faults (the check's own, then SQLite's messages of no damaged page): the summary counts the
// ranges and the faults listed below it.
void print_check(const std::string& file, const CheckLines& lines, const records::Damage& damage,
                 bool verbose) {
  // The pages that a file cut short lacks, of whatever parts, make one range.
  const uint32_t end = damage.pages_expected > damage.pages_present ? damage.pages_present : 0;
  std::vector<std::string> missing_messages;
  std::vector<std::string> missing_parts;
  std::size_t places = 0;
  std::size_t pages = 0;
  for (std::size_t r = 0; r < lines.ranges.size(); ++r) {
    const records::DamagedRange& range = lines.ranges[r];
    pages += range.last - range.first + 1;
    if (end > 0 && range.first > end) {
      missing_messages.insert(missing_messages.end(), lines.range_messages[r].begin(),
                              lines.range_messages[r].end());
      const std::string part = records::part_text(range.part, range.key);
      if (std::find(missing_parts.begin(), missing_parts.end(), part) == missing_parts.end()) {
        missing_parts.push_back(part);
      }
    } else {
      ++places;
    }
  }
  places += missing_parts.empty() ? 0 : 1;
  std::string summary;
  if (places > 0) {
    summary = "damaged in " + counted(places, "place") + " (" + counted(pages, "page") + ")";
  }
  const std::size_t others = lines.other_faults();
  if (others > 0) {
    summary += summary.empty() ? counted(others, "fault") : ", " + counted(others, "other fault");
  }
  std::cout << file << ": " << summary << "\n";
  for (std::size_t r = 0; r < lines.ranges.size(); ++r) {
    if (end > 0 && lines.ranges[r].first > end) {
      continue;
    }
    std::cout << "  damaged: " << damaged_range_text(lines.ranges[r]) << "\n";
    print_messages(lines.range_messages[r], "    ", kMessagesOfARange, verbose);
  }
  if (!missing_parts.empty()) {
    std::string parts;
    for (std::size_t p = 0; p < missing_parts.size(); ++p) {
      parts += (p == 0 ? "" : p + 1 == missing_parts.size() ? " and " : ", ") + missing_parts[p];
    }
    std::cout << "  damaged: pages " << end + 1 << "-" << damage.pages_expected
              << ", missing: the file ends after page " << end << " (of " << parts << ")\n";
    print_messages(missing_messages, "    ", kMessagesOfARange, verbose);
  }
  for (const std::string& fault : lines.faults) {
    std::cout << "  " << fault << "\n";
  }
  if (!lines.unused.empty()) {
    std::cout << "  " << unused_text(lines) << "\n";
    if (verbose) {
      print_messages(lines.unused_messages, "    ", 0, verbose);
    }
  }
  print_messages(lines.other_messages, "  ", kOtherMessages, verbose);
}

int run_check(const Arguments& args) {
  const records::CheckReport report = records::check_record_file(args.file);
  if (report.status != Status::ok) {
    fail(args.file, reason(report.status));
  }
  // Named, not removed: the run or load that made one may still be going on.
  const std::vector<Leftover> leftovers = leftovers_beside(args.file);
  if (args.json) {
    nlohmann::ordered_json left = nlohmann::ordered_json::array();
    for (const Leftover& leftover : leftovers) {
      left.push_back(
          {{"path", leftover.path}, {"bytes", leftover.bytes}, {"made_by", leftover.made_by}});
    }
    const bool sound = report.sound();
    const nlohmann::ordered_json json = {
        {"file", args.file},
        {"sound", sound},
        {"faults", faults_json(report)},
        {"damaged_pages", damaged_pages_json(report)},
        {"records_affected",
         sound ? nlohmann::ordered_json(0) : or_null(report.damage.records_affected)},
        {"pages_missing", report.damage.pages_expected > report.damage.pages_present
                              ? report.damage.pages_expected - report.damage.pages_present
                              : 0},
        {"leftovers", left}};
    std::cout << json_text(json) << "\n";
    return sound ? kExitOk : kExitFaults;
  }
  if (report.sound()) {
    std::cout << args.file << ": sound\n";
  } else {
    print_check(args.file, check_lines(report), report.damage, args.verbose);
    print_damage_notes(report.damage);
  }
  for (const Leftover& leftover : leftovers) {
    std::cout << "  leftover: " << leftover.path << " (" << leftover.bytes << " bytes), "
              << leftover.made_by
              << ": left by a command that was stopped, or being filled by one at work now; the "
                 "next qfix command that claims the tree removes it\n";
  }
  return report.sound() ? kExitOk : kExitFaults;
}

int run_recover(const Arguments& args) {
  std::optional<records::Layout> template_layout;
  if (!args.template_file.empty()) {
    RecordFile keys = open_or_fail(args.template_file);
    template_layout = keys.layout();
  }
  const records::Recovery recovery =
      records::recover_record_file(args.file, args.out, template_layout);
  if (recovery.status != Status::ok) {
    fail(args.file, recovery.problem + "; " + args.out + " was not made");
  }
  if (args.json) {
    const nlohmann::ordered_json json = {
        {"file", args.file},
        {"out", args.out},
        {"keys_from", recovery.layout_from_template ? "template" : "file"},
        {"recovered", recovery.recovered},
        {"lost", recovery.lost},
        {"lost_positions", positions_json(recovery.lost_ranges)},
        {"left_out", recovery.left_out.size()},
        {"left_out_positions", recovery.left_out}};
    std::cout << json_text(json) << "\n";
    return kExitOk;
  }
  std::cout << args.file << ": " << counted(recovery.recovered, "record") << " recovered into "
            << args.out << " (keys from "
            << (recovery.layout_from_template ? args.template_file : std::string("the file"))
            << ")\n";
  std::cout << "  known lost: " << counted(recovery.lost, "record");
  if (recovery.lost > 0) {
    std::cout << " (stored positions " << positions_text(recovery.lost_ranges, recovery.lost)
              << ")";
  }
  std::cout << "\n  left out, as they would break a unique key: "
            << counted(recovery.left_out.size(), "record");
  if (!recovery.left_out.empty()) {
    std::cout << " (stored positions " << left_out_text(recovery.left_out) << ")";
  }
  std::cout << "\n";
  return kExitOk;
}

// enter_folder for the folder that the record file `file` lies in.
void enter_folder_of(const std::string& file, bool writes) {
  const std::filesystem::path path(file);
  enter_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), writes,
               path);
}

}  // namespace

namespace {

constexpr std::string_view kInvalidPage = "invalid page number ";

uint32_t leading_page(std::string_view text) {
  uint32_t page = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
  return error == std::errc() ? page : 0;
}

}  // namespace

CheckLines check_lines(const records::CheckReport& report) {
  CheckLines lines;
  lines.ranges = records::damaged_ranges(report.damage);
  lines.range_messages.resize(lines.ranges.size());
  lines.faults = report.faults;
  std::set<uint32_t> unused;
  for (const std::string& message : report.sqlite_messages) {
    const uint32_t page = records::page_of_message(message);
    // Else a page it names that is not there: "On tree page 6 cell 0: invalid page number 483".
    const std::size_t named = message.find(kInvalidPage);
    const uint32_t missing =
        named == std::string::npos ? 0 : leading_page(message.substr(named + kInvalidPage.size()));
    // A message of the free list that names no page of it is about its damaged trunk.
    const bool of_free_list = page == 0 && message.starts_with("Main freelist: ");
    const auto range = std::find_if(
        lines.ranges.begin(), lines.ranges.end(),
        [page, missing, of_free_list](const records::DamagedRange& r) {
          return (r.first <= page && page <= r.last) || (r.first <= missing && missing <= r.last) ||
                 (of_free_list && r.part == records::FilePart::free_list);
        });
    if (range != lines.ranges.end()) {
      lines.range_messages[static_cast<std::size_t>(range - lines.ranges.begin())].push_back(
          message);
    } else if (page > 0 && message.starts_with("Page ") && message.ends_with(" is never used")) {
      unused.insert(page);
      lines.unused_messages.push_back(message);
    } else {
      lines.other_messages.push_back(message);
    }
  }
  for (const uint32_t page : unused) {
    if (!lines.unused.empty() && lines.unused.back().last + 1 == page) {
      lines.unused.back().last = page;
    } else {
      lines.unused.push_back({page, page, records::FilePart::unknown, -1});
    }
  }
  return lines;
}

nlohmann::ordered_json faults_json(const records::CheckReport& report) {
  const CheckLines lines = check_lines(report);
  nlohmann::ordered_json faults = lines.faults;
  if (!lines.unused.empty()) {
    faults.push_back(unused_text(lines));
  }
  for (const std::string& message : lines.other_messages) {
    faults.push_back("SQLite: " + message);
  }
  return faults;
}

nlohmann::ordered_json damaged_pages_json(const records::CheckReport& report) {
  const CheckLines lines = check_lines(report);
  nlohmann::ordered_json damaged = nlohmann::ordered_json::array();
  for (std::size_t r = 0; r < lines.ranges.size(); ++r) {
    const records::DamagedRange& range = lines.ranges[r];
    nlohmann::ordered_json entry = {
        {"first", range.first}, {"last", range.last}, {"part", records::part_name(range.part)}};
    if (range.part == records::FilePart::index) {
      entry["key"] = range.key;
    }
    entry["sqlite"] = lines.range_messages[r];
    damaged.push_back(std::move(entry));
  }
  return damaged;
}

void add_records_command(CLI::App& app, int& exit_code) {
  CLI::App* group =
      app.add_subcommand("records", "Create, load, dump, inspect, check and recover record files");
  group->require_subcommand(1);
  // Filled while the command line is parsed, read by the callback of the subcommand given.
  auto args = std::make_shared<Arguments>();
  const auto file = [&](CLI::App* command) {
    command->add_option("FILE", args->file, "The record file")->required();
  };

  CLI::App* create = group->add_subcommand("create", "Make an empty record file");
  file(create);
  create->add_option("--length", args->length, "Record length in bytes, 1 to 65535 (required)");
  create
      ->add_option("--key", args->keys,
                   "A key, OFFSET:LENGTH[:TYPE][:dup] (TYPE string, uint or int; segments of "
                   "one key joined by +); repeat for keys 1, 2, ... (at least one)")
      ->allow_extra_args(false);
  create->callback([args, &exit_code] {
    enter_folder_of(args->file, true);
    run_create(*args);
    exit_code = kExitOk;
  });

  CLI::App* load = group->add_subcommand("load", "Append every record of a raw file");
  file(load);
  load->add_option("RAW", args->raw, "A file of records back to back")->required();
  load->callback([args, &exit_code] {
    enter_folder_of(args->file, true);
    run_load(*args);
    exit_code = kExitOk;
  });

  CLI::App* dump = group->add_subcommand("dump", "Write out every record");
  file(dump);
  dump->add_option("--order", args->order, "The order: stored, or key:K (default: stored)");
  dump->add_option("--format", args->format,
                   "The form: hex, one line a record, or raw (default: hex)");
  dump->callback([args, &exit_code] {
    enter_folder_of(args->file, false);
    run_dump(*args);
    exit_code = kExitOk;
  });

  CLI::App* stat = group->add_subcommand(
      "stat", "Record length, record count and keys; of a damaged file, what can still be read");
  file(stat);
  stat->add_flag("--json", args->json, kJsonHelp);
  stat->callback([args, &exit_code] {
    enter_folder_of(args->file, false);
    run_stat(*args);
    exit_code = kExitOk;
  });

  CLI::App* check = group->add_subcommand(
      "check", "Check a record file; exit status 0 when sound, 1 with the faults found");
  file(check);
  check->add_flag("--json", args->json, kJsonHelp);
  check->add_flag("--verbose", args->verbose,
                  "Every message of SQLite's integrity check (without it, the first 3 under each "
                  "damaged range and the first 10 of no damaged page)");
  check->callback([args, &exit_code] {
    enter_folder_of(args->file, false);
    exit_code = run_check(*args);
  });

  CLI::App* recover = group->add_subcommand(
      "recover", "Copy every record that can still be read into a new record file");
  file(recover);
  recover->add_option("--out", args->out, "The new record file (nothing may be there)")->required();
  recover->add_option("--template", args->template_file,
                      "A record file whose record length and keys to use when FILE's own are "
                      "damaged, e.g. MODULES/QFIX/EMPTY/<name> of a tree (default: FILE's own)");
  recover->add_flag("--json", args->json, kJsonHelp);
  // The new file decides: the command writes there, and reads FILE as whoever may write there.
  recover->callback([args, &exit_code] {
    enter_folder_of(args->out, true);
    exit_code = run_recover(*args);
  });
}

std::string damaged_range_text(const records::DamagedRange& range) {
  std::string text = range.first == range.last ? "page " : "pages ";
  text += std::to_string(range.first);
  if (range.last != range.first) {
    text += '-';
    text += std::to_string(range.last);
  }
  return text + ", " + records::part_text(range.part, range.key);
}

nlohmann::ordered_json positions_json(const std::vector<records::PositionRange>& ranges) {
  nlohmann::ordered_json positions = nlohmann::ordered_json::array();
  for (const records::PositionRange& range : ranges) {
    positions.push_back({range.first, range.last});
  }
  return positions;
}

std::string positions_text(const std::vector<records::PositionRange>& ranges, uint64_t total) {
  std::string text;
  uint64_t listed = 0;
  for (const records::PositionRange& range : ranges) {
    text += text.empty() ? "" : ", ";
    text += std::to_string(range.first);
    if (range.last != range.first) {
      text += '-';
      text += std::to_string(range.last);
    }
    listed += static_cast<uint64_t>(range.last - range.first + 1);
  }
  if (listed < total) {
    text += ", ...";
  }
  return text;
}

std::string left_out_text(const std::vector<int64_t>& positions) {
  std::vector<records::PositionRange> single;
  for (const int64_t position : positions) {
    single.push_back({position, position});
  }
  return positions_text(single, single.size());
}

}  // namespace qfix_tool
