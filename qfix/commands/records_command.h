// `qfix records`: create, load, dump, inspect, check and recover record files.
#pragma once

#include <CLI/CLI.hpp>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/records/check.h"
#include "platform/records/damaged_pages.h"
#include "platform/records/recover.h"

namespace qfix_tool {

// Adds the `records` subcommand group to `app`. Its commands set `exit_code` when they finish
// (kExitOk, or kExitFaults for a check that found faults) and throw CommandError when they fail.
void add_records_command(CLI::App& app, int& exit_code);

// A check's findings as reports list them: the damaged ranges, each with SQLite's messages about
// its pages, and the other faults (the check's own, the unused pages, and SQLite's other
// messages).
struct CheckLines {
  std::vector<records::DamagedRange> ranges;
  std::vector<std::vector<std::string>> range_messages;  // one list for each range
  std::vector<std::string> faults;
  // The pages that SQLite finds in no tree and on no list ("Page N is never used"): those below
  // a damaged page, as one fault; its messages about them.
  std::vector<records::DamagedRange> unused;
  std::vector<std::string> unused_messages;
  std::vector<std::string> other_messages;

  // The faults listed beside the damaged ranges.
  std::size_t other_faults() const {
    return faults.size() + (unused.empty() ? 0 : 1) + other_messages.size();
  }
};
CheckLines check_lines(const records::CheckReport& report);

// The faults of a check other than its damaged ranges, as `records check --json` and
// `qfix recover --json` give them (SQLite's messages of no damaged page as "SQLite: ...").
nlohmann::ordered_json faults_json(const records::CheckReport& report);

// The damaged pages of a check, as ranges of one part each with SQLite's messages about them, as
// `records check --json` and `qfix recover --json` give them.
nlohmann::ordered_json damaged_pages_json(const records::CheckReport& report);

// One range of damaged pages as reports name it: "page 6, the records", "pages 7-9, the index
// of key 0".
std::string damaged_range_text(const records::DamagedRange& range);

// Ranges of stored positions as the --json of a recovery gives them: [[first, last], ...].
nlohmann::ordered_json positions_json(const std::vector<records::PositionRange>& ranges);

// Stored positions as a recovery names them: "3, 7-9", and ", ..." when `ranges` lists fewer
// than `total`.
std::string positions_text(const std::vector<records::PositionRange>& ranges, uint64_t total);

// The stored positions of the records a recovery left out, as positions_text gives them.
std::string left_out_text(const std::vector<int64_t>& positions);

}  // namespace qfix_tool
