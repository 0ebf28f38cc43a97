// Sample records of a host tree: report headers (QHEAD.DBF) and their lines (QREP.DBF), as a
// business application keeps them, and the layouts of the two record files.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/records/layout.h"

namespace qfix_tool {

// QHEAD.DBF: 112-byte report headers; key 0 the unique report number (the leading value),
// key 1 the title, with duplicates.
records::Layout header_layout();
// QREP.DBF: 498-byte report lines; key 0 the report number with duplicates, key 1 report
// number and line number (unique), key 2 the account, with duplicates.
records::Layout detail_layout();

struct SampleCounts {
  uint32_t headers = 200;
  uint32_t details = 2000;  // every line, the orphans among them
  uint32_t orphans = 50;    // of the details, lines whose report is gone
};

// Throws CommandError saying what is wrong with `counts` (more orphans than details, or lines of
// reports without any header), when anything is.
void check_counts(const SampleCounts& counts);

// Writes the live files QHEAD.DBF and QREP.DBF into `data_directory` (native paths; neither may
// exist), filled with `counts` records made from `seed`: each line belongs to a report drawn at
// random, and is numbered after the lines of that report stored before it. Headers are stored
// out of key order and lines of all reports mixed, orphans among them, as years of use leave
// them. Time grows with the records alone; memory with the headers alone (a few bytes each).
// Throws CommandError naming the file, or the problem of `counts`. `progress` (if set) is
// called now and then with the file being written and its records so far.
void write_sample_files(
    const std::string& data_directory, const SampleCounts& counts, uint32_t seed,
    const std::function<void(const char* file, uint64_t records)>& progress = {});

// Makes an empty record file of `layout` at `path`; throws CommandError naming the file.
void create_empty(const std::string& path, const records::Layout& layout);

}  // namespace qfix_tool
