// `qfix restore`: the live files of a kept session put back (session_backup.h).
#pragma once

#include <CLI/CLI.hpp>

namespace qfix_tool {

// Adds `qfix restore` to `app`: it sets `exit_code` to kExitOk when it listed or restored, and
// throws (failure.h) when it could not, or refused to keep what another wrote.
void add_restore_command(CLI::App& app, int& exit_code);

}  // namespace qfix_tool
