// The file layer's calls on Windows, on the module's paths as they are (backslashes are native
// here; the texts are the host's 8-bit code page, so the A functions take them). Where Windows
// differs from what the module's copies and claims rely on:
// - Files are opened in binary, with every share mode: the module's own descriptors never keep
//   another process from reading, writing or renaming a file.
// - Windows renames nothing over a file that any handle holds open, but it renames an open file
//   away when every handle on it shares deletion. So a rename over a file is two renames, each
//   written through (MoveFileEx with MOVEFILE_WRITE_THROUGH, on disk when it returns: the
//   directory needs no flush of its own): the old file to a free name of the temporaries'
//   family beside it ("QREP.DBF.replaced-Ab12Cd.qfix-new"), then the new file to the old
//   name; then the old file is deleted, which Windows does when its last reader closes it
//   (readers go on reading the old records). When the second rename fails the first is undone.
//   A process that dies between the two leaves no file at the name and the old one beside it:
//   put_back_replaced, which the next claim of the tree calls, renames it back. The new file
//   gets the old one's attributes (hidden, system, archive) first. A lock that this process
//   holds on the old file (the tree claim's) is given up once it has been moved aside, its
//   descriptor left open on NUL for its owner to close.
// - O_FOR_REPLACING opens with the right to delete: a handle that does not share deletion makes
//   the open fail with EBUSY (that handle would make the rename fail), and keeps every such
//   handle out while it stays open. The tree claim opens the live files so.
// - Locks are LockFileEx ranges of one byte at offset 2^62, beyond any data, as the record
//   manager's are (docs/record-files.md), under flock's LOCK_SH, LOCK_EX, LOCK_NB and LOCK_UN.
//   pread and pwrite move the file position, which nothing here relies on.
// - There are no owners and no links: fchown and fchmod succeed doing nothing (a new file is
//   read-only when its mode has no write bit), lstat is stat, and readlink fails with EINVAL.
#include <direct.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "module/file_layer.h"

namespace {

constexpr DWORD kLockOffsetHigh = 0x40000000;  // 2^62 = 0x40000000'00000000
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The descriptors that hold a lock now: a rename over their file gives it up first.
std::vector<int>& locked_descriptors() {
  static std::vector<int> descriptors;
  return descriptors;
}

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      return EIO;
  }
}

int failed(DWORD error) {
  errno = errno_of(error);
  return -1;
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

OVERLAPPED lock_range() {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return at;
}

OVERLAPPED at_offset(off_t offset) {
  OVERLAPPED at{};
  const auto place = static_cast<uint64_t>(offset);
  at.Offset = static_cast<DWORD>(place & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(place >> 32);
  return at;
}

int platform_open(const char* path, int flags, mode_t mode) {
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
  // Windows opens no directory as a file. POSIX opens one for reading and fails the read with
  // EISDIR: the error a copy posts is the same when the open fails with it here.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      disposition != CREATE_NEW) {
    errno = EISDIR;
    return -1;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr,
                                 (flags & O_NOINHERIT) != 0 ? FALSE : TRUE};
  const DWORD made = (flags & O_CREAT) != 0 && (mode & S_IWUSR) == 0 ? FILE_ATTRIBUTE_READONLY
                                                                     : FILE_ATTRIBUTE_NORMAL;
  const bool for_replacing = (flags & O_FOR_REPLACING) != 0;
  const HANDLE handle = CreateFileA(path, access | (for_replacing ? DELETE : 0), kShareAll,
                                    &inherit, disposition, made, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (for_replacing && error == ERROR_SHARING_VIOLATION) {
      errno = EBUSY;
      return -1;
    }
    return failed(error);
  }
  const int crt_flags =
      ((flags & O_APPEND) != 0 ? _O_APPEND : 0) | (access_mode == O_RDONLY ? _O_RDONLY : 0);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), crt_flags);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

ssize_t platform_read(int fd, void* buffer, std::size_t count) {
  return _read(fd, buffer, static_cast<unsigned>(count));
}

ssize_t platform_write(int fd, const void* buffer, std::size_t count) {
  return _write(fd, buffer, static_cast<unsigned>(count));
}

ssize_t platform_pread(int fd, void* buffer, std::size_t count, off_t offset) {
  OVERLAPPED at = at_offset(offset);
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), buffer, static_cast<DWORD>(count), &got, &at)) {
    const DWORD error = GetLastError();
    return error == ERROR_HANDLE_EOF ? 0 : failed(error);
  }
  return static_cast<ssize_t>(got);
}

ssize_t platform_pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  OVERLAPPED at = at_offset(offset);
  DWORD put = 0;
  if (!WriteFile(handle_of(fd), buffer, static_cast<DWORD>(count), &put, &at)) {
    return failed(GetLastError());
  }
  return static_cast<ssize_t>(put);
}

void forget_lock(int fd) {
  std::vector<int>& locked = locked_descriptors();
  locked.erase(std::remove(locked.begin(), locked.end(), fd), locked.end());
}

int platform_close(int fd) {
  const std::vector<int>& locked = locked_descriptors();
  if (std::find(locked.begin(), locked.end(), fd) != locked.end()) {
    OVERLAPPED at = lock_range();
    UnlockFileEx(handle_of(fd), 0, 1, 0, &at);  // Windows lets a lock go only some time after
    forget_lock(fd);                            // its handle has been closed
  }
  return _close(fd);
}

int platform_fsync(int fd) {
  return _commit(fd);
}

int platform_fchmod(int, mode_t) {
  return 0;
}

int platform_fchown(int, uid_t, gid_t) {
  return 0;
}

int platform_fstat(int fd, struct stat* info) {
  return ::fstat(fd, info);
}

int platform_flock(int fd, int operation) {
  const HANDLE handle = handle_of(fd);
  OVERLAPPED at = lock_range();
  if ((operation & LOCK_UN) != 0) {
    forget_lock(fd);
    return UnlockFileEx(handle, 0, 1, 0, &at) ? 0 : failed(GetLastError());
  }
  DWORD flags = (operation & LOCK_EX) != 0 ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  flags |= (operation & LOCK_NB) != 0 ? LOCKFILE_FAIL_IMMEDIATELY : 0;
  if (!LockFileEx(handle, flags, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      errno = EWOULDBLOCK;
      return -1;
    }
    return failed(error);
  }
  locked_descriptors().push_back(fd);
  return 0;
}

int platform_stat(const char* path, struct stat* info) {
  return ::stat(path, info);
}

ssize_t platform_readlink(const char*, char*, std::size_t) {
  errno = EINVAL;  // nothing here is a link
  return -1;
}

// The identity of a file: its volume and its index there.
bool identity_of(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileInformationByHandle(handle, info) != 0;
}

int platform_same_file(int fd, const char* path) {
  BY_HANDLE_FILE_INFORMATION held;
  if (!identity_of(handle_of(fd), &held)) {
    return failed(GetLastError());
  }
  const HANDLE named_handle =
      CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named_handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : failed(error);
  }
  BY_HANDLE_FILE_INFORMATION named;
  const bool known = identity_of(named_handle, &named);
  const DWORD error = GetLastError();
  CloseHandle(named_handle);
  if (!known) {
    return failed(error);
  }
  return held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                 held.nFileIndexHigh == named.nFileIndexHigh &&
                 held.nFileIndexLow == named.nFileIndexLow
             ? 1
             : 0;
}

// Gives up the locks this process holds on the file at `path`, each descriptor left on NUL.
void give_up_locks_on(const char* path) {
  const std::vector<int> locked = locked_descriptors();
  for (const int fd : locked) {
    if (platform_same_file(fd, path) != 1) {
      continue;
    }
    OVERLAPPED at = lock_range();
    UnlockFileEx(handle_of(fd), 0, 1, 0, &at);
    const int nul = _open("NUL", _O_RDONLY);
    if (nul >= 0) {
      _dup2(nul, fd);  // closes the file's handle; `fd` stays its owner's to close
      _close(nul);
    }
    forget_lock(fd);
  }
}

// What a file moved aside by a replacement is named: its own name, this, six characters and the
// temporaries' ending.
constexpr char kAsideWord[] = ".replaced-";
constexpr char kTemporaryEnding[] = ".qfix-new";

// Moves the file at `path` aside to a free name into `aside`; false with the system's error.
bool move_aside(const char* path, char (&aside)[MAX_PATH]) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    char unique[7] = {};
    for (char& c : std::span(unique, 6)) {
      c = kLetters[static_cast<unsigned>(std::rand()) % (sizeof kLetters - 1)];
    }
    if (std::snprintf(aside, sizeof aside, "%s%s%s%s", path, kAsideWord, unique,
                      kTemporaryEnding) >= static_cast<int>(sizeof aside)) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    if (MoveFileExA(path, aside, MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) {
      return false;
    }
  }
  return false;
}

int platform_rename(const char* from, const char* to) {
  const DWORD attributes = GetFileAttributesA(to);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) ? 0 : failed(GetLastError());
  }
  const DWORD kept = attributes & kKeptAttributes;
  SetFileAttributesA(from, kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
  char aside[MAX_PATH];
  if (!move_aside(to, aside)) {
    return failed(GetLastError());
  }
  if (!MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    MoveFileExA(aside, to, MOVEFILE_WRITE_THROUGH);
    return failed(error);
  }
  give_up_locks_on(aside);
  DeleteFileA(aside);
  return 0;
}

int platform_put_back_replaced(const char* path) {
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ||
      GetLastError() != ERROR_FILE_NOT_FOUND) {
    return 0;
  }
  char pattern[MAX_PATH];
  if (std::snprintf(pattern, sizeof pattern, "%s%s??????%s", path, kAsideWord, kTemporaryEnding) >=
      static_cast<int>(sizeof pattern)) {
    return 0;
  }
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) {
    return 0;
  }
  // Only the file that the unfinished replacement moved aside can be moved: one that an
  // earlier replacement deleted while a reader held it is only waiting for that reader.
  const char* slash = std::strrchr(path, '\\');
  const int directory = slash == nullptr ? 0 : static_cast<int>(slash - path + 1);
  int result = 0;
  do {
    char aside[MAX_PATH];
    if (std::snprintf(aside, sizeof aside, "%.*s%s", directory, path, found.cFileName) <
            static_cast<int>(sizeof aside) &&
        MoveFileExA(aside, path, MOVEFILE_WRITE_THROUGH)) {
      result = 1;
    }
  } while (result == 0 && FindNextFileA(search, &found));
  FindClose(search);
  return result;
}

int platform_unlink(const char* path) {
  return _unlink(path);
}

int platform_mkdir(const char* path, mode_t) {
  return _mkdir(path);
}

// MoveFileEx with MOVEFILE_WRITE_THROUGH has made the rename last already.
int platform_sync_directory(const char*) {
  return 0;
}

// Always binary: the report writes its own CR LF, which a text stream would double.
std::FILE* platform_fdopen(int fd, const char* mode) {
  char binary[8];
  std::snprintf(binary, sizeof binary, "%sb", mode);
  return _fdopen(fd, binary);
}

int platform_read_console() {
  return std::getchar();
}

int platform_process_id() {
  return static_cast<int>(GetCurrentProcessId());
}

constexpr FileCalls kPlatformCalls = {
    .open = platform_open,
    .read = platform_read,
    .write = platform_write,
    .pread = platform_pread,
    .pwrite = platform_pwrite,
    .close = platform_close,
    .fsync = platform_fsync,
    .fchmod = platform_fchmod,
    .fchown = platform_fchown,
    .fstat = platform_fstat,
    .flock = platform_flock,
    .stat = platform_stat,
    .lstat = platform_stat,
    .readlink = platform_readlink,
    .rename = platform_rename,
    .unlink = platform_unlink,
    .mkdir = platform_mkdir,
    .same_file = platform_same_file,
    .sync_directory = platform_sync_directory,
    .put_back_replaced = platform_put_back_replaced,
    .fdopen = platform_fdopen,
    .allocate = std::malloc,
    .release = std::free,
    .read_console = platform_read_console,
    .process_id = platform_process_id,
};

}  // namespace

FileCalls file_calls = kPlatformCalls;

void file_calls_reset() {
  file_calls = kPlatformCalls;
}

int file_native_path(const char* path, char* out, std::size_t size) {
  const std::size_t length = std::strlen(path);
  if (length >= size) {
    errno = ENAMETOOLONG;
    return 0;
  }
  std::memcpy(out, path, length + 1);
  return 1;
}
