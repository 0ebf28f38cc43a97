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
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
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
#include "qfix/json_output.h"
#include "qfix/system/new_file.h"
#include "qfix/system/system.h"
#include "qfix/tree/tree_guard.h"

namespace qfix_tool {

namespace {

using records::RecordFile;
using records::Status;

RecordFile open_or_fail(const std::string& path) {
  RecordFile::Opened opened = RecordFile::open(path);
  if (opened.status != Status::ok) {
    fail(path, status_reason(opened.status));
  }
  return std::move(*opened.file);
}

// enter_folder for the folder that the record file `file` lies in.
void enter_folder_of(const std::string& file, bool writes) {
  const std::filesystem::path path(file);
  enter_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), writes,
               path);
}

// The record file that each subcommand works on.
void add_file(CLI::App* command, std::string& file) {
  command->add_option("FILE", file, "The record file")->required();
}

// ---- create ----

struct CreateOptions {
  std::string file;
  std::string length;
  std::vector<std::string> keys;
};

// A record file made anew.
struct Created {
  std::string file;
  uint16_t record_length = 0;
  std::size_t keys = 0;
};

uint16_t parse_length(const CreateOptions& options) {
  unsigned long value = 0;
  const std::string& length = options.length;
  const char* end = length.data() + length.size();
  const auto [stop, error] = std::from_chars(length.data(), end, value);
  if (length.empty() || error != std::errc() || stop != end || value < 1 || value > 0xFFFF) {
    fail(options.file, "record length \"" + length + "\" is not a whole number from 1 to 65535");
  }
  return static_cast<uint16_t>(value);
}

// Makes an empty record file at FILE with the record length and keys of `options`. Throws
// CommandError naming what is wrong with them, or why the file cannot be made.
Created create_file(const CreateOptions& options) {
  if (options.length.empty()) {
    fail(options.file, "no record length: give --length N");
  }
  if (options.keys.empty()) {
    fail(options.file, "no keys: give at least one --key SPEC");
  }
  records::Layout layout{parse_length(options), {}};
  for (std::size_t k = 0; k < options.keys.size(); ++k) {
    std::string problem;
    std::optional<records::Key> key = records::parse_key_spec(options.keys[k], problem);
    if (!key) {
      fail(options.file, "key " + std::to_string(k) + " \"" + options.keys[k] + "\": " + problem);
    }
    layout.keys.push_back(std::move(*key));
  }
  const std::string problem = records::layout_problem(layout);
  if (!problem.empty()) {
    fail(options.file, problem);
  }
  const Status status = records::create_record_file(options.file, layout);
  if (status != Status::ok) {
    fail(options.file, "cannot be created: " + status_reason(status));
  }
  return {options.file, layout.record_length, layout.keys.size()};
}

void print_created(const Created& created) {
  std::cout << created.file << ": created, " << created.record_length << "-byte records, "
            << counted(created.keys, "key") << "\n";
}

int create_command(const CreateOptions& options) {
  enter_folder_of(options.file, true);
  print_created(create_file(options));
  return kExitOk;
}

void add_create(CLI::App& group, int& exit_code) {
  auto options = std::make_shared<CreateOptions>();
  CLI::App* create = group.add_subcommand("create", "Make an empty record file");
  add_file(create, options->file);
  create->add_option("--length", options->length, "Record length in bytes, 1 to 65535 (required)");
  create
      ->add_option("--key", options->keys,
                   "A key, OFFSET:LENGTH[:TYPE][:dup] (TYPE string, uint or int; segments of "
                   "one key joined by +); repeat for keys 1, 2, ... (at least one)")
      ->allow_extra_args(false);
  run_on_choice(create, options, exit_code, create_command);
}

// ---- load ----

struct LoadOptions {
  std::string file;
  std::string raw;
};

// Records appended to a record file.
struct Loaded {
  std::string file;
  std::string raw;  // the file they came from
  uint64_t records = 0;
};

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
      fail(path, status_reason(claim.status()));
  }
  return claim;
}

// Appends every record of the raw file RAW (records of FILE's length back to back) to FILE, all
// or none: into a copy that replaces FILE in one step, under FILE's write claim. Throws
// CommandError naming the file and the reason; FILE is as it was then.
Loaded load_file(const LoadOptions& options) {
  const std::string& file = options.file;
  const std::string& raw_path = options.raw;
  records::WriteClaim claim = claim_or_fail(file);
  uint16_t length = 0;
  {
    RecordFile opened = open_or_fail(file);
    length = opened.layout().record_length;
    opened.close();
  }
  struct stat info {};
  if (::stat(raw_path.c_str(), &info) != 0) {
    fail(raw_path, std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    fail(raw_path, "not a regular file");
  }
  if (info.st_size % length != 0) {
    fail(raw_path, "its size, " + std::to_string(info.st_size) +
                       " bytes, is not a multiple of the record length " + std::to_string(length) +
                       " of " + file + "; nothing loaded");
  }
  const platform::RegularFile raw = platform::RegularFile::open(raw_path, O_RDONLY);
  if (!raw.ok()) {
    fail(raw_path, "cannot be read: " + raw.error());
  }
  // Into a copy, so that a load that fails half way leaves the file as it was.
  std::optional<NewFile> made;
  try {
    made.emplace(NewFile::copy_of(file, file, "load"));
  } catch (const CommandError& e) {
    fail(file, e.what());
  }
  NewFile& copy = *made;
  RecordFile::Opened opened = RecordFile::open(copy.path().string());
  if (opened.status != Status::ok) {
    fail(file, "its working copy cannot be opened: " + status_reason(opened.status));
  }
  const long long count = info.st_size / length;
  std::vector<uint8_t> record(length);
  for (long long n = 1; n <= count; ++n) {
    if (raw.read(reinterpret_cast<char*>(record.data()), length) != length) {
      fail(raw_path, "record " + std::to_string(n) + " cannot be read; nothing loaded");
    }
    const Status status = opened.file->insert(record);
    if (status != Status::ok) {
      fail(file, "record " + std::to_string(n) + " of " + raw_path + ": " + status_reason(status) +
                     "; nothing loaded");
    }
  }
  const Status closed = opened.file->close();
  opened.file.reset();
  if (closed != Status::ok) {
    fail(file, "the loaded records cannot be saved: " + status_reason(closed) + "; nothing loaded");
  }
#if defined(_WIN32)
  // Windows renames nothing over a file held open, this claim's own handle too. Another writer
  // that opens FILE in the moment between makes the rename fail, and nothing is lost.
  claim.release();
#endif
  try {
    copy.install();
  } catch (const CommandError& e) {
    fail(file,
         std::string("cannot be replaced by its loaded copy: ") + e.what() + "; nothing loaded");
  }
  return {file, raw_path, static_cast<uint64_t>(count)};
}

void print_loaded(const Loaded& loaded) {
  std::cout << loaded.file << ": loaded " << counted(loaded.records, "record") << " from "
            << loaded.raw << "\n";
}

int load_command(const LoadOptions& options) {
  enter_folder_of(options.file, true);
  print_loaded(load_file(options));
  return kExitOk;
}

void add_load(CLI::App& group, int& exit_code) {
  auto options = std::make_shared<LoadOptions>();
  CLI::App* load = group.add_subcommand("load", "Append every record of a raw file");
  add_file(load, options->file);
  load->add_option("RAW", options->raw, "A file of records back to back")->required();
  run_on_choice(load, options, exit_code, load_command);
}

// ---- dump ----

struct DumpOptions {
  std::string file;
  std::string order = "stored";
  std::string format = "hex";
};

// Where a dump hands each record it reads, in order.
using RecordSink = std::function<void(std::span<const uint8_t>)>;

// A dump's walk through a file.
struct Dumped {
  uint64_t records = 0;  // handed on
  // end_of_file when every record was read; else why the next one could not be.
  Status ended = Status::end_of_file;
};

// The key whose order --order names, or -1 for the stored order.
int parse_order(const DumpOptions& options) {
  if (options.order == "stored") {
    return -1;
  }
  int key = -1;
  const std::string_view text(options.order);
  if (text.starts_with("key:")) {
    const char* begin = text.data() + 4;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, key);
    if (begin != end && error == std::errc() && stop == end && key >= 0) {
      return key;
    }
  }
  fail(options.file, "order \"" + options.order + "\" is neither stored nor key:K");
}

// Hands every record of the record file at `path` to `sink` in the order `key` names (-1: the
// stored order), until one cannot be read. Throws CommandError when the file cannot be opened or
// has no such key.
Dumped dump_records(const std::string& path, int key, const RecordSink& sink) {
  RecordFile file = open_or_fail(path);
  const std::size_t keys = file.layout().keys.size();
  if (key >= 0 && static_cast<std::size_t>(key) >= keys) {
    fail(path, "it has no key " + std::to_string(key) + " (its keys are 0 to " +
                   std::to_string(keys - 1) + ")");
  }
  std::vector<uint8_t> record(file.layout().record_length);
  Dumped dumped;
  Status status = key < 0 ? file.step_first(record) : file.get_first(key, record);
  while (status == Status::ok) {
    ++dumped.records;
    sink(record);
    status = key < 0 ? file.step_next(record) : file.get_next(key, record);
  }
  dumped.ended = status;
  return dumped;
}

// The record as one line of hexadecimal digits, into `line`.
void hex_line(std::span<const uint8_t> record, std::string& line) {
  static constexpr char kDigits[] = "0123456789abcdef";
  line.clear();
  for (uint8_t byte : record) {
    line += kDigits[byte >> 4];
    line += kDigits[byte & 0x0F];
  }
  line += '\n';
}

// The record's bytes as they are.
void print_raw(std::span<const uint8_t> record) {
  std::cout.write(reinterpret_cast<const char*>(record.data()),
                  static_cast<std::streamsize>(record.size()));
}

int dump_command(const DumpOptions& options) {
  enter_folder_of(options.file, false);
  const int key = parse_order(options);
  const bool hex = options.format == "hex";
  if (!hex && options.format != "raw") {
    fail(options.file, "format \"" + options.format + "\" is neither hex nor raw");
  }
  std::string line;  // one buffer for every line of the dump
  const auto print_hex = [&line](std::span<const uint8_t> record) {
    hex_line(record, line);
    std::cout << line;
  };
  const Dumped dumped =
      dump_records(options.file, key, hex ? RecordSink(print_hex) : RecordSink(print_raw));
  // The records read come out before the failure is said.
  std::cout.flush();
  if (dumped.ended != Status::end_of_file) {
    fail(options.file, "record " + std::to_string(dumped.records + 1) +
                           " cannot be read: " + status_reason(dumped.ended));
  }
  return kExitOk;
}

void add_dump(CLI::App& group, int& exit_code) {
  auto options = std::make_shared<DumpOptions>();
  CLI::App* dump = group.add_subcommand("dump", "Write out every record");
  add_file(dump, options->file);
  dump->add_option("--order", options->order, "The order: stored, or key:K (default: stored)");
  dump->add_option("--format", options->format,
                   "The form: hex, one line a record, or raw (default: hex)");
  run_on_choice(dump, options, exit_code, dump_command);
}

// ---- stat ----

struct StatOptions {
  std::string file;
  bool json = false;
};

// What `records stat` tells of a file: all of it for a sound one, what can still be read of a
// damaged one.
struct FileStat {
  std::string file;
  // Of a sound file: its record length and layout, and every record counted.
  records::ReadableParts parts;
  // Why the record manager cannot open or count a damaged file; nothing for a sound one.
  std::optional<Status> damaged;
};

// The page size of record files: a file of whole pages may be one.
constexpr uintmax_t kPageBytes = 4096;

// The FileStat of a file that the record manager cannot open or count (`status`): what can
// still be read of it. Throws CommandError when nothing of a record file can be read, which
// points at the check when the file may be one whose first page is gone.
FileStat stat_damaged(const std::string& path, Status status) {
  FileStat stat{path, records::readable_parts(path), status};
  const records::ReadableParts& parts = stat.parts;
  if (parts.status != Status::ok) {
    fail(path, status_reason(parts.status));
  }
  if (!parts.record_length && parts.records_read == 0 && !parts.all_records_read) {
    // Nothing of a record file in it; a file of whole pages may be one whose first page is gone.
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    fail(path,
         status_reason(status) + (!error && size % kPageBytes == 0 && size >= 2 * kPageBytes
                                      ? "; 'qfix records check " + path +
                                            "' tells whether it is one with its header damaged"
                                      : std::string()));
  }
  return stat;
}

// The record length, the record count and the keys of the record file at `path`; of a damaged
// file (FileStat::damaged), what can still be read. Throws CommandError when the file is not
// there, is locked, or holds nothing of a record file (stat_damaged).
FileStat stat_record_file(const std::string& path) {
  RecordFile::Opened opened = RecordFile::open(path);
  if (opened.status == Status::file_not_found || opened.status == Status::locked) {
    fail(path, status_reason(opened.status));
  }
  uint64_t count = 0;
  const Status status = opened.status != Status::ok ? opened.status : opened.file->count(count);
  if (status != Status::ok) {
    opened.file.reset();
    return stat_damaged(path, status);
  }
  FileStat stat{path, {}, std::nullopt};
  stat.parts.layout = opened.file->layout();
  stat.parts.record_length = stat.parts.layout->record_length;
  stat.parts.records_read = count;
  stat.parts.all_records_read = true;
  return stat;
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

void print_stat(const FileStat& stat) {
  const records::ReadableParts& parts = stat.parts;
  if (!stat.damaged) {
    std::cout << stat.file << "\n"
              << "record length: " << *parts.record_length << "\n"
              << "records: " << parts.records_read << "\n";
    print_keys(*parts.layout);
    return;
  }
  std::cout << stat.file << "\n";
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

void print_stat_json(const FileStat& stat) {
  const records::ReadableParts& parts = stat.parts;
  if (!stat.damaged) {
    const nlohmann::ordered_json json = {{"file", stat.file},
                                         {"record_length", *parts.record_length},
                                         {"records", parts.records_read},
                                         {"keys", keys_json(*parts.layout)}};
    std::cout << json_text(json) << "\n";
    return;
  }
  const nlohmann::ordered_json json = {
      {"file", stat.file},
      {"record_length", or_null(parts.record_length)},
      {"records", parts.all_records_read ? nlohmann::ordered_json(parts.records_read) : nullptr},
      {"keys", parts.layout ? keys_json(*parts.layout) : nlohmann::ordered_json()},
      {"damaged", true},
      {"records_read", parts.records_read}};
  std::cout << json_text(json) << "\n";
}

// A damaged file's stat is printed, then fails: what can be read of it is not the whole file.
int stat_command(const StatOptions& options) {
  enter_folder_of(options.file, false);
  const FileStat stat = stat_record_file(options.file);
  if (options.json) {
    print_stat_json(stat);
  } else {
    print_stat(stat);
  }
  if (stat.damaged) {
    std::cout.flush();
    fail(options.file, "damaged (" + status_reason(*stat.damaged) + "); 'qfix records check " +
                           options.file + "' names where");
  }
  return kExitOk;
}

void add_stat(CLI::App& group, int& exit_code) {
  auto options = std::make_shared<StatOptions>();
  CLI::App* stat = group.add_subcommand(
      "stat", "Record length, record count and keys; of a damaged file, what can still be read");
  add_file(stat, options->file);
  stat->add_flag("--json", options->json, kJsonHelp);
  run_on_choice(stat, options, exit_code, stat_command);
}

// ---- check ----

struct CheckOptions {
  std::string file;
  bool json = false;
  bool verbose = false;
};

// A temporary beside a record file (new_file.h): what a stopped command left, or what one at
// work now is filling.
struct Leftover {
  std::string path;  // as the record file's path was given, with the leftover's name
  uint64_t bytes = 0;
  std::string made_by;  // which command makes such a file
};

// What a check of a record file found.
struct FileCheck {
  std::string file;
  records::CheckReport report;
  // Named, not removed: the run or load that made one may still be going on.
  std::vector<Leftover> leftovers;
};

// What a maintenance run (rebuild or empty) names the new file it builds beside a live one: the
// live file's name and the temporaries' ending alone.
constexpr std::string_view kRunCopySuffix = records::file_calls::kTemporaryEnding;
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

// Checks the record file at `path`, changing nothing, and names the temporaries beside it.
// Throws CommandError when it cannot be checked at all (not there, locked).
FileCheck check_file(const std::string& path) {
  FileCheck checked{path, records::check_record_file(path), {}};
  if (checked.report.status != Status::ok) {
    fail(path, status_reason(checked.report.status));
  }
  checked.leftovers = leftovers_beside(path);
  return checked;
}

void print_checked(const FileCheck& checked, bool verbose) {
  if (checked.report.sound()) {
    std::cout << checked.file << ": sound\n";
  } else {
    print_check(checked.file, check_lines(checked.report), checked.report.damage, verbose);
    print_damage_notes(checked.report.damage);
  }
  for (const Leftover& leftover : checked.leftovers) {
    std::cout << "  leftover: " << leftover.path << " (" << leftover.bytes << " bytes), "
              << leftover.made_by
              << ": left by a command that was stopped, or being filled by one at work now; the "
                 "next qfix command that claims the tree removes it\n";
  }
}

void print_checked_json(const FileCheck& checked) {
  const records::CheckReport& report = checked.report;
  nlohmann::ordered_json left = nlohmann::ordered_json::array();
  for (const Leftover& leftover : checked.leftovers) {
    left.push_back(
        {{"path", leftover.path}, {"bytes", leftover.bytes}, {"made_by", leftover.made_by}});
  }
  const bool sound = report.sound();
  const nlohmann::ordered_json json = {
      {"file", checked.file},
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
}

// kExitFaults when the file is not sound.
int check_command(const CheckOptions& options) {
  enter_folder_of(options.file, false);
  const FileCheck checked = check_file(options.file);
  if (options.json) {
    print_checked_json(checked);
  } else {
    print_checked(checked, options.verbose);
  }
  return checked.report.sound() ? kExitOk : kExitFaults;
}

void add_check(CLI::App& group, int& exit_code) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* check = group.add_subcommand(
      "check", "Check a record file; exit status 0 when sound, 1 with the faults found");
  add_file(check, options->file);
  check->add_flag("--json", options->json, kJsonHelp);
  check->add_flag("--verbose", options->verbose,
                  "Every message of SQLite's integrity check (without it, the first 3 under each "
                  "damaged range and the first 10 of no damaged page)");
  run_on_choice(check, options, exit_code, check_command);
}

// ---- recover ----

struct RecoverOptions {
  std::string file;
  std::string out;
  std::string template_file;
  bool json = false;
};

// A record file's readable records copied into a new one.
struct Recovered {
  std::string file;
  std::string out;
  std::string template_file;  // the keys' source when they are not FILE's own
  records::Recovery recovery;
};

// Copies every record of FILE that can still be read into the new record file OUT, with FILE's
// keys, or TEMPLATE's when it is given and FILE's cannot be read. Throws CommandError when
// TEMPLATE cannot be opened or OUT was not made; FILE is never changed.
Recovered recover_file(const RecoverOptions& options) {
  std::optional<records::Layout> template_layout;
  if (!options.template_file.empty()) {
    RecordFile keys = open_or_fail(options.template_file);
    template_layout = keys.layout();
  }
  Recovered recovered{options.file, options.out, options.template_file,
                      records::recover_record_file(options.file, options.out, template_layout)};
  if (recovered.recovery.status != Status::ok) {
    fail(options.file, recovered.recovery.problem + "; " + options.out + " was not made");
  }
  return recovered;
}

void print_recovered(const Recovered& recovered) {
  const records::Recovery& recovery = recovered.recovery;
  std::cout << recovered.file << ": " << counted(recovery.recovered, "record") << " recovered into "
            << recovered.out << " (keys from "
            << (recovery.layout_from_template ? recovered.template_file : std::string("the file"))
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
}

void print_recovered_json(const Recovered& recovered) {
  const records::Recovery& recovery = recovered.recovery;
  const nlohmann::ordered_json json = {
      {"file", recovered.file},
      {"out", recovered.out},
      {"keys_from", recovery.layout_from_template ? "template" : "file"},
      {"recovered", recovery.recovered},
      {"lost", recovery.lost},
      {"lost_positions", positions_json(recovery.lost_ranges)},
      {"left_out", recovery.left_out.size()},
      {"left_out_positions", recovery.left_out}};
  std::cout << json_text(json) << "\n";
}

// The new file decides the folder entered: the command writes there, and reads FILE as whoever
// may write there.
int recover_command(const RecoverOptions& options) {
  enter_folder_of(options.out, true);
  const Recovered recovered = recover_file(options);
  if (options.json) {
    print_recovered_json(recovered);
  } else {
    print_recovered(recovered);
  }
  return kExitOk;
}

void add_recover(CLI::App& group, int& exit_code) {
  auto options = std::make_shared<RecoverOptions>();
  CLI::App* recover = group.add_subcommand(
      "recover", "Copy every record that can still be read into a new record file");
  add_file(recover, options->file);
  recover->add_option("--out", options->out, "The new record file (nothing may be there)")
      ->required();
  recover->add_option("--template", options->template_file,
                      "A record file whose record length and keys to use when FILE's own are "
                      "damaged, e.g. MODULES/QFIX/EMPTY/<name> of a tree (default: FILE's own)");
  recover->add_flag("--json", options->json, kJsonHelp);
  run_on_choice(recover, options, exit_code, recover_command);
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
  add_create(*group, exit_code);
  add_load(*group, exit_code);
  add_dump(*group, exit_code);
  add_stat(*group, exit_code);
  add_check(*group, exit_code);
  add_recover(*group, exit_code);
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
