// The file layer's calls on POSIX systems: the C library's own, on paths whose backslashes have
// become '/'.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "module/file_layer.h"

namespace {

int platform_open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

int platform_same_file(int fd, const char* path) {
  struct stat held;
  struct stat named;
  if (::fstat(fd, &held) != 0) {
    return -1;
  }
  if (::stat(path, &named) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
  }
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? 1 : 0;
}

// A rename lasts once the directory that holds the name is on disk.
int platform_sync_directory(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  const int result = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return result;
}

// A rename over a file is one step here: there is never a file moved aside to put back.
int platform_put_back_replaced(const char*) {
  return 0;
}

int platform_read_console() {
  return std::getchar();
}

int platform_process_id() {
  return static_cast<int>(::getpid());
}

constexpr FileCalls kPlatformCalls = {
    .open = platform_open,
    .read = ::read,
    .write = ::write,
    .pread = ::pread,
    .pwrite = ::pwrite,
    .close = ::close,
    .fsync = ::fsync,
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .fstat = ::fstat,
    .flock = ::flock,
    .stat = ::stat,
    .lstat = ::lstat,
    .readlink = ::readlink,
    .rename = ::rename,
    .unlink = ::unlink,
    .mkdir = ::mkdir,
    .same_file = platform_same_file,
    .sync_directory = platform_sync_directory,
    .put_back_replaced = platform_put_back_replaced,
    .fdopen = ::fdopen,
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
  std::size_t i = 0;
  for (; path[i] != '\0'; ++i) {
    if (i + 1 >= size) {
      errno = ENAMETOOLONG;
      return 0;
    }
    out[i] = path[i] == '\\' ? '/' : path[i];
  }
  if (size == 0) {
    errno = ENAMETOOLONG;
    return 0;
  }
  out[i] = '\0';
  return 1;
}
