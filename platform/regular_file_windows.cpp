// On Windows a file is opened through CreateFile, sharing reading, writing and deleting with
// every other handle (so that nothing this opens keeps another process from replacing the file),
// and handed to the C library as a descriptor. Windows has no FIFOs in its file systems; what is
// checked is that the name is no directory and the handle a disk file (not a device such as CON).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/regular_file.h"

namespace platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

RegularFile RegularFile::open(const std::filesystem::path& path, int flags, int mode) {
  RegularFile file;
  const auto fail = [&file](int error_number, std::string error) {
    file.error_number_ = error_number;
    file.not_regular_ = error_number == EISDIR || error_number == EINVAL || error_number == ELOOP;
    file.error_ = std::move(error);
    return std::move(file);
  };
  const std::string name = path.string();
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (flags & O_NOFOLLOW) != 0) {
    return fail(ELOOP, "a symbolic link, not a regular file");
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(EISDIR, "a directory, not a regular file");
  }
  const int access_mode = flags & (O_RDONLY | O_WRONLY | O_RDWR);
  const DWORD access = access_mode == O_RDWR     ? GENERIC_READ | GENERIC_WRITE
                       : access_mode == O_WRONLY ? GENERIC_WRITE
                                                 : GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) != 0) {
    disposition = (flags & O_EXCL) != 0    ? CREATE_NEW
                  : (flags & O_TRUNC) != 0 ? CREATE_ALWAYS
                                           : OPEN_ALWAYS;
  } else if ((flags & O_TRUNC) != 0) {
    disposition = TRUNCATE_EXISTING;
  }
  const DWORD made = (flags & O_CREAT) != 0 && (mode & S_IWUSR) == 0 ? FILE_ATTRIBUTE_READONLY
                                                                     : FILE_ATTRIBUTE_NORMAL;
  const HANDLE handle =
      CreateFileA(name.c_str(), access, kShareAll, nullptr, disposition, made, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const int error_number = errno_of(GetLastError());
    return fail(error_number, std::strerror(error_number));
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return fail(EINVAL, "a device, not a regular file");
  }
  const int crt_flags = _O_BINARY | _O_NOINHERIT | ((flags & O_APPEND) != 0 ? _O_APPEND : 0) |
                        (access_mode == O_RDONLY ? _O_RDONLY : 0);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), crt_flags);
  if (fd < 0) {
    CloseHandle(handle);
    return fail(EMFILE, std::strerror(EMFILE));
  }
  file.fd_ = fd;
  return file;
}

std::string kind_of_mode(uint32_t mode) {
  return (mode & S_IFMT) == S_IFDIR ? "a directory" : "an unknown kind of file";
}

}  // namespace platform
