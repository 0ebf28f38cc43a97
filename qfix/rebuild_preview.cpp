// `qfix rebuild --dry-run`: the rebuild's walk over the live files, reads only.
#include "qfix/rebuild_preview.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "maintenance/record_files.h"
#include "platform/records/layout.h"
#include "platform/records/record_file.h"
#include "qfix/command.h"
#include "qfix/json_output.h"
#include "qfix/live_files.h"
#include "qfix/tree_guard.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;
using records::RecordFile;
using records::Status;

// Orphan groups the text lists; the JSON lists every one.
constexpr std::size_t kGroupsShown = 20;

std::string status_reason(Status status) {
  return std::string(records::status_text(status)) + " (status " +
         std::to_string(records::status_number(status)) + ")";
}

RecordFile open_live(const fs::path& path) {
  RecordFile::Opened opened = RecordFile::open_for_reading(path.string());
  if (opened.status != Status::ok) {
    fail(path.string(), "cannot be opened: " + status_reason(opened.status));
  }
  return std::move(*opened.file);
}

// A read that gave neither a record nor the end of what it reads. A file of another record
// length than the module's fails every read, which the status alone would not make plain.
[[noreturn]] void read_failed(const fs::path& path, const RecordFile& file, std::size_t length,
                              Status status) {
  std::string why = "cannot be read: " + status_reason(status);
  if (status == Status::bad_data_length) {
    why += "; its records are " + std::to_string(file.layout().record_length) +
           " bytes long, a rebuild reads " + std::to_string(length) + "-byte records";
  }
  fail(path.string(), why);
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

// The detail file in the order of its key 0, from one read through it: the leading value at
// each place and where each key value begins. The walk's get equal lands on the first record of
// its key value and each get next moves one place on, so every record the walk reads is known
// by its place, also when headers repeat a leading value or records repeat one another. Read
// with the file's own record length: a file of another length than the module's is dropped
// whole by a rebuild that reads no header, and its orphans are still named.
class KeyOrder {
 public:
  KeyOrder(RecordFile& file, const fs::path& path)
      : key_(file.layout().keys[0]), length_(records::key_length(key_)) {
    std::vector<uint8_t> record(file.layout().record_length);
    std::vector<uint8_t> value(length_);
    Status status = file.get_first(0, record);
    while (status == Status::ok) {
      records::ordered_value_of_record(key_, record, value);
      if (starts_.empty() || !std::equal(value.begin(), value.end(),
                                         values_.end() - static_cast<std::ptrdiff_t>(length_))) {
        values_.insert(values_.end(), value.begin(), value.end());
        starts_.push_back(leading_.size());
      }
      leading_.push_back(leading_value(record));
      status = file.get_next(0, record);
    }
    if (status != Status::end_of_file) {
      read_failed(path, file, record.size(), status);
    }
  }

  std::size_t key_length() const { return length_; }
  std::size_t size() const { return leading_.size(); }
  uint32_t leading(std::size_t place) const { return leading_[place]; }

  // The place of the first record whose key 0 has `value` (key_length bytes); none without one.
  std::optional<std::size_t> first_of(std::span<const uint8_t> value) const {
    std::vector<uint8_t> wanted(length_);
    records::ordered_value(key_, value, wanted);
    std::size_t low = 0;
    std::size_t high = starts_.size();
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      const uint8_t* at = values_.data() + middle * length_;
      if (std::lexicographical_compare(at, at + length_, wanted.begin(), wanted.end())) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low == starts_.size() ||
        !std::equal(wanted.begin(), wanted.end(), values_.data() + low * length_)) {
      return std::nullopt;
    }
    return starts_[low];
  }

 private:
  records::Key key_;
  std::size_t length_;
  std::vector<uint8_t> values_;      // each key value once, in their ordered form, rising
  std::vector<std::size_t> starts_;  // the place of each value's first record
  std::vector<uint32_t> leading_;    // of the record at each place
};

// The places the walk has read: each detail it carries must stand where the key order says.
class Reached {
 public:
  Reached(const KeyOrder& order, fs::path path)
      : order_(order), path_(std::move(path)), reached_(order.size(), false) {}

  void carried(std::optional<std::size_t> place, uint32_t leading) {
    if (!place || *place >= order_.size() || order_.leading(*place) != leading) {
      fail(path_.string(),
           "its order by key 0 changed while it was read, or does not agree with its records "
           "(qfix records check looks at the file)");
    }
    if (!reached_[*place]) {
      reached_[*place] = true;
      ++count_;
    }
  }
  uint64_t count() const { return count_; }
  bool at(std::size_t place) const { return reached_[place]; }

 private:
  const KeyOrder& order_;
  fs::path path_;
  std::vector<bool> reached_;
  uint64_t count_ = 0;
};

std::vector<OrphanGroup> group_orphans(const KeyOrder& order, const Reached& reached) {
  std::map<uint32_t, uint64_t> records_of;
  for (std::size_t place = 0; place < order.size(); ++place) {
    if (!reached.at(place)) {
      ++records_of[order.leading(place)];
    }
  }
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

// "1 header record", "40 header records".
std::string records_text(uint64_t count, std::string_view kind) {
  std::string text = std::to_string(count);
  text += ' ';
  text += kind;
  text += count == 1 ? " record" : " records";
  return text;
}

void print_text(const RebuildPreview& preview) {
  std::cout << "Dry run of a rebuild of " << preview.tree.string() << ": nothing was changed.\n"
            << "  " << kHeaderFile << ": " << records_text(preview.headers, "header")
            << ", all carried (" << preview.header_file.string() << ")\n"
            << "  " << kDetailFile << ": " << records_text(preview.details, "detail") << ", "
            << preview.details_carried << " carried, ";
  if (preview.orphans == 0) {
    std::cout << "no orphans";
  } else {
    std::cout << preview.orphans << (preview.orphans == 1 ? " orphan" : " orphans") << " dropped";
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
      std::cout << "    ... and " << more << (more == 1 ? " more value" : " more values")
                << " (--json lists them all)\n";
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
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const OrphanGroup& group : preview.orphan_groups) {
    groups.push_back({{"leading_value", group.leading_value}, {"records", group.records}});
  }
  return {{"tree", preview.tree.string()},
          {"header_file", preview.header_file.string()},
          {"detail_file", preview.detail_file.string()},
          {"headers", preview.headers},
          {"details", preview.details},
          {"details_carried", preview.details_carried},
          {"orphans", preview.orphans},
          {"repeated_header_values", preview.repeated_header_values},
          {"orphan_groups", groups}};
}

}  // namespace

RebuildPreview preview_rebuild(const HostConfig& config) {
  RebuildPreview preview;
  preview.tree = config.tree;
  preview.header_file = live_file(config, kHeaderFile);
  preview.detail_file = live_file(config, kDetailFile);
  // Opened in the rebuild's order, the header file first.
  RecordFile headers = open_live(preview.header_file);
  RecordFile details = open_live(preview.detail_file);

  // The module's two record buffers lie one after the other, header first: a key 0 of the
  // detail file longer than a header record takes its value on into the detail buffer.
  std::array<uint8_t, kHeaderLength + kDetailLength> buffers{};
  const std::span<uint8_t> header = std::span(buffers).first(kHeaderLength);
  const std::span<uint8_t> detail = std::span(buffers).subspan(kHeaderLength);

  Status status = headers.step_first(header);
  // A header file that cannot be read at all is named before the detail file is read through,
  // as a rebuild names it without reading a detail.
  if (status != Status::ok && status != Status::end_of_file) {
    read_failed(preview.header_file, headers, header.size(), status);
  }
  const KeyOrder order(details, preview.detail_file);
  Reached reached(order, preview.detail_file);
  const std::span<const uint8_t> key_value = std::span(buffers).first(order.key_length());
  std::unordered_set<uint32_t> header_values;
  while (status == Status::ok) {
    ++preview.headers;
    if (!header_values.insert(leading_value(header)).second) {
      ++preview.repeated_header_values;
    }
    // Where the get equal lands, found before it reads into the buffer that the key value may
    // reach into.
    std::optional<std::size_t> place = order.first_of(key_value);
    bool first = true;
    Status read = details.get_equal(0, key_value, detail);
    while (read == Status::ok && leading_value(detail) == leading_value(header)) {
      ++preview.details_carried;
      reached.carried(place, leading_value(detail));
      place = *place + 1;
      first = false;
      read = details.get_next(0, detail);
    }
    const bool ended = read == Status::ok || read == Status::end_of_file ||
                       (first && read == Status::key_not_found);
    if (!ended) {
      read_failed(preview.detail_file, details, detail.size(), read);
    }
    status = headers.step_next(header);
  }
  if (status != Status::end_of_file) {
    read_failed(preview.header_file, headers, header.size(), status);
  }
  preview.details = order.size();
  preview.orphans = order.size() - reached.count();
  preview.orphan_groups = group_orphans(order, reached);
  return preview;
}

int rebuild_dry_run(const fs::path& tree, bool json) {
  try {
    const RebuildPreview preview = preview_rebuild(enter_tree(tree));
    if (json) {
      std::cout << json_text(preview_json(preview)) << "\n";
    } else {
      print_text(preview);
    }
    return kExitOk;
  } catch (const std::exception& e) {
    // The messages of CommandError and ConfigError name the file.
    return command_failed(e.what(), kExitError, json);
  }
}

}  // namespace qfix_tool
