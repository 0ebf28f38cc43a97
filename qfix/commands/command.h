// What every subcommand group of the qfix program shares.
//
// The shape of a subcommand: its options in a struct of their own, wired to the command line in
// one small function (add_..._command) that ends in run_on_choice; its work in a named function
// that takes the options and gives the exit status. That function computes a plain outcome in a
// function of its own, with its contract in the lines above it, then hands the outcome to a text
// renderer or a JSON renderer; a command that runs another uses the other's outcome, never what
// it prints. Whatever fails inside throws (failure.h); main turns it into the message and the
// exit status (command_failed).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/records/status.h"
#include "qfix/failure.h"

namespace qfix_tool {

// The host tree that the commands use when none is given, in the current directory.
inline constexpr char kDemoTree[] = "qfix-demo";

// The host tree DIR of a command, or the demo tree when the command names none.
inline std::filesystem::path tree_or_demo(const std::string& dir) {
  return dir.empty() ? std::filesystem::path(kDemoTree) : std::filesystem::path(dir);
}

// `count` and `noun`, the noun in the plural unless the count is 1: "1 record", "40 header
// records".
inline std::string counted(uint64_t count, std::string_view noun) {
  std::string text = std::to_string(count);
  text += ' ';
  text += noun;
  if (count != 1) {
    text += 's';
  }
  return text;
}

// The record manager's words for `status`, as the program's messages give them: "file or
// directory not found"; with `numbered`, its number after them, as a problem is named: "file or
// directory not found (status 12)".
inline std::string status_reason(records::Status status, bool numbered = false) {
  std::string text(records::status_text(status));
  if (numbered) {
    text += " (status " + std::to_string(records::status_number(status)) + ")";
  }
  return text;
}

// Makes `command`, when the command line chooses it, run `work` with the options parsed into
// `options` and set `exit_code` to the status it gives. What `work` throws goes on to main.
template <typename Options>
void run_on_choice(CLI::App* command, std::shared_ptr<Options> options, int& exit_code,
                   int (*work)(const Options&)) {
  command->callback(
      [options = std::move(options), &exit_code, work] { exit_code = work(*options); });
}

// Says why a command failed: "qfix: MESSAGE" on standard error and, when the command was given
// --json, its JSON error object {"error": MESSAGE, "exit_status": N} on standard output. Gives
// `exit_status`.
int command_failed(std::string_view message, int exit_status, bool json);

// Writes `text` (a progress line) to standard error in one piece and flushes it. A formatted
// print may write a character at a time, each a system call of its own on Windows.
void show_progress(std::string_view text);

// Help texts: each description starts with a capital letter and ends without a full stop; a
// default is written last, as "(default: VALUE)". These are the ones several commands share.
inline constexpr char kTreeHelp[] = "The host tree (default: ./qfix-demo)";
inline constexpr char kJsonHelp[] =
    "The outcome as one JSON object on standard output (on failure the error object)";

}  // namespace qfix_tool
