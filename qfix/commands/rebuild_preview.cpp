// `qfix rebuild --dry-run`: what a rebuild needs, and the rebuild's walk over the live files,
// reads only.
#include "qfix/commands/rebuild_preview.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "maintenance/record_files.h"
#include "platform/records/layout.h"
#include "platform/records/record_file.h"
#include "qfix/commands/command.h"
#include "qfix/json_output.h"
#include "qfix/system/system.h"
#include "qfix/tree/live_files.h"
#include "qfix/tree/tree_guard.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;
using records::RecordFile;
using records::Status;

// Orphan groups the text lists; the JSON lists every one.
constexpr std::size_t kGroupsShown = 20;

// A read of the live files that gave neither a value nor the end of what it reads.
struct ReadFailed {
  Problem problem;
};

[[noreturn]] void read_failed(const fs::path& path, Status status) {
  throw ReadFailed{{path, "cannot be read: " + status_reason(status, true)}};
}

// The record file at `path`, opened for reading; nothing, with the reason in `problems`, when it
// is missing, no regular file or no record file.
std::optional<RecordFile> open_record_file(const fs::path& path, std::vector<Problem>& problems) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  std::string why;
  if (status.type() == fs::file_type::not_found) {
    why = std::make_error_code(std::errc::no_such_file_or_directory).message();
  } else if (error) {
    why = error.message();
  } else if (!fs::is_regular_file(status)) {
    why = "not a regular file";
  } else {
    RecordFile::Opened opened = RecordFile::open_for_reading(path.string());
    if (opened.status == Status::ok) {
      return std::move(*opened.file);
    }
    why = status_reason(opened.status, true);
  }
  problems.push_back({path, "cannot be opened: " + why});
  return std::nullopt;
}

// What a rebuild's reads of a file of another record length than the module's give.
Problem length_problem(const fs::path& path, const RecordFile& file, std::size_t length) {
  return {path, "cannot be read: " + status_reason(Status::bad_data_length, true) +
                    "; its records are " + std::to_string(file.layout().record_length) +
                    " bytes long, a rebuild reads " + std::to_string(length) + "-byte records"};
}

std::string keys_text(const records::Layout& layout) {
  std::string text;
  for (const records::Key& key : layout.keys) {
    if (!text.empty()) {
      text += ' ';
    }
    text += records::key_spec(key);
  }
  return text;
}

// The template of the live file `name`: a record file of the module's record length
// (`length`), with the keys of the live file when that opened (the rebuilt file has the
// template's keys, and takes the live file's place).
// Keys the rebuilt file would give, where every one is the live file's or the same segments
// with duplicates allowed: no record the live file holds can be refused by them.
bool only_laxer(const std::vector<records::Key>& ours, const std::vector<records::Key>& live) {
  if (ours.size() != live.size()) {
    return false;
  }
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (ours[i].segments != live[i].segments || (live[i].duplicates && !ours[i].duplicates)) {
      return false;
    }
  }
  return true;
}

void check_template(const HostConfig& config, std::string_view name, std::size_t length,
                    const std::optional<RecordFile>& live, std::vector<Problem>& problems,
                    std::vector<Problem>& notes) {
  const fs::path path = config.layout().template_file(name);
  const std::optional<RecordFile> file = open_record_file(path, problems);
  if (!file) {
    return;
  }
  const records::Layout& ours = file->layout();
  if (ours.record_length != length) {
    problems.push_back({path, "its records are " + std::to_string(ours.record_length) +
                                  " bytes long, a rebuild writes " + std::to_string(length) +
                                  "-byte records"});
  } else if (live && ours.keys != live->layout().keys) {
    // Keys that only allow more leave every record in; others may refuse one, and the rebuild
    // would stop there.
    (only_laxer(ours.keys, live->layout().keys) ? notes : problems)
        .push_back({path, "its keys (" + keys_text(ours) + ") are not those of " +
                              config.layout().live_file(name).string() + " (" +
                              keys_text(live->layout()) + "), which the rebuilt file would " +
                              "give up"});
  }
}

// TEMP, where a rebuild lays its files and takes the tree's lock: a folder of the tree's own
// that may be written into, or one that may be made.
void check_work_folder(const HostConfig& config, std::vector<Problem>& problems) {
  const fs::path work = config.layout().work_directory();
  std::error_code error;
  const fs::file_status status = fs::symlink_status(work, error);
  if (status.type() == fs::file_type::not_found) {
    const std::string why = system::writable(work).why();
    if (!why.empty()) {
      problems.push_back({work, "cannot be made: " + why});
    }
  } else if (error) {
    problems.push_back({work, "cannot be looked at: " + error.message()});
  } else if (!fs::is_directory(status)) {
    problems.push_back(
        {work, std::string(fs::is_symlink(status) ? "a symbolic link" : "no folder") +
                   " where a rebuild keeps a folder of its own, which it reaches through no link"});
  } else {
    const std::string why = system::writable(config.layout().claim_lock_file()).why();
    if (!why.empty()) {
      problems.push_back({work, "cannot be written into: " + why});
    }
  }
}

// The first 4 bytes, little-endian; a record shorter than that (only ever one of a detail file
// that the walk does not reach) as if zeros followed it.
uint32_t leading_value(std::span<const uint8_t> record) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < record.size(); ++i) {
    value |= static_cast<uint32_t>(record[i]) << (8 * i);
  }
  return value;
}

// Whether the ordered values of `key` begin with the whole leading value: then the value alone
// gives it, and equal leading values lie together in the key's order.
bool leads_with_leading_value(const records::Key& key) {
  const records::Segment& first = key.segments.front();
  return first.offset == 0 &&
         (first.type == records::SegmentType::string ? first.length >= 4 : first.length == 4);
}

// The leading value at the start of an ordered value of such a key (the segment's ordering
// undone: integers are stored big-endian, signed ones with the sign bit flipped).
uint32_t leading_of_ordered(const records::Key& key, std::span<const uint8_t> ordered) {
  std::array<uint8_t, 4> bytes{ordered[0], ordered[1], ordered[2], ordered[3]};
  const records::SegmentType type = key.segments.front().type;
  if (type == records::SegmentType::signed_integer) {
    bytes[0] ^= 0x80;
  }
  if (type != records::SegmentType::string) {
    std::reverse(bytes.begin(), bytes.end());
  }
  return leading_value(bytes);
}

// Ordered values of one key, which have one length.
bool ordered_less(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

bool ordered_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// The headers by the value the walk's get equal looks for them with (the header's first bytes
// read as a value of the detail file's key 0, in its ordered form), rising; each with its leading
// value. From the header file's key of those segments where it has one laid from byte 0 on (its
// values alone), else from every header read in stored order and sorted here.
class HeaderValues {
 public:
  HeaderValues(RecordFile& file, fs::path path, const records::Key& detail_key)
      : file_(file), path_(std::move(path)), key_(detail_key), value_(records::key_length(key_)) {
    if (leads_with_leading_value(key_) && laid_from_start(key_)) {
      const std::vector<records::Key>& keys = file_.layout().keys;
      for (std::size_t k = 0; k < keys.size() && !scan_key_; ++k) {
        if (keys[k].segments == key_.segments) {
          scan_key_ = static_cast<int>(k);
        }
      }
    }
    // The key's values or the records in stored order: each page met once.
    file_.read_once();
    if (!scan_key_) {
      read_and_sort();
    }
  }

  // Moves to the next header; false past the last one.
  bool next() {
    if (!scan_key_) {
      if (sorted_at_ == sorted_.size()) {
        return false;
      }
      value_ = sorted_[sorted_at_].first;
      leading_ = sorted_[sorted_at_++].second;
      return true;
    }
    const Status status = started_ ? file_.get_next_value(*scan_key_, value_)
                                   : file_.get_first_value(*scan_key_, value_);
    started_ = true;
    if (status == Status::end_of_file) {
      return false;
    }
    if (status != Status::ok) {
      read_failed(path_, status);
    }
    const uint32_t leading = leading_of_ordered(key_, value_);
    // The values begin with the leading value: equal ones come one after the other.
    if (headers_ > 0 && leading == leading_) {
      ++repeated_;
    }
    ++headers_;
    leading_ = leading;
    return true;
  }

  std::span<const uint8_t> value() const { return value_; }
  uint32_t leading() const { return leading_; }
  // Both complete once next() gave false.
  uint64_t headers() const { return headers_; }
  uint64_t repeated() const { return repeated_; }

 private:
  // Whether the key's value is the record's first bytes as they lie, segment after segment.
  static bool laid_from_start(const records::Key& key) {
    std::size_t at = 0;
    for (const records::Segment& segment : key.segments) {
      if (segment.offset != at) {
        return false;
      }
      at += segment.length;
    }
    return true;
  }

  void read_and_sort() {
    std::array<uint8_t, kHeaderLength> header{};
    std::vector<uint32_t> leadings;
    Status status = file_.step_first(header);
    while (status == Status::ok) {
      records::ordered_value(key_, std::span(header).first(value_.size()), value_);
      sorted_.emplace_back(value_, leading_value(header));
      leadings.push_back(leading_value(header));
      status = file_.step_next(header);
    }
    if (status != Status::end_of_file) {
      read_failed(path_, status);
    }
    std::sort(sorted_.begin(), sorted_.end(),
              [](const auto& a, const auto& b) { return ordered_less(a.first, b.first); });
    std::sort(leadings.begin(), leadings.end());
    headers_ = leadings.size();
    repeated_ =
        leadings.size() - static_cast<uint64_t>(std::distance(
                              leadings.begin(), std::unique(leadings.begin(), leadings.end())));
  }

  RecordFile& file_;
  fs::path path_;
  const records::Key& key_;
  std::optional<int> scan_key_;  // the header file's key read for its values
  bool started_ = false;
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> sorted_;  // without such a key
  std::size_t sorted_at_ = 0;
  std::vector<uint8_t> value_;
  uint32_t leading_ = 0;
  uint64_t headers_ = 0;
  uint64_t repeated_ = 0;
};

// The detail file in the order of its key 0: the ordered value and the leading value of each
// record. Its values alone where they begin with the leading value, else the records, read with
// the file's own record length (a file of another length than the module's is dropped whole by
// a rebuild that reads no header, and its orphans are still named).
class DetailOrder {
 public:
  DetailOrder(RecordFile& file, fs::path path)
      : file_(file),
        path_(std::move(path)),
        key_(file.layout().keys[0]),
        values_only_(leads_with_leading_value(key_)),
        value_(records::key_length(key_)),
        record_(values_only_ ? 0 : file.layout().record_length) {
    // Records read in key order lie anywhere in the file; the key's values one after the other.
    if (values_only_) {
      file_.read_once();
    }
  }

  // Moves to the next record; false past the last one.
  bool next() {
    Status status = Status::ok;
    if (values_only_) {
      status = started_ ? file_.get_next_value(0, value_) : file_.get_first_value(0, value_);
    } else {
      status = started_ ? file_.get_next(0, record_) : file_.get_first(0, record_);
    }
    started_ = true;
    if (status == Status::end_of_file) {
      return false;
    }
    if (status != Status::ok) {
      read_failed(path_, status);
    }
    if (values_only_) {
      leading_ = leading_of_ordered(key_, value_);
    } else {
      records::ordered_value_of_record(key_, record_, value_);
      leading_ = leading_value(record_);
    }
    return true;
  }

  std::span<const uint8_t> value() const { return value_; }
  uint32_t leading() const { return leading_; }

 private:
  RecordFile& file_;
  fs::path path_;
  const records::Key& key_;
  bool values_only_;
  bool started_ = false;
  std::vector<uint8_t> value_;
  std::vector<uint8_t> record_;
  uint32_t leading_ = 0;
};

// Reads every record of `file` in stored order, with its own record length: the scans of key
// values meet no page of records, and a damaged one would stop the rebuild's reads.
void read_through(RecordFile& file, const fs::path& path) {
  std::vector<uint8_t> record(file.layout().record_length);
  Status status = file.step_first(record);
  while (status == Status::ok) {
    status = file.step_next(record);
  }
  if (status != Status::end_of_file) {
    read_failed(path, status);
  }
}

std::vector<OrphanGroup> sorted_groups(const std::map<uint32_t, uint64_t>& records_of) {
  std::vector<OrphanGroup> groups;
  groups.reserve(records_of.size());
  for (const auto& entry : records_of) {
    groups.push_back({entry.first, entry.second});
  }
  std::stable_sort(groups.begin(), groups.end(), [](const OrphanGroup& a, const OrphanGroup& b) {
    return a.records > b.records;
  });
  return groups;
}

// The walk's counts from one pass over both files in key value order. A record is carried once
// for each header whose run holds it: the headers whose value is that of a record at or before
// it in the same run of one leading value, where that record is the first of its value, and
// whose leading value is the run's. So `carrying` counts those headers as the pass goes: it
// starts again where the leading value changes, and grows at the first record of each value by
// the headers of that value and leading value (the others' get equal lands on a record they do
// not carry, and they carry nothing).
void count_walk(HeaderValues& headers, DetailOrder& details, RebuildPreview& preview) {
  std::map<uint32_t, uint64_t> orphans_of;
  std::vector<uint8_t> previous;
  uint32_t run_leading = 0;
  uint64_t carrying = 0;
  bool more_headers = headers.next();
  while (details.next()) {
    const bool first = preview.details == 0;
    ++preview.details;
    if (first || details.leading() != run_leading) {
      run_leading = details.leading();
      carrying = 0;
    }
    if (first || !ordered_equal(details.value(), previous)) {
      while (more_headers && ordered_less(headers.value(), details.value())) {
        more_headers = headers.next();
      }
      while (more_headers && ordered_equal(headers.value(), details.value())) {
        carrying += headers.leading() == run_leading ? 1 : 0;
        more_headers = headers.next();
      }
      previous.assign(details.value().begin(), details.value().end());
    }
    if (carrying > 0) {
      preview.details_carried += carrying;
    } else {
      ++preview.orphans;
      ++orphans_of[details.leading()];
    }
  }
  while (more_headers) {
    more_headers = headers.next();
  }
  preview.headers = headers.headers();
  preview.repeated_header_values = headers.repeated();
  preview.orphan_groups = sorted_groups(orphans_of);
}

// "1 header record", "40 header records".
std::string records_text(uint64_t count, std::string_view kind) {
  return counted(count, std::string(kind) + " record");
}

void print_text(const RebuildPreview& preview) {
  std::cout << "Dry run of a rebuild of " << preview.tree.string() << ": nothing was changed.\n";
  if (!preview.problems.empty()) {
    std::cout << "  a rebuild would not complete:\n";
    for (const Problem& problem : preview.problems) {
      std::cout << "    " << problem.file.string() << ": " << problem.reason << "\n";
    }
  }
  for (const Problem& note : preview.notes) {
    std::cout << "  note: " << note.file.string() << ": " << note.reason << "\n";
  }
  if (!preview.counted) {
    return;
  }
  std::cout << "  " << kHeaderFile << ": " << records_text(preview.headers, "header")
            << ", all carried (" << preview.header_file.string() << ")\n"
            << "  " << kDetailFile << ": " << records_text(preview.details, "detail") << ", "
            << preview.details_carried << " carried, ";
  if (preview.orphans == 0) {
    std::cout << "no orphans";
  } else {
    std::cout << counted(preview.orphans, "orphan") << " dropped";
  }
  std::cout << " (" << preview.detail_file.string() << ")\n";
  if (preview.orphans > 0) {
    std::cout << "  orphans by leading value, largest groups first:\n";
    const std::size_t shown = std::min(preview.orphan_groups.size(), kGroupsShown);
    for (std::size_t i = 0; i < shown; ++i) {
      const OrphanGroup& group = preview.orphan_groups[i];
      std::cout << "    " << group.leading_value << ": " << records_text(group.records, "orphan")
                << "\n";
    }
    if (preview.orphan_groups.size() > shown) {
      const std::size_t more = preview.orphan_groups.size() - shown;
      std::cout << "    ... and " << counted(more, "more value") << " (--json lists them all)\n";
    }
  }
  if (preview.repeated_header_values > 0) {
    // Carried twice, a detail no longer says how many records a completed rebuild keeps, and
    // the template that qfix init makes refuses the second header.
    std::cout << "  note: " << records_text(preview.repeated_header_values, "header")
              << (preview.repeated_header_values == 1 ? " has" : " have")
              << " the leading value of an earlier one; each carries that value's details "
                 "again, and a rebuilt header file whose key 0 is unique (as in the template "
                 "qfix init makes) refuses such a header, so that the rebuild would not complete\n";
  }
}

nlohmann::ordered_json preview_json(const RebuildPreview& preview) {
  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  for (const Problem& problem : preview.problems) {
    problems.push_back({{"file", problem.file.string()}, {"reason", problem.reason}});
  }
  nlohmann::ordered_json notes = nlohmann::ordered_json::array();
  for (const Problem& note : preview.notes) {
    notes.push_back({{"file", note.file.string()}, {"reason", note.reason}});
  }
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const OrphanGroup& group : preview.orphan_groups) {
    groups.push_back({{"leading_value", group.leading_value}, {"records", group.records}});
  }
  // Counts that were not read are null, not 0: a script must not take them for an empty tree.
  const auto count = [&](uint64_t value) {
    return preview.counted ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
  };
  return {{"tree", preview.tree.string()},
          {"header_file", preview.header_file.string()},
          {"detail_file", preview.detail_file.string()},
          {"problems", problems},
          {"notes", notes},
          {"headers", count(preview.headers)},
          {"details", count(preview.details)},
          {"details_carried", count(preview.details_carried)},
          {"orphans", count(preview.orphans)},
          {"repeated_header_values", count(preview.repeated_header_values)},
          {"orphan_groups", preview.counted ? groups : nlohmann::ordered_json(nullptr)}};
}

}  // namespace

RebuildPreview preview_rebuild(const HostConfig& config) {
  RebuildPreview preview;
  preview.tree = config.tree;
  preview.header_file = config.layout().live_file(kHeaderFile);
  preview.detail_file = config.layout().live_file(kDetailFile);
  std::vector<Problem>& problems = preview.problems;
  // In the order a rebuild meets them: its work folder (step 5), the templates laid in it (7),
  // the live files opened (8).
  check_work_folder(config, problems);
  std::vector<Problem> live_problems;
  std::optional<RecordFile> headers = open_record_file(preview.header_file, live_problems);
  std::optional<RecordFile> details = open_record_file(preview.detail_file, live_problems);
  check_template(config, kHeaderFile, kHeaderLength, headers, problems, preview.notes);
  check_template(config, kDetailFile, kDetailLength, details, problems, preview.notes);
  problems.insert(problems.end(), live_problems.begin(), live_problems.end());
  if (!headers || !details) {
    return preview;
  }
  if (headers->layout().record_length != kHeaderLength) {
    problems.push_back(length_problem(preview.header_file, *headers, kHeaderLength));
    return preview;
  }
  const records::Key& detail_key = details->layout().keys[0];
  if (records::key_length(detail_key) > kHeaderLength) {
    fail(preview.detail_file.string(),
         "its key 0 is " + std::to_string(records::key_length(detail_key)) +
             " bytes long, longer than a header record: where a rebuild's reads of it land "
             "depends on the detail record read before, which a dry run does not foretell");
  }
  try {
    if (details->layout().record_length != kDetailLength) {
      // A rebuild reads a detail only for a header.
      uint64_t header_count = 0;
      const Status status = headers->count(header_count);
      if (status != Status::ok) {
        read_failed(preview.header_file, status);
      }
      if (header_count > 0) {
        problems.push_back(length_problem(preview.detail_file, *details, kDetailLength));
        return preview;
      }
    }
    HeaderValues header_values(*headers, preview.header_file, detail_key);
    DetailOrder detail_order(*details, preview.detail_file);
    count_walk(header_values, detail_order, preview);
    read_through(*headers, preview.header_file);
    read_through(*details, preview.detail_file);
    preview.counted = true;
  } catch (const ReadFailed& failed) {
    problems.push_back(failed.problem);
    preview.headers = preview.details = preview.details_carried = preview.orphans = 0;
    preview.repeated_header_values = 0;
    preview.orphan_groups.clear();
  }
  return preview;
}

int rebuild_dry_run(const fs::path& tree, bool json) {
  const RebuildPreview preview = preview_rebuild(enter_tree(tree));
  if (json) {
    std::cout << json_text(preview_json(preview)) << "\n";
  } else {
    print_text(preview);
  }
  return preview.problems.empty() ? kExitOk : kExitFaults;
}

}  // namespace qfix_tool
