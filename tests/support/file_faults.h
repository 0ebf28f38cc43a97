// Fault injection at the file layer: counts every call the module makes through file_calls
// and makes the Nth of them fail, the way the platform would (a full disk, an I/O error).
// The failing call of close still closes, so no descriptor leaks.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "module/file_layer.h"
#include "tests/support/platform_file_calls.h"

namespace file_faults {

inline int fail_at = 0;  // the call to fail, from 1; 0 for none
inline int calls = 0;
inline int fail_errno = EIO;
// Instead of fail_at: the `fail_kind_nth`th call of the kind `fail_kind` ("write", ...) fails.
inline std::string fail_kind;
inline int fail_kind_nth = 0;
inline int kind_seen = 0;
inline std::string failed_call;      // the kind of call that failed, "" when none did
inline std::vector<ssize_t> reads;   // what every read gave
inline std::vector<ssize_t> writes;  // what every write gave
inline int short_write_nth = 0;      // this write (from 1) takes half its bytes, no error
// What the module holds now: descriptors opened and not closed (a stream attached by fdopen
// keeps its descriptor open), blocks allocated and not released.
inline int open_descriptors = 0;
inline int held_blocks = 0;

inline bool tick(const char* name) {
  ++calls;
  const bool kind_fails = !fail_kind.empty() && fail_kind == name && ++kind_seen == fail_kind_nth;
  if (calls != fail_at && !kind_fails) {
    return false;
  }
  failed_call = name;
  errno = fail_errno;
  return true;
}

inline int open(const char* path, int flags, mode_t mode) {
  const int fd = tick("open") ? -1 : platform_file_calls().open(path, flags, mode);
  open_descriptors += fd >= 0 ? 1 : 0;
  return fd;
}
inline ssize_t read(int fd, void* buffer, std::size_t count) {
  const ssize_t got = tick("read") ? -1 : platform_file_calls().read(fd, buffer, count);
  reads.push_back(got);
  return got;
}
inline ssize_t write(int fd, const void* buffer, std::size_t count) {
  ssize_t put;
  if (tick("write")) {
    put = -1;
  } else if (static_cast<int>(writes.size()) + 1 == short_write_nth && count > 1) {
    // A short write reports no error of its own.
    put = platform_file_calls().write(fd, buffer, count / 2);
  } else {
    put = platform_file_calls().write(fd, buffer, count);
  }
  writes.push_back(put);
  return put;
}
inline ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
  return tick("pread") ? -1 : platform_file_calls().pread(fd, buffer, count, offset);
}
inline ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  return tick("pwrite") ? -1 : platform_file_calls().pwrite(fd, buffer, count, offset);
}
inline int close(int fd) {
  const bool fail = tick("close");
  open_descriptors -= platform_file_calls().close(fd) == 0 ? 1 : 0;
  if (fail) {
    errno = fail_errno;
    return -1;
  }
  return 0;
}
inline int fsync(int fd) {
  return tick("fsync") ? -1 : platform_file_calls().fsync(fd);
}
inline int fchmod(int fd, mode_t mode) {
  return tick("fchmod") ? -1 : platform_file_calls().fchmod(fd, mode);
}
inline int fchown(int fd, uid_t owner, gid_t group) {
  return tick("fchown") ? -1 : platform_file_calls().fchown(fd, owner, group);
}
inline int fstat(int fd, struct stat* info) {
  return tick("fstat") ? -1 : platform_file_calls().fstat(fd, info);
}
inline int flock(int fd, int operation) {
  return tick("flock") ? -1 : platform_file_calls().flock(fd, operation);
}
inline int stat(const char* path, struct stat* info) {
  return tick("stat") ? -1 : platform_file_calls().stat(path, info);
}
inline int lstat(const char* path, struct stat* info) {
  return tick("lstat") ? -1 : platform_file_calls().lstat(path, info);
}
inline ssize_t readlink(const char* path, char* buffer, std::size_t size) {
  return tick("readlink") ? -1 : platform_file_calls().readlink(path, buffer, size);
}
inline int rename(const char* from, const char* to) {
  return tick("rename") ? -1 : platform_file_calls().rename(from, to);
}
inline int unlink(const char* path) {
  return tick("unlink") ? -1 : platform_file_calls().unlink(path);
}
inline int mkdir(const char* path, mode_t mode) {
  return tick("mkdir") ? -1 : platform_file_calls().mkdir(path, mode);
}
inline int same_file(int fd, const char* path) {
  return tick("same_file") ? -1 : platform_file_calls().same_file(fd, path);
}
inline int sync_directory(const char* path) {
  return tick("sync_directory") ? -1 : platform_file_calls().sync_directory(path);
}
inline std::FILE* fdopen(int fd, const char* mode) {
  return tick("fdopen") ? nullptr : platform_file_calls().fdopen(fd, mode);
}
inline void* allocate(std::size_t size) {
  void* block = tick("allocate") ? nullptr : platform_file_calls().allocate(size);
  held_blocks += block != nullptr ? 1 : 0;
  return block;
}
inline void release(void* block) {
  held_blocks -= block != nullptr ? 1 : 0;
  platform_file_calls().release(block);
}

// Routes every file call through the counters, with the Nth failing (0: none).
inline void install(int nth, int error_number = EIO) {
  fail_at = nth;
  calls = 0;
  fail_errno = error_number;
  fail_kind.clear();
  fail_kind_nth = 0;
  kind_seen = 0;
  failed_call.clear();
  reads.clear();
  writes.clear();
  short_write_nth = 0;
  open_descriptors = 0;
  held_blocks = 0;
  file_calls.open = open;
  file_calls.read = read;
  file_calls.write = write;
  file_calls.pread = pread;
  file_calls.pwrite = pwrite;
  file_calls.close = close;
  file_calls.fsync = fsync;
  file_calls.fchmod = fchmod;
  file_calls.fchown = fchown;
  file_calls.fstat = fstat;
  file_calls.flock = flock;
  file_calls.stat = stat;
  file_calls.lstat = lstat;
  file_calls.readlink = readlink;
  file_calls.rename = rename;
  file_calls.unlink = unlink;
  file_calls.mkdir = mkdir;
  file_calls.same_file = same_file;
  file_calls.sync_directory = sync_directory;
  file_calls.fdopen = fdopen;
  file_calls.allocate = allocate;
  file_calls.release = release;
}

// Routes every file call through the counters, with the `nth` call of kind `kind` failing.
inline void install_kind(const char* kind, int nth, int error_number = EIO) {
  install(0, error_number);
  fail_kind = kind;
  fail_kind_nth = nth;
}

}  // namespace file_faults
