// Where a record file is damaged: the pages SQLite cannot use, the part of the file each belongs
// to, and about how many records were on them. The check names them so that the operator knows
// what a recovery can give back before running it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/records/layout.h"

namespace records {

// The parts of a record file (docs/record-files.md, "Tables").
enum class FilePart {
  header,           // page 1: the database header and SQLite's table of the file's tables
  key_definitions,  // the tables record_file, keys and key_segments
  records,          // the records table
  index,            // the index of one key
  free_list,        // the file's list of unused pages (its trunk pages)
  unknown,          // a page that no intact page leads to any more
};

struct DamagedPage {
  uint32_t page = 0;  // from 1
  FilePart part = FilePart::unknown;
  int key = -1;  // the key of an index page, else -1
};

struct Damage {
  std::vector<DamagedPage> pages;  // by page number
  // About how many records were on the damaged pages of the records table, from the record
  // length and how full the pages of a file that only grows are; nothing without the layout.
  std::optional<uint64_t> records_affected;
  // The pages the header says the file has, and those it has: fewer when it was cut short.
  uint32_t pages_expected = 0;
  uint32_t pages_present = 0;
};

// Consecutive pages of one part, as reports list them.
struct DamagedRange {
  uint32_t first = 0;
  uint32_t last = 0;
  FilePart part = FilePart::unknown;
  int key = -1;
};
std::vector<DamagedRange> damaged_ranges(const Damage& damage);

// SQLite's integrity check of `db`, up to `limit` messages, one each (its heading left out);
// none when the file is sound. A check that cannot run, or stops at an error, says why in
// `failure`.
std::vector<std::string> integrity_messages(sqlite3* db, int limit, std::string& failure);

// The page that a message of SQLite's integrity check is about ("Page 20: ...", "On tree page
// 9 cell 3: ...", "Main freelist: ... on page 12"); 0 when it names none.
uint32_t page_of_message(std::string_view message);

// Finds the damaged pages of the record file at `path`, open as `db` (nothing read yet may have
// failed for another reason than damage); `layout` when its layout could be read. `messages`:
// SQLite's integrity check of the file when it has been run, else the search runs it and fills
// them in when it can. Reads only.
Damage find_damaged_pages(sqlite3* db, const std::string& path, const std::optional<Layout>& layout,
                          std::optional<std::vector<std::string>>& messages);

// "records", "the index of key 2", ...: the part as sentences name it.
std::string part_text(FilePart part, int key);
// "header", "key_definitions", "records", "index", "free_list", "unknown": the part as JSON
// names it.
std::string part_name(FilePart part);

}  // namespace records
