// How the qfix program fails, the same way in every folder: work that cannot be done throws
// CommandError, work refused to keep another's throws RefusedError, and main turns either into
// "qfix: MESSAGE" and an exit status (commands/command.h: command_failed). A function returns a
// failure instead only where its caller goes on without the result, and its contract says so.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qfix_tool {

// Exit statuses of the program, the same for every subcommand (docs/cli.md's table "Exit
// statuses and JSON errors" lists them command by command).
inline constexpr int kExitOk = 0;
// The work was done or tried and did not come out whole: a check found faults, an operation did
// not complete or was stopped, a run was refused to keep another's work.
inline constexpr int kExitFaults = 1;
// The command could not do its work: a bad command line, no host tree, a configuration or a
// file that cannot be used, a module that could not start.
inline constexpr int kExitError = 2;

// A command that cannot do its work; its message names the file and the reason. Its exit status
// is kExitError unless the command has one of its own for the case (run's 3 and 4).
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message, int exit_status = kExitError)
      : std::runtime_error(message), exit_status_(exit_status) {}
  int exit_status() const { return exit_status_; }

 private:
  int exit_status_;
};

// A command that would not do its work, to keep what another process does or did from being
// lost (the tree in use by another run, a live file written since a session): exit status 1,
// as a run that the module refused.
class RefusedError : public CommandError {
 public:
  explicit RefusedError(const std::string& message) : CommandError(message, kExitFaults) {}
};

// The exit status of a command that ended in `error`: a CommandError's own (kExitFaults for a
// RefusedError), else kExitError.
int exit_status_of(const std::exception& error);

// Throws CommandError with "PATH: REASON".
[[noreturn]] inline void fail(std::string_view path, std::string_view reason) {
  throw CommandError(std::string(path) + ": " + std::string(reason));
}

// Throws RefusedError with "PATH: REASON".
[[noreturn]] inline void refuse(std::string_view path, std::string_view reason) {
  throw RefusedError(std::string(path) + ": " + std::string(reason));
}

}  // namespace qfix_tool
