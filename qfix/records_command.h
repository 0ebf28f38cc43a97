// `qfix records`: create, load, dump, inspect, check and recover record files.
#pragma once

#include <CLI/CLI.hpp>

#include <nlohmann/json.hpp>

#include "platform/records/damaged_pages.h"

namespace qfix_tool {

// Adds the `records` subcommand group to `app`. Its commands set `exit_code` when they finish
// (kExitOk, or kExitFaults for a check that found faults) and throw CommandError when they fail.
void add_records_command(CLI::App& app, int& exit_code);

// The damaged pages of a check, as ranges of one part each, as `records check --json` and
// `qfix recover --json` give them.
nlohmann::ordered_json damaged_pages_json(const records::Damage& damage);

}  // namespace qfix_tool
