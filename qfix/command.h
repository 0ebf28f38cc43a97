// What every subcommand group of the qfix program shares.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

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

// Exit statuses of the program, the same for every subcommand (the README's table "Exit
// statuses and JSON errors" lists them command by command).
inline constexpr int kExitOk = 0;
// The work was done or tried and did not come out whole: a check found faults, an operation did
// not complete or was stopped, a run was refused to keep another's work.
inline constexpr int kExitFaults = 1;
// The command could not do its work: a bad command line, no host tree, a configuration or a
// file that cannot be used, a module that could not start.
inline constexpr int kExitError = 2;

// A command that cannot do its work; its message names the file and the reason.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command that would not do its work, to keep what another process does or did from being
// lost (the tree in use by another run, a live file written since a session): exit status 1,
// as a run that the module refused.
class RefusedError : public CommandError {
 public:
  using CommandError::CommandError;
};

// The exit status of a command that ended in `error`: kExitFaults for a RefusedError, else
// kExitError.
int exit_status_of(const std::exception& error);

// Says why a command failed: "qfix: MESSAGE" on standard error and, when the command was given
// --json, its JSON error object {"error": MESSAGE, "exit_status": N} on standard output. Gives
// `exit_status`.
int command_failed(std::string_view message, int exit_status, bool json);

// Help texts: each description starts with a capital letter and ends without a full stop; a
// default is written last, as "(default: VALUE)". These are the ones several commands share.
inline constexpr char kTreeHelp[] = "The host tree (default: ./qfix-demo)";
inline constexpr char kJsonHelp[] =
    "The outcome as one JSON object on standard output (on failure the error object)";

// Throws CommandError with "PATH: REASON".
[[noreturn]] inline void fail(std::string_view path, std::string_view reason) {
  throw CommandError(std::string(path) + ": " + std::string(reason));
}

// Throws RefusedError with "PATH: REASON".
[[noreturn]] inline void refuse(std::string_view path, std::string_view reason) {
  throw RefusedError(std::string(path) + ": " + std::string(reason));
}

}  // namespace qfix_tool
