// What every subcommand group of the qfix program shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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
