// How the qfix program fails, the same way in every folder:
//   - Work that cannot be done throws CommandError (ConfigError, for a qfix.toml that cannot be
//     used, is one); work refused, to keep what another process does or did, throws
//     RefusedError. main turns either into "qfix: MESSAGE" (or the JSON error object) and an
//     exit status (commands/command.h: command_failed). A message names the file and the
//     reason; where system/ cannot tell what a file is for, its message is the reason alone, in
//     the system's words, and the caller that can adds the path (fail, below).
//   - A function gives a failure back instead only where its caller goes on without the result:
//     a probe ("could this be written?"), a try (a lock another process may hold), a way that has
//     another beside it (a hard link, else a copy). It gives a Tried<T>, and its contract says so.
//     Nothing else fails by a value: no bool with a reason beside it, no "" for a reason. (A
//     value that may be missing, as the state of a file that is not there or a count that cannot
//     be had, is an empty text or an empty std::optional: no failure.)
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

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

// The result of a Tried<> that gives nothing but whether it was done.
struct Done {};

// What a function gives back where its caller goes on without the result (see the top of this
// file): the result, or why there is none. Converts to true when it has the result.
template <typename T = Done>
class [[nodiscard]] Tried {
 public:
  // Not explicit: `return value;` gives the result.
  Tried(T value) : value_(std::move(value)) {}

  // No result: `why` says what stands in the way, in the system's words; `held_elsewhere`, that
  // it is only another process's hold now, which a later try may find gone.
  static Tried failed(std::string why, bool held_elsewhere = false) {
    Tried tried;
    tried.why_ = std::move(why);
    tried.held_elsewhere_ = held_elsewhere;
    return tried;
  }

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }

  // The result, taken out; nothing when there is none.
  std::optional<T> take() { return std::move(value_); }

  // What stands in the way; "" when there is the result.
  const std::string& why() const { return why_; }
  bool held_elsewhere() const { return held_elsewhere_; }

 private:
  Tried() = default;

  std::optional<T> value_;
  std::string why_;
  bool held_elsewhere_ = false;
};

}  // namespace qfix_tool
