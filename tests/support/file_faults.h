// Fault injection at the file layer: counts every call the module makes through file_calls
// and makes the Nth of them fail, the way the platform would (a full disk, an I/O error).
// The failing call of close still closes, so no descriptor leaks.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "module/file_layer.h"

namespace file_faults {

inline int fail_at = 0;  // the call to fail, from 1; 0 for none
inline int calls = 0;
inline int fail_errno = EIO;
inline std::string failed_call;      // the kind of call that failed, "" when none did
inline std::vector<ssize_t> reads;   // what every read gave
inline std::vector<ssize_t> writes;  // what every write gave
inline bool short_write = false;     // a failing write takes half of the bytes instead
// What the module holds now: descriptors opened and not closed (a stream attached by fdopen
// keeps its descriptor open), blocks allocated and not released.
inline int open_descriptors = 0;
inline int held_blocks = 0;

inline bool tick(const char* name) {
  ++calls;
  if (calls != fail_at) {
    return false;
  }
  failed_call = name;
  errno = fail_errno;
  return true;
}

inline int open(const char* path, int flags, mode_t mode) {
  const int fd = tick("open") ? -1 : ::open(path, flags, mode);
  open_descriptors += fd >= 0 ? 1 : 0;
  return fd;
}
inline ssize_t read(int fd, void* buffer, std::size_t count) {
  const ssize_t got = tick("read") ? -1 : ::read(fd, buffer, count);
  reads.push_back(got);
  return got;
}
inline ssize_t write(int fd, const void* buffer, std::size_t count) {
  const int saved = errno;
  ssize_t put;
  if (tick("write")) {
    if (short_write && count > 1) {
      errno = saved;  // a short write reports no error of its own
      put = ::write(fd, buffer, count / 2);
    } else {
      put = -1;
    }
  } else {
    put = ::write(fd, buffer, count);
  }
  writes.push_back(put);
  return put;
}
inline int close(int fd) {
  const bool fail = tick("close");
  open_descriptors -= ::close(fd) == 0 ? 1 : 0;
  if (fail) {
    errno = fail_errno;
    return -1;
  }
  return 0;
}
inline int fsync(int fd) {
  return tick("fsync") ? -1 : ::fsync(fd);
}
inline int fchmod(int fd, mode_t mode) {
  return tick("fchmod") ? -1 : ::fchmod(fd, mode);
}
inline int stat(const char* path, struct stat* info) {
  return tick("stat") ? -1 : ::stat(path, info);
}
inline int rename(const char* from, const char* to) {
  return tick("rename") ? -1 : ::rename(from, to);
}
inline int unlink(const char* path) {
  return tick("unlink") ? -1 : ::unlink(path);
}
inline int mkdir(const char* path, mode_t mode) {
  return tick("mkdir") ? -1 : ::mkdir(path, mode);
}
inline std::FILE* fdopen(int fd, const char* mode) {
  return tick("fdopen") ? nullptr : ::fdopen(fd, mode);
}
inline void* allocate(std::size_t size) {
  void* block = tick("allocate") ? nullptr : std::malloc(size);
  held_blocks += block != nullptr ? 1 : 0;
  return block;
}
inline void release(void* block) {
  held_blocks -= block != nullptr ? 1 : 0;
  std::free(block);
}

// Routes every file call through the counters, with the Nth failing (0: none).
inline void install(int nth, int error_number = EIO) {
  fail_at = nth;
  calls = 0;
  fail_errno = error_number;
  failed_call.clear();
  reads.clear();
  writes.clear();
  short_write = false;
  open_descriptors = 0;
  held_blocks = 0;
  file_calls.open = open;
  file_calls.read = read;
  file_calls.write = write;
  file_calls.close = close;
  file_calls.fsync = fsync;
  file_calls.fchmod = fchmod;
  file_calls.stat = stat;
  file_calls.rename = rename;
  file_calls.unlink = unlink;
  file_calls.mkdir = mkdir;
  file_calls.fdopen = fdopen;
  file_calls.allocate = allocate;
  file_calls.release = release;
}

}  // namespace file_faults
