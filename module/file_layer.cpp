// The file layer's calls on module paths, the same on every platform; the platform's own calls
// are in file_calls_posix.cpp or file_calls_windows.cpp.
#include "module/file_layer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Native paths are at most as long as module paths, plus the few characters of a temporary
// file's suffix.
constexpr std::size_t kNativePathSize = 320;

// Symbolic links followed before a path is taken to name a loop, as the system's own limit.
constexpr int kMaxLinks = 40;

// A module path converted for one call.
struct NativePath {
  char text[kNativePathSize];
  bool ok;
  explicit NativePath(const char* path) : ok(file_native_path(path, text, sizeof text) == 1) {}
};

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

int file_open(const char* path, int flags, mode_t mode) {
  const NativePath native(path);
  return native.ok ? file_calls.open(native.text, flags, mode) : -1;
}

int file_open_file(const char* path, int flags, mode_t mode) {
  const int fd = file_open(path, flags | O_NONBLOCK, mode);
  if (fd < 0) {
    return -1;
  }
  // A regular file's reads and writes never wait, O_NONBLOCK or not.
  struct stat info;
  if (file_calls.fstat(fd, &info) != 0) {
    const int error_number = errno;
    file_calls.close(fd);
    errno = error_number;
    return -1;
  }
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    file_calls.close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int file_stat(const char* path, struct stat* info) {
  const NativePath native(path);
  return native.ok ? file_calls.stat(native.text, info) : -1;
}

int file_lstat(const char* path, struct stat* info) {
  const NativePath native(path);
  return native.ok ? file_calls.lstat(native.text, info) : -1;
}

ssize_t file_readlink(const char* path, char* buffer, std::size_t size) {
  const NativePath native(path);
  return native.ok ? file_calls.readlink(native.text, buffer, size) : -1;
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

namespace {

// The native path of the directory that holds the module path `path`.
struct NativeParent : NativePath {
  explicit NativeParent(const char* path) : NativePath(path) {
    if (!ok) {
      return;
    }
    char* slash = nullptr;
    for (char* c = text; *c != '\0'; ++c) {
      slash = is_separator(*c) ? c : slash;
    }
    if (slash == nullptr) {
      std::strcpy(text, ".");
    } else if (slash == text) {
      slash[1] = '\0';  // the root directory
    } else {
      *slash = '\0';
    }
  }
};

}  // namespace

int file_stat_parent(const char* path, struct stat* info) {
  const NativeParent parent(path);
  return parent.ok ? file_calls.stat(parent.text, info) : -1;
}

void file_adopt_parent_owner(int fd, const char* path) {
  struct stat directory;
  struct stat made;
  if (file_stat_parent(path, &directory) == 0 && file_calls.fstat(fd, &made) == 0 &&
      (made.st_uid != directory.st_uid || made.st_gid != directory.st_gid)) {
    const int saved = errno;
    file_calls.fchown(fd, directory.st_uid, directory.st_gid);  // EPERM unless root: ignored
    errno = saved;
  }
}

int file_resolve_links(const char* path, char* out, std::size_t size) {
  const std::size_t length = std::strlen(path);
  if (length >= size) {
    errno = ENAMETOOLONG;
    return 0;
  }
  std::memcpy(out, path, length + 1);
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat info;
    if (file_lstat(out, &info) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? 1 : 0;
    }
    if (!S_ISLNK(info.st_mode)) {
      return 1;
    }
    char target[kNativePathSize];
    const ssize_t got = file_readlink(out, target, sizeof target);
    if (got < 0) {
      return 0;
    }
    if (static_cast<std::size_t>(got) >= sizeof target) {
      errno = ENAMETOOLONG;
      return 0;
    }
    // A relative target replaces the link's own name, in the link's directory.
    std::size_t keep = 0;
    if (got == 0 || target[0] != '/') {
      for (std::size_t i = 0; out[i] != '\0'; ++i) {
        if (is_separator(out[i])) {
          keep = i + 1;
        }
      }
    }
    if (keep + static_cast<std::size_t>(got) >= size) {
      errno = ENAMETOOLONG;
      return 0;
    }
    std::memcpy(out + keep, target, static_cast<std::size_t>(got));
    out[keep + static_cast<std::size_t>(got)] = '\0';
  }
  errno = ELOOP;
  return 0;
}

int file_sync_parent(const char* path) {
  const NativeParent native(path);
  return native.ok ? file_calls.sync_directory(native.text) : -1;
}

int file_put_back_replaced(const char* path) {
  const NativePath native(path);
  return native.ok ? file_calls.put_back_replaced(native.text) : -1;
}

int file_same_file(int fd, const char* path) {
  const NativePath native(path);
  return native.ok ? file_calls.same_file(fd, native.text) : -1;
}
