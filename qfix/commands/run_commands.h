// `qfix run`, `qfix rebuild` and `qfix empty`: the module started as the host starts it.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>

namespace qfix_tool {

// Exit statuses of these commands beyond those of command.h.
inline constexpr int kExitNotCompleted = 1;  // rebuild / empty: no completion signal
inline constexpr int kExitStartFailed = 2;   // the module could not start
inline constexpr int kExitScriptEnded = 3;   // the key script ended before the module was left
// run: the operator left with Esc or F10 at the notice that the terminal is too small
inline constexpr int kExitLeftSmallTerminal = 4;

void add_run_commands(CLI::App& app, int& exit_code);

// What `qfix rebuild DIR [--json]` does: the headless rebuild of the tree, its outcome printed.
// Gives its exit status.
int run_rebuild(const std::filesystem::path& tree, bool as_json);

}  // namespace qfix_tool
