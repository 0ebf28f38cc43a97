// `qfix errors`: the host's error log.
#pragma once

#include <CLI/CLI.hpp>

namespace qfix_tool {

void add_errors_command(CLI::App& app, int& exit_code);

}  // namespace qfix_tool
