// `qfix restore`: the live files of a kept session put back (session_backup.h).
#pragma once

#include <CLI/CLI.hpp>

namespace qfix_tool {

void add_restore_command(CLI::App& app, int& exit_code);

}  // namespace qfix_tool
