#include "module/file_layer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Native paths are at most as long as module paths, plus the few characters of a temporary
// file's suffix.
constexpr std::size_t kNativePathSize = 320;

int platform_open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int platform_read_console() {
  return std::getchar();
}

constexpr FileCalls kPlatformCalls = {
    .open = platform_open,
    .read = ::read,
    .write = ::write,
    .close = ::close,
    .fsync = ::fsync,
    .fchmod = ::fchmod,
    .stat = ::stat,
    .rename = ::rename,
    .unlink = ::unlink,
    .mkdir = ::mkdir,
    .fdopen = ::fdopen,
    .allocate = std::malloc,
    .release = std::free,
    .read_console = platform_read_console,
};

// A module path converted for one call.
struct NativePath {
  char text[kNativePathSize];
  bool ok;
  explicit NativePath(const char* path) : ok(file_native_path(path, text, sizeof text) == 1) {}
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

int file_open(const char* path, int flags, mode_t mode) {
  const NativePath native(path);
  return native.ok ? file_calls.open(native.text, flags, mode) : -1;
}

int file_stat(const char* path, struct stat* info) {
  const NativePath native(path);
  return native.ok ? file_calls.stat(native.text, info) : -1;
}

int file_rename(const char* from, const char* to) {
  const NativePath native_from(from);
  const NativePath native_to(to);
  return native_from.ok && native_to.ok ? file_calls.rename(native_from.text, native_to.text) : -1;
}

int file_remove(const char* path) {
  const NativePath native(path);
  return native.ok ? file_calls.unlink(native.text) : -1;
}

int file_mkdir(const char* path, mode_t mode) {
  const NativePath native(path);
  return native.ok ? file_calls.mkdir(native.text, mode) : -1;
}

int file_sync_parent(const char* path) {
  NativePath native(path);
  if (!native.ok) {
    return -1;
  }
  char* slash = std::strrchr(native.text, '/');
  if (slash == nullptr) {
    std::strcpy(native.text, ".");
  } else if (slash == native.text) {
    slash[1] = '\0';  // the root directory
  } else {
    *slash = '\0';
  }
  const int fd = file_calls.open(native.text, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) {
    return -1;
  }
  const int result = file_calls.fsync(fd);
  const int saved = errno;
  file_calls.close(fd);
  errno = saved;
  return result;
}
