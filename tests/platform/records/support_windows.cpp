// The helpers of support.h that differ by platform, on Windows: LockFileEx claims through handles
// of their own (locks of two handles conflict in one process as in two), and child processes
// started from the test program itself, which has no fork.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/records/file_calls.h"
#include "tests/platform/records/support.h"
#include "tests/support/command_line.h"

namespace records_test {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The exit codes of a process ended by the record manager's kill hook (or kill_this_process)
// and of one ended by msvcrt's abort().
constexpr DWORD kKilledExitCode = records::file_calls::kKilledExitCode;
constexpr DWORD kAbortExitCode = 3;

OVERLAPPED claim_range() {
  OVERLAPPED at{};
  at.OffsetHigh = 0x40000000;  // 2^62
  return at;
}

// A handle of a run of its own, as RunClaim's.
HANDLE open_as_a_run(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool lock_exclusively(HANDLE handle) {
  OVERLAPPED at = claim_range();
  return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

// Windows lets the locks of a closed handle go only some time after it was closed: the lock goes
// first.
void unlock_and_close(HANDLE handle) {
  OVERLAPPED at = claim_range();
  UnlockFileEx(handle, 0, 1, 0, &at);
  CloseHandle(handle);
}

}  // namespace

RunClaim::RunClaim(const std::string& path)
    : handle_(reinterpret_cast<std::intptr_t>(open_as_a_run(path))) {
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_.load());
  EXPECT_NE(handle, INVALID_HANDLE_VALUE) << path << ": error " << GetLastError();
  if (handle != INVALID_HANDLE_VALUE && !lock_exclusively(handle)) {
    ADD_FAILURE() << path << ": a run's claim cannot be had: error " << GetLastError();
  }
}

RunClaim::~RunClaim() {
  release();
}

void RunClaim::release() {
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_.exchange(-1));
  if (handle != INVALID_HANDLE_VALUE) {
    unlock_and_close(handle);
  }
}

bool run_could_claim(const std::string& path) {
  const HANDLE handle = open_as_a_run(path);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE) << path << ": error " << GetLastError();
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool claimed = lock_exclusively(handle);
  unlock_and_close(handle);
  return claimed;
}

ChildEnd run_in_child(const std::string& name, const std::vector<std::string>& arguments) {
  std::fflush(nullptr);
  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  if (length == 0 || length >= sizeof program) {
    ADD_FAILURE() << "the test program's own path is not known";
    return {};
  }
  std::vector<std::string> child_arguments{"--child", name};
  child_arguments.insert(child_arguments.end(), arguments.begin(), arguments.end());
  std::string command = windows_command::line_of(program, child_arguments);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // Nothing is inherited: the child opens what it uses itself.
  if (!CreateProcessA(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &child)) {
    ADD_FAILURE() << "CreateProcess failed: error " << GetLastError();
    return {};
  }
  CloseHandle(child.hThread);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  const bool known = GetExitCodeProcess(child.hProcess, &code) != 0;
  CloseHandle(child.hProcess);
  if (!known) {
    ADD_FAILURE() << "the child's exit code is not known";
    return {};
  }
  if (code == kKilledExitCode) {
    return {ChildEnd::killed};
  }
  if (code == kAbortExitCode) {
    return {ChildEnd::aborted};
  }
  return {ChildEnd::exited, static_cast<int>(code)};
}

void kill_this_process() {
  TerminateProcess(GetCurrentProcess(), kKilledExitCode);
  ExitProcess(kKilledExitCode);  // never reached
}

std::filesystem::path program_directory() {
  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  return std::filesystem::path(std::string(program, length)).parent_path();
}

}  // namespace records_test
