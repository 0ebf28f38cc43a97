// Runs the qfix program for end-to-end tests: standard input empty, output collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct ProgramRun {
  int exit_code = -1;  // 128 + the signal when it was killed
  std::string out;
  std::string err;
  bool timed_out = false;  // killed for running longer than it was given
};

// Runs the qfix program built with the tests, with `args`, in the directory `work_dir` (the
// test's own when empty), and waits for it.
ProgramRun run_qfix(const std::vector<std::string>& args, const std::string& work_dir = "");

#if !defined(_WIN32)
// As run_qfix, in the test's own directory, as the user `uid` with the group `gid` and no other
// groups (the caller must be root).
ProgramRun run_qfix_as(uid_t uid, gid_t gid, const std::vector<std::string>& args);

// As run_qfix_as, or as run_qfix when `as` is empty, but killed (timed_out set) when it has not
// ended within `limit`.
struct RunAs {
  uid_t uid;
  gid_t gid;
};
ProgramRun run_qfix_within(std::chrono::milliseconds limit, const std::vector<std::string>& args,
                           const std::optional<RunAs>& as = std::nullopt);
#endif

// Starts the qfix program built with the tests, with `args`: standard input from /dev/null,
// standard output and error into the files `out` and `err` (made anew), in `work_dir` (the
// caller's when empty). Gives its process; throws when it cannot be started.
pid_t start_qfix(const std::vector<std::string>& args, const std::string& out,
                 const std::string& err, const std::string& work_dir = "");

// Waits for the program started as `pid`: its exit status, or 128 + the signal that ended it.
int wait_for_qfix(pid_t pid);

// The exit status of the program started as `pid` when it has ended (it is then waited for);
// nothing while it runs.
std::optional<int> poll_qfix(pid_t pid);

// Ends the program started as `pid` at once, as SIGKILL does; wait_for_qfix then gives
// kKilledStatus (on Windows the status TerminateProcess is given, the same number).
void kill_qfix(pid_t pid);
inline constexpr int kKilledStatus = 128 + 9;

// The path of the qfix program built with the tests.
const char* qfix_program();
