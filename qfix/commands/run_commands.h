// `qfix run`, `qfix rebuild` and `qfix empty`: the module started as the host starts it. A
// command first runs its session and takes what came of it as an outcome (run_operation), then
// prints the outcome as text or as JSON; `qfix recover --rebuild` takes the rebuild's outcome into
// its own the same way.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "qfix/failure.h"

namespace qfix_tool {

// Exit statuses of these commands beyond those of failure.h.
inline constexpr int kExitNotCompleted = 1;  // rebuild / empty: no completion signal
inline constexpr int kExitStartFailed = 2;   // the module could not start
inline constexpr int kExitScriptEnded = 3;   // the key script ended before the module was left
// run: the operator left with Esc or F10 at the notice that the terminal is too small
inline constexpr int kExitLeftSmallTerminal = 4;

// Adds `run`, `rebuild` (with its --dry-run) and `empty` to `app`; the one that runs sets
// `exit_code` to its exit status.
void add_run_commands(CLI::App& app, int& exit_code);

// A session that did not get to run the module to its end: the module could not start, the
// operator left at the notice that the terminal is too small, or the key script ran out.
struct SessionFailure {
  std::string message;
  int exit_status = kExitError;
  bool start_failed = false;  // the module's own message, on the console, ends without a line end
};

// The records of a live file before and after an operation; nothing where they could not be
// counted (no file, or one that is no record file).
struct RecordCounts {
  std::optional<uint64_t> before;
  std::optional<uint64_t> after;
};

enum class Operation { rebuild, empty };

// What one headless operation (`qfix rebuild`, `qfix empty`) came to.
struct OperationOutcome {
  Operation operation = Operation::rebuild;
  std::filesystem::path tree;             // as the tree's configuration has it
  std::vector<std::string> notes;         // for standard error, before the outcome: each one line
  std::optional<SessionFailure> failure;  // when set, the outcome is the notes and this only
  bool completed = false;                 // the module signalled that the operation completed
  int stop_signal = 0;                    // the signal that stopped the session; 0 when none did
  RecordCounts headers;
  RecordCounts details;
  std::optional<uint64_t> orphans_dropped;  // of a completed rebuild whose counts tell it
  std::string report_text;  // this run's own lines of the report, as a terminal shows them
  std::vector<std::string> statuses;          // the lines' statuses explained (explain_statuses)
  bool report_lost = false;                   // the module could not write its report
  std::vector<std::string> not_record_files;  // live files that no longer open, and why
  int failed_posts = 0;               // error records the host could not append to its error log
  std::optional<std::string> backup;  // the session that keeps the live files as they were
  std::string error;                  // why the command fails; "" when it does not
  int exit_status = kExitOk;
};

// Runs `operation` headless in the host tree at `tree`, with the keys an operator would press,
// under a session backup, and gives what it came to; with `console_on_stderr` the module's
// console goes to standard error (standard output is kept for a JSON object). The progress line
// (on a terminal) is the only thing printed. Throws CommandError when the module is not started
// (RefusedError when another run holds the tree), std::runtime_error when the module library
// cannot be loaded (host_session.h).
OperationOutcome run_operation(const std::filesystem::path& tree, Operation operation,
                               bool console_on_stderr);

// The outcome's notes on standard error, each as "qfix: NOTE"; for a start that failed, then the
// line end that the module's message lacks.
void print_operation_notes(const OperationOutcome& outcome);

// The outcome on standard output as `qfix rebuild` and `qfix empty` print it: the report lines,
// their statuses explained, the counts, the backup and why the operation did not complete.
// REQUIRES: no outcome.failure.
void print_operation_text(const OperationOutcome& outcome);

// The outcome as the JSON object of `qfix rebuild --json`. REQUIRES: no outcome.failure.
nlohmann::ordered_json operation_json(const OperationOutcome& outcome);

}  // namespace qfix_tool
