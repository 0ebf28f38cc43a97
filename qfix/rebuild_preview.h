// `qfix rebuild --dry-run`: what a rebuild of a host tree would carry into its rebuilt files and
// what it would drop, found by reading the live files, with nothing changed.
//
// The live files are read through the record manager (records::RecordFile, reads only), never
// through the module, with the operations of the rebuild's walk (maintenance/rebuild.cpp, steps
// 9 and 10) in their order:
// - the header file QHEAD.DBF in stored order, step first then step next;
// - for each header, get equal on key 0 of the detail file QREP.DBF, the key value being the
//   first bytes of the header record's buffer (as many as key 0 has), then get next on key 0
//   for as long as the detail's leading value (its first 4 bytes, little-endian) is the
//   header's;
// - both with the module's record lengths, so that a file of another length fails its first
//   read as it does in a rebuild.
// Odd files therefore give the counts a rebuild's summary gives: a header file whose key 0 takes
// duplicates may hold headers with one leading value, and each of them carries the same details
// again; a detail file whose key 0 is not the leading value is searched by key 0 all the same,
// and carries from where that search lands only the details with the header's leading value.
// Orphans are the detail records the walk never reaches. After the first read of the header
// file the detail file is read through in key 0 order, so that each record the walk reaches is
// known by its place in that order; a detail file that cannot be read through fails the dry run,
// also where the walk would not have met the fault.
//
// Not foreseen: what the rebuilt files, laid from their templates in MODULES/QFIX/EMPTY, refuse
// (a unique key of theirs, the disk), an Esc, and another run holding the tree. Only the record
// manager writes while the files are read: a file that a writer which died left in mid-commit
// is put back to its last commit by its first read, by this reader as by any other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "qfix/host_config.h"

namespace qfix_tool {

// Orphan detail records that share one leading value.
struct OrphanGroup {
  uint32_t leading_value = 0;
  uint64_t records = 0;
};

struct RebuildPreview {
  std::filesystem::path tree;         // absolute
  std::filesystem::path header_file;  // the live files, as the host's data prefix names them
  std::filesystem::path detail_file;
  uint64_t headers = 0;          // header records; the walk carries each of them
  uint64_t details = 0;          // detail records in the detail file
  uint64_t details_carried = 0;  // once for each header that carries one ("QREP records read")
  uint64_t orphans = 0;          // detail records the walk never reaches: dropped
  uint64_t repeated_header_values = 0;     // headers whose leading value an earlier header has
  std::vector<OrphanGroup> orphan_groups;  // largest first, equal sizes by rising leading value
};

// Reads the live files of the tree `config` describes as a rebuild's walk reads them. Throws
// CommandError naming the file and the status when one does not open or a read fails.
RebuildPreview preview_rebuild(const HostConfig& config);

// `qfix rebuild --dry-run TREE [--json]`: prints the preview of TREE as text, or with `json` as
// one JSON object, on standard output, and gives kExitOk. A failure is a message on standard
// error (with `json` also {"error": MESSAGE} on standard output) and gives kExitError.
int rebuild_dry_run(const std::filesystem::path& tree, bool json);

}  // namespace qfix_tool
