// The record manager's calls of the platform on Linux. Claims are flock(2) locks, which do not
// meet the fcntl locks SQLite takes on the same file: a claim changes nothing of SQLite's
// locking. A flock lock belongs to an open file description, so two descriptors opened apart in
// one process keep apart as two processes do.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/records/file_calls.h"
#include "platform/regular_file.h"

namespace records::file_calls {

namespace {

// Enough for "INODE_SECONDSNANOSECONDS" of 64-bit numbers.
constexpr std::size_t kIdentitySize = 64;

int fd_of(Handle handle) {
  return static_cast<int>(handle);
}

Status status_of_errno(int error) {
  if (error == ENOSPC || error == EDQUOT) {
    return Status::disk_full;
  }
  return error == ENOENT || error == ENOTDIR ? Status::file_not_found : Status::io_error;
}

mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

Handle open_for_claim(const std::string& path, Status& status) {
  platform::RegularFile file = platform::RegularFile::open(path, O_RDONLY);
  status = file.ok()            ? Status::ok
           : file.not_regular() ? Status::not_record_file
                                : status_of_errno(file.error_number());
  return file.ok() ? file.release() : kNoHandle;
}

void close(Handle handle) {
  if (handle != kNoHandle) {
    ::close(fd_of(handle));
  }
}

Status try_lock(Handle handle, Lock lock) {
  const int operation = (lock == Lock::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  while (::flock(fd_of(handle), operation) != 0) {
    if (errno != EINTR) {
      return errno == EWOULDBLOCK ? Status::locked : Status::io_error;
    }
  }
  return Status::ok;
}

void unlock(Handle handle) {
  ::flock(fd_of(handle), LOCK_UN);
}

Status compare_with_path(Handle handle, const std::string& path) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd_of(handle), &held) != 0) {
    return Status::io_error;
  }
  if (::stat(path.c_str(), &named) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? Status::replaced : Status::io_error;
  }
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? Status::ok : Status::replaced;
}

// The inode number and, where the file system keeps it, the birth time (else the inode
// generation). An inode number alone is not enough: a file removed and made anew in the same
// directory often gets the freed number back.
std::string identity_of(const std::string& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME, &info) != 0 ||
      (info.stx_mask & STATX_INO) == 0) {
    return "";
  }
  char text[kIdentitySize];
  if ((info.stx_mask & STATX_BTIME) != 0) {
    std::snprintf(text, sizeof text, "%llu_%lld%09u", static_cast<unsigned long long>(info.stx_ino),
                  static_cast<long long>(info.stx_btime.tv_sec), info.stx_btime.tv_nsec);
    return text;
  }
  long generation = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  const bool has_generation = fd >= 0 && ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0;
  if (fd >= 0) {
    ::close(fd);
  }
  if (has_generation) {
    std::snprintf(text, sizeof text, "%llu_g%lu", static_cast<unsigned long long>(info.stx_ino),
                  static_cast<unsigned long>(generation));
  } else {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(info.stx_ino));
  }
  return text;
}

// The identity is read from the path, before and after both open files are compared with it: it
// is theirs when the path named one file all along.
std::string identity_of_opened(sqlite3_file* file, Handle claim, const std::string& path) {
  const std::string identity = identity_of(path);
  if (identity.empty() || has_moved(file, path) || compare_with_path(claim, path) != Status::ok ||
      identity_of(path) != identity) {
    return "";
  }
  return identity;
}

bool has_moved(sqlite3_file* file, const std::string&) {
  // The unix VFS compares its descriptor with its file's path itself.
  int moved = 1;
  file->pMethods->xFileControl(file, SQLITE_FCNTL_HAS_MOVED, &moved);
  return moved != 0;
}

std::vector<Beside> files_beside(const std::string& path, std::string_view tail) {
  std::vector<Beside> found;
  const auto [directory, base] = split_path(path);
  const std::string prefix = base + std::string(tail);
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) {
    return found;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() > prefix.size() && name.starts_with(prefix)) {
      found.push_back(
          {directory + "/" + std::string(name), std::string(name.substr(prefix.size()))});
    }
  }
  ::closedir(listing);
  return found;
}

bool remove_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

void prepare_root_vfs(sqlite3_vfs*) {}

Handle direct_handle(sqlite3_file*) {
  return kNoHandle;
}

// direct_handle gives no handle here, so nothing reads or writes through these.
bool read_at(Handle, std::span<std::byte>, int64_t) {
  return false;
}

bool write_at(Handle, std::span<const std::byte>, int64_t) {
  return false;
}

Status nothing_at(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    return Status::file_exists;
  }
  return errno == ENOENT ? Status::ok : status_of_errno(errno);
}

Status make_unique_file(const std::string& stem, std::string& made) {
  made = stem + "XXXXXX" + std::string(kTemporaryEnding);
  const int fd = ::mkstemps(made.data(), static_cast<int>(kTemporaryEnding.size()));
  if (fd < 0) {
    return status_of_errno(errno);
  }
  const bool moded = ::fchmod(fd, creation_mode()) == 0;
  ::close(fd);
  if (!moded) {
    ::unlink(made.c_str());
    return Status::io_error;
  }
  return Status::ok;
}

// A hard link never replaces what is at `to`.
Status place_new_file(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    return errno == EEXIST ? Status::file_exists : status_of_errno(errno);
  }
  return Status::ok;
}

void sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void sync_directory_of(const std::string& path) {
  sync_directory(split_path(path).first);
}

void kill_self() {
  ::kill(::getpid(), SIGKILL);
  std::_Exit(static_cast<int>(kKilledExitCode));  // never reached
}

// Names are bytes on Linux, for SQLite as for the host.
std::string sqlite_name_of(const std::string& path) {
  return path;
}

std::string host_path_of(const char* sqlite_name) {
  return sqlite_name;
}

}  // namespace records::file_calls
