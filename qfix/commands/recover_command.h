// `qfix recover [DIR] [--rebuild] [--json]`: the live files of a host tree checked, and each
// damaged one replaced by what can still be read of it (keys from its empty template), under the
// tree's claim and after a session backup that keeps the damaged file for `qfix restore`. Exit
// status 0 only when every live file is sound afterwards (and a rebuild asked for completed).
#pragma once

#include <CLI/CLI.hpp>

namespace qfix_tool {

void add_recover_command(CLI::App& app, int& exit_code);

}  // namespace qfix_tool
