// Starting, waiting for and killing the qfix program on POSIX systems.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "tests/e2e/support/program.h"
#include "tests/e2e/support/program_internal.h"

// Starts the program with its three standard streams redirected and turns the way it ended into
// one number. The caller's own user goes through posix_spawn in start_qfix; another user goes
// through fork and execve in start_as, because the groups and ids have to change in the child
// before the exec. Either way the pid is reaped once, by wait_for_qfix or by a poll_qfix that
// gives a status.
extern char** environ;

namespace {

// The program's name and `args`, as the argument vector of an exec.
struct CommandLine {
  explicit CommandLine(const std::vector<std::string>& args) : words{QFIX_PROGRAM} {
    words.insert(words.end(), args.begin(), args.end());
    // The pointers are taken once words is complete, since a later insertion could move the
    // strings they point into.
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
  }
  std::vector<std::string> words;
  std::vector<char*> argv;
};

}  // namespace

pid_t start_qfix(const std::vector<std::string>& args, const std::string& out,
                 const std::string& err, const std::string& work_dir) {
  CommandLine line(args);
  char** argv = line.argv.data();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!work_dir.empty()) {
    // Actions run in the order they were added, so relative output paths are opened from the
    // caller's directory before this change.
    posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
  }
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so the message is made from that and not from
  // errno.
  if (spawned != 0) {
    throw std::runtime_error(std::string("cannot run ") + QFIX_PROGRAM + ": " +
                             std::strerror(spawned));
  }
  return child;
}

namespace {

int status_of(int how) {
  // An exit with 3 gives 3; an end by SIGKILL gives 128 + 9 = 137, which is kKilledStatus.
  return WIFEXITED(how) ? WEXITSTATUS(how) : 128 + WTERMSIG(how);
}

}  // namespace

int wait_for_qfix(pid_t pid) {
  int how = 0;
  ::waitpid(pid, &how, 0);
  return status_of(how);
}

std::optional<int> poll_qfix(pid_t pid) {
  int how = 0;
  // With WNOHANG, waitpid gives 0 while the process runs. When it gives the pid the process is
  // reaped, and wait_for_qfix must not follow.
  if (::waitpid(pid, &how, WNOHANG) == pid) {
    return status_of(how);
  }
  return std::nullopt;
}

void kill_qfix(pid_t pid) {
  ::kill(pid, SIGKILL);
}

namespace {

// Starts the program as `as` (the caller's user when empty), output to the files `out` and `err`.
pid_t start_as(const std::optional<RunAs>& as, const std::vector<std::string>& args,
               const std::string& out, const std::string& err) {
  if (!as) {
    return start_qfix(args, out, err);
  }
  const uid_t uid = as->uid;
  const gid_t gid = as->gid;
  // Built before the fork, because it allocates memory, which the child may not do.
  CommandLine line(args);
  char** argv = line.argv.data();
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::runtime_error(std::string("cannot start ") + QFIX_PROGRAM);
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int in = ::open("/dev/null", O_RDONLY);
    const int to_out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int to_err = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The user id changes last: without root the group calls would be refused. A failed step shows
    // up as exit status 127, not as an exception in the parent.
    if (in < 0 || to_out < 0 || to_err < 0 || ::dup2(in, 0) < 0 || ::dup2(to_out, 1) < 0 ||
        ::dup2(to_err, 2) < 0 || ::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
        ::setuid(uid) != 0) {
      ::_exit(127);
    }
    ::execve(argv[0], argv, environ);
    ::_exit(127);
  }
  return child;
}

}  // namespace

ProgramRun run_qfix_as(uid_t uid, gid_t gid, const std::vector<std::string>& args) {
  return program_internal::collect([&](const std::string& out, const std::string& err) {
    return start_as(RunAs{uid, gid}, args, out, err);
  });
}

ProgramRun run_qfix_within(std::chrono::milliseconds limit, const std::vector<std::string>& args,
                           const std::optional<RunAs>& as) {
  return program_internal::collect(
      [&](const std::string& out, const std::string& err) { return start_as(as, args, out, err); },
      limit);
}
