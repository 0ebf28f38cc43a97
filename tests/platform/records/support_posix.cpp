// The helpers of support.h that differ by platform, on Linux: flock claims, /proc, fork.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/platform/records/support.h"

namespace records_test {

// Gives tests the means to stand in for another run that holds or wants a file, and to see how a
// child process ends. A claim is an exclusive flock on a descriptor opened just for it, so two
// claims conflict even within one process. LOCK_NB makes a conflict show at once instead of
// hanging the test. Children are forked and waited for, and their wait status is reduced to a
// ChildEnd.
RunClaim::RunClaim(const std::string& path) : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  const int fd = static_cast<int>(handle_.load());
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ADD_FAILURE() << path << ": a run's claim cannot be had: " << std::strerror(errno);
  }
}

RunClaim::~RunClaim() {
  release();
}

void RunClaim::release() {
  // The exchange leaves -1 behind, so the destructor closes nothing after an earlier release().
  const int fd = static_cast<int>(handle_.exchange(-1));
  if (fd >= 0) {
    ::close(fd);  // the only descriptor of its open file: its flock goes with it
  }
}

bool run_could_claim(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  const bool claimed = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) {
    ::close(fd);
  }
  return claimed;
}

namespace {

// Matches by device and inode. A /proc directory that cannot be opened counts as no descriptors,
// since the error goes to `error` and the loop is empty.
int descriptors_on(pid_t pid, const struct stat& file) {
  int count = 0;
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    struct stat info {};
    // stat follows the link to the open file itself, whatever its name is now.
    if (::stat(entry.path().c_str(), &info) == 0 && info.st_dev == file.st_dev &&
        info.st_ino == file.st_ino) {
      ++count;
    }
  }
  return count;
}

}  // namespace

void wait_for_descriptors(pid_t pid, const std::string& path, int count) {
  struct stat file {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0) << path;
  // 10000 tries with a 1 ms sleep each: at least ten seconds before giving up.
  for (int tries = 0; tries < 10000; ++tries) {
    if (descriptors_on(pid, file) >= count) {
      return;
    }
    ::usleep(1000);
  }
  ADD_FAILURE() << "process " << pid << " did not open " << path;
}

ChildEnd run_in_child(const std::string& name, const std::vector<std::string>& arguments) {
  // Output still buffered would be copied into the child and could appear twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return {};
  }
  if (child == 0) {
    // A child that aborts on purpose should leave no core file; _exit then skips the exit handlers
    // and static destructors inherited from the parent.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::_exit(run_child_body(name, arguments));
  }
  int how = 0;
  if (::waitpid(child, &how, 0) != child) {
    ADD_FAILURE() << "waitpid failed";
    return {};
  }
  // Only the low 8 bits of an exit code arrive: 256 reads as 0.
  if (WIFEXITED(how)) {
    return {ChildEnd::exited, WEXITSTATUS(how)};
  }
  if (WIFSIGNALED(how) && WTERMSIG(how) == SIGKILL) {
    return {ChildEnd::killed};
  }
  if (WIFSIGNALED(how) && WTERMSIG(how) == SIGABRT) {
    return {ChildEnd::aborted};
  }
  // Any other signal, such as SIGSEGV, gives the same default ChildEnd as a failed fork.
  return {};
}

void kill_this_process() {
  ::raise(SIGKILL);
  ::_exit(137);  // never reached
}

std::filesystem::path program_directory() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace records_test
