// `qfix records`: create, load, dump, inspect, check and recover record files.
#pragma once

#include <CLI/CLI.hpp>

namespace qfix_tool {

// Adds the `records` subcommand group to `app`. Its commands set `exit_code` when they finish
// (kExitOk, or kExitFaults for a check that found faults) and throw CommandError when they fail.
void add_records_command(CLI::App& app, int& exit_code);

}  // namespace qfix_tool
