// File copy. Invariants:
// 1. The destination is only ever changed by one rename of a complete, flushed copy.
// 2. Every failure removes the temporary file, closes both descriptors and releases the buffer.
// 3. One post per call at most: the first failure's, with errno taken right after it failed.
#include "report/file_copy.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "module/file_layer.h"
#include "module/qfix.h"
#include "report/error_log.h"

namespace {

constexpr std::size_t kCopyBufferSize = 1024;
constexpr char kTempSuffix[] = ".qfix-new";

// The writable new copy beside the destination, created empty; -1 with errno on failure.
int create_temp(const char* destination, char* temp_path, std::size_t size) {
  const int length = std::snprintf(temp_path, size, "%s%s", destination, kTempSuffix);
  if (length < 0 || static_cast<std::size_t>(length) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // A temporary file left by a process that was stopped is stale: no copy is under way.
  file_remove(temp_path);
  return file_open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, S_IRUSR | S_IWUSR);
}

// Checks that the destination could be opened for writing, as an in-place copy would open it,
// and finds the permission bits the new copy is to keep. Returns 0, or -1 with errno set.
int check_destination(const char* destination, mode_t* mode) {
  struct stat info;
  if (file_stat(destination, &info) != 0) {
    if (errno != ENOENT) {
      return -1;
    }
    *mode = S_IRUSR | S_IWUSR;
    return 0;
  }
  const int fd = file_open(destination, O_WRONLY, 0);
  if (fd < 0) {
    return -1;
  }
  file_close(fd);
  *mode = info.st_mode & 07777;
  return 0;
}

// Copies source to the temporary file. Returns 1, or 0 after posting the failure.
int copy_bytes(int from, int to, char* buffer, const char* source, const char* destination) {
  for (;;) {
    const ssize_t got = file_read(from, buffer, kCopyBufferSize);
    if (got < 0) {
      errlog_post_file_error(errno, source);
      return 0;
    }
    if (got == 0) {
      return 1;
    }
    errno = 0;  // a short write sets none
    const ssize_t put = file_write(to, buffer, static_cast<std::size_t>(got));
    if (put != got) {
      errlog_post_file_error(errno, destination);
      return 0;
    }
    if (static_cast<std::size_t>(got) < kCopyBufferSize) {
      return 1;  // a short read is the last one
    }
  }
}

// Makes the temporary file's contents last and puts it in place of the destination. Returns 1,
// or 0 after posting the failure. Closes `to` in every case.
int commit_copy(int to, mode_t mode, const char* temp_path, const char* destination) {
  if (file_chmod(to, mode) != 0 || file_sync(to) != 0) {
    const int error_number = errno;
    file_close(to);
    errlog_post_file_error(error_number, destination);
    return 0;
  }
  if (file_close(to) != 0 || file_rename(temp_path, destination) != 0) {
    errlog_post_file_error(errno, destination);
    return 0;
  }
  // The new contents are in place; flushing the directory makes the rename itself last. A
  // failure here cannot be undone and does not change what the destination holds.
  file_sync_parent(destination);
  return 1;
}

}  // namespace

int copy_file(const char* destination, const char* source) {
  // 1.
  char* buffer = static_cast<char*>(file_allocate(kCopyBufferSize));
  if (buffer == nullptr) {
    errlog_post_file_error(errno, "copy_file: unable to allocate buffer");
    return 0;
  }
  // 2.
  int result = 1;
  // 3.
  const int from = file_open(source, O_RDONLY, 0);
  if (from < 0) {
    errlog_post_file_error(errno, source);
    result = 0;
  } else {
    // 4.
    mode_t mode = 0;
    char temp_path[kPathSize + sizeof kTempSuffix];
    int to = -1;
    if (check_destination(destination, &mode) != 0 ||
        (to = create_temp(destination, temp_path, sizeof temp_path)) < 0) {
      errlog_post_file_error(errno, destination);
      result = 0;
    } else {
      // 5.
      if (copy_bytes(from, to, buffer, source, destination) == 0) {
        file_close(to);
        result = 0;
      } else {
        result = commit_copy(to, mode, temp_path, destination);
      }
      if (result == 0) {
        file_remove(temp_path);
      }
    }
    // 6.
    file_close(from);
  }
  // 7.
  file_release(buffer);
  return result;
}
