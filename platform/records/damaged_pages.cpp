#include "platform/records/damaged_pages.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>

#include "platform/records/format.h"
#include "platform/regular_file.h"

// The page tables of SQLite's recovery extension (ext/recover/dbdata.c): sqlite_dbptr lists the
// children of every interior page, so that the page structure is SQLite's reading, not ours.
extern "C" int sqlite3_dbdata_init(sqlite3* db, char** error, const sqlite3_api_routines* api);

namespace records {

namespace {

constexpr std::size_t kHeaderBytes = 100;
constexpr char kMagic[] = "SQLite format 3";  // with its NUL, the first 16 bytes of the file

// The first byte of a b-tree page's header: interior and leaf pages of indexes and of tables.
bool is_tree_page_type(unsigned char type) {
  return type == 0x02 || type == 0x05 || type == 0x0A || type == 0x0D;
}

// What the database header gives: the pages of the file, and the first trunk page of its free
// list (0 when it has none).
struct Header {
  uint32_t pages = 0;
  uint32_t free_list = 0;
};

uint32_t big_endian(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Whether the database header at the start of `path` is one SQLite opens a record file by; what
// it gives into `header`.
bool header_is_sound(const std::string& path, Header& header) {
  std::string bytes;
  if (!platform::read_regular_file_part(path, 0, kHeaderBytes, bytes).empty() ||
      bytes.size() < kHeaderBytes) {
    return false;
  }
  std::array<unsigned char, kHeaderBytes> raw{};
  std::memcpy(raw.data(), bytes.data(), raw.size());
  header.pages = big_endian(&raw[28]);
  header.free_list = big_endian(&raw[32]);
  const unsigned page_size = static_cast<unsigned>(raw[16]) << 8 | raw[17];
  return std::memcmp(raw.data(), kMagic, sizeof kMagic) == 0 &&
         page_size == static_cast<unsigned>(format::kPageSize) && raw[18] >= 1 && raw[18] <= 2 &&
         raw[19] >= 1 && raw[19] <= 2;
}

// The number `text` begins with, 0 when it begins with none.
uint32_t leading_number(std::string_view text) {
  uint32_t number = 0;
  std::size_t digits = 0;
  while (digits < text.size() && digits < 10 && text[digits] >= '0' && text[digits] <= '9') {
    number = number * 10 + static_cast<uint32_t>(text[digits++] - '0');
  }
  return digits > 0 ? number : 0;
}

// The prefixes of SQLite's messages about one page of a tree, the page number after each; `of_cell`
// for those about one cell of it.
struct TreePrefix {
  std::string_view text;
  bool of_cell;
};
constexpr TreePrefix kTreePrefixes[] = {
    {"Page ", false}, {"On tree page ", true}, {"On page ", true}};
constexpr std::string_view kFreeListPrefix = "Main freelist: ";

DamagedPage page_of(uint32_t page, std::string_view tree) {
  if (page == 1) {
    return {page, FilePart::header, -1};
  }
  if (tree == "records") {
    return {page, FilePart::records, -1};
  }
  if (tree.starts_with("records_key")) {
    // Only the names the format gives its indexes; a damaged schema may hold any other.
    const std::string_view digits = tree.substr(11);
    int key = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), key);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size() &&
        key >= 0 && static_cast<std::size_t>(key) < kMaxKeys) {
      return {page, FilePart::index, key};
    }
    return {page, FilePart::unknown, -1};
  }
  if (tree == "record_file" || tree == "keys" || tree.starts_with("key_segments") ||
      tree.starts_with("sqlite_autoindex_key_segments")) {
    return {page, FilePart::key_definitions, -1};
  }
  return {page, FilePart::unknown, -1};
}

// The page numbers that SQLite's integrity check names as pages it cannot use ("Page 20:
// btreeInitPage() returns error code 11", "On tree page 9 cell 3: Extends off end of page").
// Messages of a cell of a page (garbled cells) count for leaves only: those of an interior page
// follow from damage below it (keys out of order with a child that lost its cells).
std::set<uint32_t> pages_the_integrity_check_names(
    const std::vector<std::string>& messages,
    const std::map<uint32_t, std::vector<uint32_t>>& children) {
  std::set<uint32_t> pages;
  for (const std::string_view line : messages) {
    // A page it finds unused, or one that points at a page that is not there, is not damaged
    // itself (the walk down the trees finds the missing ones).
    if (line.find("never used") != std::string_view::npos ||
        line.find("invalid page number") != std::string_view::npos ||
        line.find("2nd reference") != std::string_view::npos ||
        line.find("failed to get page") != std::string_view::npos) {
      continue;
    }
    for (const TreePrefix& prefix : kTreePrefixes) {
      if (line.starts_with(prefix.text)) {
        const uint32_t page = leading_number(line.substr(prefix.text.size()));
        if (page > 0 && !(prefix.of_cell && children.contains(page))) {
          pages.insert(page);
        }
        break;
      }
    }
  }
  return pages;
}

// The trunk pages of the free list that are not what the page before them says (the header, or
// the trunk before): one that the file lacks, that is not a page of the free list's form, or
// that names pages the file does not have. The page that names a page beyond the file is the
// damaged one. The free list's leaves hold nothing, so nothing of them can be damaged.
void find_damaged_free_list(const format::Statement& page_data, const Header& header,
                            uint32_t pages_present, std::map<uint32_t, DamagedPage>& found) {
  const uint32_t pages = std::max(header.pages, pages_present);
  constexpr uint32_t kMaxLeaves = format::kPageSize / 4 - 2;
  std::set<uint32_t> seen;
  uint32_t before = 1;
  for (uint32_t trunk = header.free_list; trunk != 0 && seen.insert(trunk).second;) {
    if (trunk > pages) {
      found.emplace(before,
                    DamagedPage{before, before == 1 ? FilePart::header : FilePart::free_list, -1});
      return;
    }
    sqlite3_reset(page_data.get());
    sqlite3_bind_int64(page_data.get(), 1, trunk);
    if (sqlite3_step(page_data.get()) != SQLITE_ROW ||
        sqlite3_column_bytes(page_data.get(), 0) != format::kPageSize) {
      found.emplace(trunk, DamagedPage{trunk, FilePart::free_list, -1});
      return;
    }
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(page_data.get(), 0));
    const uint32_t leaves = big_endian(bytes + 4);
    bool sound = leaves <= kMaxLeaves;
    for (uint32_t leaf = 0; sound && leaf < leaves; ++leaf) {
      const uint32_t page = big_endian(bytes + 8 + 4 * leaf);
      sound = page > 1 && page <= pages;
    }
    if (!sound) {
      found.emplace(trunk, DamagedPage{trunk, FilePart::free_list, -1});
      return;
    }
    before = trunk;
    trunk = big_endian(bytes);
  }
}

// About how many records a page of the records table holds: pages of a file that only grows
// are filled to the end before the next is begun.
uint64_t records_per_page(const Layout& layout) {
  const auto varint_bytes = [](uint64_t value) {
    uint64_t bytes = 1;
    while (value >= 128 && bytes < 9) {
      value >>= 7;
      ++bytes;
    }
    return bytes;
  };
  uint64_t body = layout.record_length;
  uint64_t header = 1 + varint_bytes(2ULL * layout.record_length + 12);  // seq (null), data
  for (const Key& key : layout.keys) {
    body += key_length(key);
    header += varint_bytes(2ULL * key_length(key) + 12);
  }
  const uint64_t payload = varint_bytes(header) + header + body;
  const uint64_t usable = static_cast<uint64_t>(format::kPageSize) - 8;  // the leaf's header
  // Cell: its pointer, the payload's length, the row id (3 bytes up to about two million).
  const uint64_t cell = 2 + varint_bytes(payload) + 3 + payload;
  return std::max<uint64_t>(1, usable / cell);
}

}  // namespace

std::vector<std::string> integrity_messages(sqlite3* db, int limit, std::string& failure) {
  std::vector<std::string> messages;
  const format::Statement check =
      format::prepare(db, "PRAGMA integrity_check(" + std::to_string(limit) + ")");
  if (!check) {
    failure = sqlite3_errmsg(db);
    return messages;
  }
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(check.get())) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    // The messages of its walk over the trees come as one row, a line each, under a heading.
    std::string_view rest(text != nullptr ? text : "");
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.empty() && line != "ok" && !(line.starts_with("*** ") && line.ends_with(" ***"))) {
        messages.emplace_back(line);
      }
    }
  }
  if (result != SQLITE_DONE) {
    failure = sqlite3_errmsg(db);
  }
  return messages;
}

uint32_t page_of_message(std::string_view message) {
  for (const TreePrefix& prefix : kTreePrefixes) {
    if (message.starts_with(prefix.text)) {
      return leading_number(message.substr(prefix.text.size()));
    }
  }
  if (message.starts_with(kFreeListPrefix)) {
    // "... on page 12", "failed to get page 12", "2nd reference to page 12"
    const std::size_t at = message.rfind("page ");
    return at == std::string_view::npos ? 0 : leading_number(message.substr(at + 5));
  }
  return 0;
}

Damage find_damaged_pages(sqlite3* db, const std::string& path, const std::optional<Layout>& layout,
                          std::optional<std::vector<std::string>>& messages) {
  Damage damage;
  const auto estimate = [&damage](const std::optional<Layout>& with) {
    if (!with) {
      return;
    }
    const auto on_records = static_cast<uint64_t>(
        std::count_if(damage.pages.begin(), damage.pages.end(),
                      [](const DamagedPage& page) { return page.part == FilePart::records; }));
    damage.records_affected = on_records * records_per_page(*with);
  };
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  damage.pages_present = error ? 0 : static_cast<uint32_t>(size / format::kPageSize);
  Header header;
  if (!header_is_sound(path, header)) {
    // Only a file of whole pages, more than one, is taken for a record file with a damaged
    // header; anything else is some other file.
    if (error || size % format::kPageSize != 0 || size < 2ULL * format::kPageSize) {
      return damage;
    }
    damage.pages.push_back({1, FilePart::header, -1});
    estimate(layout);
    return damage;
  }
  damage.pages_expected = header.pages;
  // A file cut short reads as far as it goes (SQLite refuses it otherwise); nothing is written.
  format::execute(db, "PRAGMA writable_schema = ON");
  struct SchemaGuard {
    sqlite3* db;
    ~SchemaGuard() { format::execute(db, "PRAGMA writable_schema = OFF"); }
  } guard{db};
  // The trees and their roots; without them (page 1 holds this table) nothing else is known.
  std::map<uint32_t, std::string> roots;
  {
    const format::Statement schema =
        format::prepare(db, "SELECT name, rootpage FROM sqlite_schema WHERE rootpage > 0");
    int result = SQLITE_ERROR;
    while (schema && (result = sqlite3_step(schema.get())) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(schema.get(), 0));
      roots[static_cast<uint32_t>(sqlite3_column_int64(schema.get(), 1))] =
          name != nullptr ? name : "";
    }
    if (result != SQLITE_DONE) {
      damage.pages.push_back({1, FilePart::header, -1});
      estimate(layout);
      return damage;
    }
  }
  if (!messages) {
    std::string failure;
    messages = integrity_messages(db, 1000, failure);
  }
  sqlite3_dbdata_init(db, nullptr, nullptr);
  std::map<uint32_t, std::vector<uint32_t>> children;
  std::map<uint32_t, uint32_t> parent;
  {
    const format::Statement pointers = format::prepare(db, "SELECT pgno, child FROM sqlite_dbptr");
    while (pointers && sqlite3_step(pointers.get()) == SQLITE_ROW) {
      const auto from = static_cast<uint32_t>(sqlite3_column_int64(pointers.get(), 0));
      const auto to = static_cast<uint32_t>(sqlite3_column_int64(pointers.get(), 1));
      children[from].push_back(to);
      parent.emplace(to, from);
    }
  }
  std::map<uint32_t, DamagedPage> found;
  // Down every tree from its root: a page it leads to that is no b-tree page (or is not in the
  // file at all) is damaged.
  const format::Statement page_data =
      format::prepare(db, "SELECT data FROM sqlite_dbpage WHERE pgno = ?1");
  std::set<uint32_t> seen;
  for (const auto& [root, name] : roots) {
    std::deque<uint32_t> pending{root};
    while (!pending.empty() && page_data) {
      const uint32_t page = pending.front();
      pending.pop_front();
      if (!seen.insert(page).second) {
        continue;
      }
      sqlite3_reset(page_data.get());
      sqlite3_bind_int64(page_data.get(), 1, page);
      const bool read = sqlite3_step(page_data.get()) == SQLITE_ROW &&
                        sqlite3_column_bytes(page_data.get(), 0) == format::kPageSize;
      const std::size_t at = page == 1 ? kHeaderBytes : 0;
      if (!read || !is_tree_page_type(static_cast<const unsigned char*>(
                       sqlite3_column_blob(page_data.get(), 0))[at])) {
        found.emplace(page, page_of(page, name));
        continue;
      }
      if (const auto below = children.find(page); below != children.end()) {
        pending.insert(pending.end(), below->second.begin(), below->second.end());
      }
    }
  }
  // Damage that leaves a page's type alone (a garbled cell) only the integrity check sees.
  if (page_data) {
    find_damaged_free_list(page_data, header, damage.pages_present, found);
  }
  for (const uint32_t page : pages_the_integrity_check_names(*messages, children)) {
    if (found.contains(page)) {
      continue;
    }
    uint32_t top = page;
    for (int depth = 0; depth < 64; ++depth) {
      const auto up = parent.find(top);
      if (up == parent.end()) {
        break;
      }
      top = up->second;
    }
    const auto root = roots.find(top);
    found.emplace(page, page_of(page, root != roots.end() ? root->second : std::string_view()));
  }
  for (const auto& entry : found) {
    damage.pages.push_back(entry.second);
  }
  // A file cut short: its layout reads now, though it did not for the check.
  std::optional<Layout> known = layout;
  if (!known) {
    Layout read;
    std::string problem;
    if (format::read_layout(db, read, problem) == Status::ok) {
      known = read;
    }
  }
  estimate(known);
  return damage;
}

std::vector<DamagedRange> damaged_ranges(const Damage& damage) {
  std::vector<DamagedRange> ranges;
  for (const DamagedPage& page : damage.pages) {
    if (!ranges.empty() && ranges.back().last + 1 == page.page && ranges.back().part == page.part &&
        ranges.back().key == page.key) {
      ranges.back().last = page.page;
    } else {
      ranges.push_back({page.page, page.page, page.part, page.key});
    }
  }
  return ranges;
}

std::string part_text(FilePart part, int key) {
  switch (part) {
    case FilePart::header:
      return "the file header";
    case FilePart::key_definitions:
      return "the key definitions";
    case FilePart::records:
      return "the records";
    case FilePart::index:
      return std::string("the index of key ") + std::to_string(key);
    case FilePart::free_list:
      return "the free list";
    case FilePart::unknown:
      break;
  }
  return "no part that an intact page leads to";
}

std::string part_name(FilePart part) {
  switch (part) {
    case FilePart::header:
      return "header";
    case FilePart::key_definitions:
      return "key_definitions";
    case FilePart::records:
      return "records";
    case FilePart::index:
      return "index";
    case FilePart::free_list:
      return "free_list";
    case FilePart::unknown:
      break;
  }
  return "unknown";
}

}  // namespace records
