// Starting, waiting for and killing the qfix program on Windows: CreateProcess with standard
// input on NUL and standard output and error in files, its command line quoted as the C
// runtime splits it again.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <map>
#include <stdexcept>

#include "tests/e2e/support/program.h"
#include "tests/e2e/support/program_internal.h"
#include "tests/support/command_line.h"

namespace {

// The processes started and not yet waited for, by number.
std::map<pid_t, HANDLE>& processes() {
  // Windows waits on a handle, not on a process number, so each handle stays here until
  // wait_for_qfix closes it. While it is open the number cannot be given to another process.
  static std::map<pid_t, HANDLE> started;
  return started;
}

HANDLE open_inherited(const std::string& path, DWORD access, DWORD disposition) {
  // TRUE makes the handle inheritable; without it the child could not use it as a standard stream.
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle =
      CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open " + path + " for the program");
  }
  return handle;
}

// Meaningful once the process has ended; for a running one GetExitCodeProcess gives STILL_ACTIVE
// (259).
int status_of(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

}  // namespace

pid_t start_qfix(const std::vector<std::string>& args, const std::string& out,
                 const std::string& err, const std::string& work_dir) {
  std::string line = windows_command::line_of(QFIX_PROGRAM, args);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = open_inherited("NUL", GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = open_inherited(out, GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError = open_inherited(err, GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION started{};
  const BOOL made =
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     work_dir.empty() ? nullptr : work_dir.c_str(), &startup, &started);
  // Read before the CloseHandle calls, which could replace the last error.
  const DWORD error = GetLastError();
  // The child has inherited handles of its own, so these are closed whether or not it started.
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  if (!made) {
    throw std::runtime_error(std::string("cannot run ") + QFIX_PROGRAM + ": error " +
                             std::to_string(error));
  }
  CloseHandle(started.hThread);
  const auto pid = static_cast<pid_t>(started.dwProcessId);
  processes()[pid] = started.hProcess;
  return pid;
}

int wait_for_qfix(pid_t pid) {
  const auto found = processes().find(pid);
  // A number that was not started here, or was already waited for, gives -1, so a status can be
  // had only once.
  if (found == processes().end()) {
    return -1;
  }
  WaitForSingleObject(found->second, INFINITE);
  const int status = status_of(found->second);
  CloseHandle(found->second);
  processes().erase(found);
  return status;
}

std::optional<int> poll_qfix(pid_t pid) {
  const auto found = processes().find(pid);
  // A timeout of 0 tests without blocking. An unknown number gives nothing, just as a running
  // process does.
  if (found == processes().end() || WaitForSingleObject(found->second, 0) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  // The process has ended, so this returns at once, and it also closes the handle and drops the
  // entry.
  return wait_for_qfix(pid);
}

void kill_qfix(pid_t pid) {
  const auto found = processes().find(pid);
  if (found != processes().end()) {
    // The entry stays in the map, so wait_for_qfix can still collect the status, 137.
    TerminateProcess(found->second, kKilledStatus);
  }
}
