// What every subcommand group of the qfix program shares.
#pragma once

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

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFaults = 1;  // a check found faults
inline constexpr int kExitError = 2;   // the command could not do its work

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

// Throws CommandError with "PATH: REASON".
[[noreturn]] inline void fail(std::string_view path, std::string_view reason) {
  throw CommandError(std::string(path) + ": " + std::string(reason));
}

// Throws RefusedError with "PATH: REASON".
[[noreturn]] inline void refuse(std::string_view path, std::string_view reason) {
  throw RefusedError(std::string(path) + ": " + std::string(reason));
}

}  // namespace qfix_tool
