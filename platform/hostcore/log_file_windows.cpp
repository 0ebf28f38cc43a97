// Appends through a handle opened with FILE_APPEND_DATA alone: Windows then puts every write at
// the end of the file as it is at that moment, as O_APPEND does (Wine opens such a handle with
// O_APPEND). The handle shares reading, writing and removal, so that it keeps no other process
// out of the log. Windows has no owners to hand a new log to: it is the directory's to give.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <system_error>

#include "platform/hostcore/log_file.h"

namespace hostcore {

std::string append_to_log(const std::filesystem::path& path, const void* bytes, std::size_t size) {
  const auto reason = [](DWORD error) {
    return std::system_category().message(static_cast<int>(error));
  };
  const HANDLE log = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) {
    return reason(GetLastError());
  }
  DWORD written = 0;
  const bool wrote = WriteFile(log, bytes, static_cast<DWORD>(size), &written, nullptr) != 0;
  const DWORD write_error = wrote ? ERROR_DISK_FULL : GetLastError();  // short: the disk is full
  const bool closed = CloseHandle(log) != 0;
  if (!wrote || written != size) {
    return reason(write_error);
  }
  return closed ? "" : reason(GetLastError());
}

}  // namespace hostcore
