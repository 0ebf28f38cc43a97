// `qfix rebuild --dry-run`: what a rebuild of a host tree would carry into its rebuilt files and
// what it would drop, found by reading the live files, with nothing changed; and what would keep
// the rebuild from completing, looked for before it would start.
//
// What a rebuild needs, each named with its file and the system's reason when it is missing:
// - both live files, regular files that open as record files; the header file of the module's
//   record length, and the detail file too when there is a header (a rebuild reads a detail
//   only for a header);
// - both empty templates in MODULES/QFIX/EMPTY, regular files that open as record files of the
//   module's record length and of their live file's keys (the rebuilt file takes the
//   template's keys);
// - TEMP, a folder reached through no link that the process may write into, or room to make it.
//
// The counts are those of the rebuild's walk (maintenance/rebuild.cpp, steps 9 and 10): each
// header in stored order, a get equal on key 0 of the detail file with the header's first bytes
// as the key value (as many as key 0 has), then get next for as long as the detail's leading
// value (its first 4 bytes, little-endian) is the header's. A header's details are therefore one
// run in key 0 order: from the first record of that key value, while the leading value stays.
// Which runs the walk reads does not depend on the order of the headers, so both files are read
// once, side by side, in the order of that key value: the detail file by its key 0, the header
// file by a key of the same segments laid from its first byte on where it has one (else its
// headers are read in stored order and sorted in memory). Where a key's values begin with the
// whole leading value (a first segment at byte 0: a 4-byte integer or a string of at least 4
// bytes) only the key's values are read, not the records. Odd files give the rebuild's counts
// all the same: a header file whose key 0 takes duplicates may hold headers with one leading
// value, and each of them carries the same details again; a detail file whose key 0 is not the
// leading value is searched by key 0 all the same, and carries from where that search lands only
// the details with the header's leading value. Orphans are the detail records the walk never
// reaches. Then both files are read through in stored order, so that a file whose records
// cannot all be read is named, also where the walk would not have met the fault.
//
// Not foreseen: what the rebuilt files refuse (a unique key, the disk), an Esc, and another run
// holding the tree. Only the record manager writes while the files are read: a file that a
// writer which died left in mid-commit is put back to its last commit by its first read, by this
// reader as by any other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qfix/tree/host_config.h"

namespace qfix_tool {

// Orphan detail records that share one leading value.
struct OrphanGroup {
  uint32_t leading_value = 0;
  uint64_t records = 0;
};

// Something that would keep a rebuild from completing: the file and why.
struct Problem {
  std::filesystem::path file;
  std::string reason;
};

struct RebuildPreview {
  std::filesystem::path tree;         // absolute
  std::filesystem::path header_file;  // the live files, as the host's data prefix names them
  std::filesystem::path detail_file;
  std::vector<Problem> problems;  // none when a rebuild would start and read its files through
  std::vector<Problem> notes;     // what a rebuild would change beside the records, not stop
  bool counted = false;           // the counts below were read; not when a live file cannot be
  uint64_t headers = 0;           // header records; the walk carries each of them
  uint64_t details = 0;           // detail records in the detail file
  uint64_t details_carried = 0;   // once for each header that carries one ("QREP records read")
  uint64_t orphans = 0;           // detail records the walk never reaches: dropped
  uint64_t repeated_header_values = 0;     // headers whose leading value an earlier header has
  std::vector<OrphanGroup> orphan_groups;  // largest first, equal sizes by rising leading value
};

// Looks at what a rebuild of the tree `config` describes needs, and reads its live files as the
// rebuild's walk reads them when they can be. Throws CommandError naming the detail file when
// its key 0 is longer than a header record (where the walk's reads land then depends on the
// detail read before).
RebuildPreview preview_rebuild(const HostConfig& config);

// `qfix rebuild --dry-run TREE [--json]`: prints the preview of TREE as text, or with `json` as
// one JSON object, on standard output. Gives kExitOk, or kExitFaults when a rebuild would not
// complete (as `qfix rebuild` then exits). Throws CommandError or ConfigError when it cannot look
// (no host tree), before anything is printed.
int rebuild_dry_run(const std::filesystem::path& tree, bool json);

}  // namespace qfix_tool
