// `qfix run`, `qfix rebuild` and `qfix empty`: the module started as the host starts it.
#pragma once

#include <CLI/CLI.hpp>

namespace qfix_tool {

// Exit statuses of these commands beyond those of command.h.
inline constexpr int kExitNotCompleted = 1;  // rebuild / empty: no completion signal
inline constexpr int kExitStartFailed = 2;   // the module could not start
inline constexpr int kExitScriptEnded = 3;   // the key script ended before the module was left

void add_run_commands(CLI::App& app, int& exit_code);

}  // namespace qfix_tool
