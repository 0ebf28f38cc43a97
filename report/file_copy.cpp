// File copy. Invariants:
// 1. The destination is only ever changed by one rename of a complete, flushed copy, followed by
//    a flush of its directory.
// 2. Every failure removes the temporary file, closes both descriptors and releases the buffer:
//    copy_file has one cleanup for all of them, CopyHold's.
// 3. One post per call at most: the first failure's, with the errno of the call that failed,
//    taken right after it.
#include "report/file_copy.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "module/file_layer.h"
#include "module/qfix.h"
#include "report/error_log.h"

namespace {

constexpr std::size_t kCopyBufferSize = 1024;
constexpr char kTempSuffix[] = ".qfix-new";
// A module path, or the target of a link, which may be a little longer.
constexpr std::size_t kTargetSize = kPathSize + 64;

// The file a copy replaces, and what its new copy is to keep.
struct Target {
  char path[kTargetSize];  // the destination, or the file its links finally name
  char temp[kTargetSize + sizeof kTempSuffix];
  bool exists;
  uid_t owner;
  gid_t group;
  mode_t mode;
};

int temp_name(const char* path, char* out, std::size_t size) {
  const int length = std::snprintf(out, size, "%s%s", path, kTempSuffix);
  return length >= 0 && static_cast<std::size_t>(length) < size ? 1 : 0;
}

// Finds the file to replace and what it keeps, and checks that it could be opened for writing,
// as a copy in place would open it. Returns 0, or -1 with errno set.
int find_target(const char* destination, Target* target) {
  if (file_resolve_links(destination, target->path, sizeof target->path) == 0) {
    return -1;
  }
  if (temp_name(target->path, target->temp, sizeof target->temp) == 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  struct stat info;
  if (file_stat(target->path, &info) != 0) {
    if (errno != ENOENT) {
      return -1;
    }
    target->exists = false;
    target->mode = S_IRUSR | S_IWUSR;
    return 0;
  }
  // O_NONBLOCK: a pipe in place of the destination fails here instead of waiting for a reader.
  const int fd = file_open(target->path, O_WRONLY | O_NONBLOCK, 0);
  if (fd < 0) {
    return -1;
  }
  file_close(fd);
  target->exists = true;
  target->owner = info.st_uid;
  target->group = info.st_gid;
  target->mode = info.st_mode & 07777;
  return 0;
}

// The writable new copy beside the target, made empty; -1 with errno on failure. O_EXCL makes
// it anew: whatever is at the name (a link planted there, a file another process holds) makes
// the open fail instead of being written through.
int create_temp(const Target& target) {
  // A temporary file left by a process that was stopped is stale: no copy is under way.
  file_remove(target.temp);
  return file_open(target.temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   S_IRUSR | S_IWUSR);
}

// Writes all `count` bytes, going on after a write that took only some of them. Returns 0, or
// -1 with the errno of the write that failed.
int write_all(int to, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t put = file_write(to, bytes, count);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (put == 0) {
      errno = EIO;  // took nothing and said nothing: going on would never end
      return -1;
    }
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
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
    if (write_all(to, buffer, static_cast<std::size_t>(got)) != 0) {
      errlog_post_file_error(errno, destination);
      return 0;
    }
    if (static_cast<std::size_t>(got) < kCopyBufferSize) {
      return 1;  // a short read is the last one
    }
  }
}

// Gives the new copy the owner, group and mode it keeps. The owner first: a change of owner
// clears the set-id bits. Returns 0, or -1 with errno when the mode cannot be set.
int keep_owner_and_mode(int to, const Target& target) {
  const int saved = errno;
  if (!target.exists) {
    file_adopt_parent_owner(to, target.temp);
  } else if (file_chown(to, target.owner, target.group) != 0) {
    // A process that may not give the file away may still keep its group.
    file_chown(to, static_cast<uid_t>(-1), target.group);
  }
  errno = saved;
  return file_chmod(to, target.mode);
}

// Makes the temporary file's contents last and puts it in place of the target. Returns 1, or 0
// after posting the failure. Closes `to` in every case.
int commit_copy(int to, const Target& target, const char* destination) {
  if (keep_owner_and_mode(to, target) != 0 || file_sync(to) != 0) {
    const int error_number = errno;
    file_close(to);
    errlog_post_file_error(error_number, destination);
    return 0;
  }
  if (file_close(to) != 0 || file_rename(target.temp, target.path) != 0) {
    errlog_post_file_error(errno, destination);
    return 0;
  }
  // The new contents are in place; flushing the directory makes the rename itself last. A
  // failure here cannot be undone and does not change what the destination holds.
  file_sync_parent(target.path);
  return 1;
}

// What a copy holds while it runs. Its one cleanup runs on every return of copy_file, whichever
// step ended it, and gives everything back in the reverse order of taking.
struct CopyHold {
  char* buffer = nullptr;
  int from = -1;               // the source
  int to = -1;                 // the new copy, until commit_copy takes it over
  const char* temp = nullptr;  // the new copy's name while a failure is to remove it

  CopyHold() = default;
  CopyHold(const CopyHold&) = delete;
  CopyHold& operator=(const CopyHold&) = delete;
  ~CopyHold() {
    // A copy that failed once its new copy was made: the new copy closed and removed.
    if (to >= 0) {
      file_close(to);
    }
    if (temp != nullptr) {
      file_remove(temp);
    }
    if (from >= 0) {
      file_close(from);
    }
    if (buffer != nullptr) {
      file_release(buffer);
    }
  }
};

}  // namespace

int copy_temp_path(const char* destination, char* out, std::size_t size) {
  char path[kTargetSize];
  return file_resolve_links(destination, path, sizeof path) == 1 ? temp_name(path, out, size) : 0;
}

void copy_remove_leftover(const char* destination) {
  char temp[kTargetSize + sizeof kTempSuffix];
  if (copy_temp_path(destination, temp, sizeof temp) == 1) {
    file_remove(temp);
  }
}

// In order: the copy buffer taken, the source opened, the destination's new copy made beside
// it, the bytes copied in pieces of 1024 and the flushed copy put in place; then the source
// closed and the buffer released, on every path (CopyHold).
int copy_file(const char* destination, const char* source) {
  Target target;  // outlives the hold, whose cleanup may still remove target.temp
  CopyHold hold;
  // Without a buffer no file is opened: nothing to undo.
  hold.buffer = static_cast<char*>(file_allocate(kCopyBufferSize));
  if (hold.buffer == nullptr) {
    errlog_post_file_error(errno, "copy_file: unable to allocate buffer");
    return 0;
  }
  // Each failure below posts its error and returns 0; the hold gives back what was taken.
  // The destination is not touched when the source cannot be opened.
  hold.from = file_open_file(source, O_RDONLY, 0);
  if (hold.from < 0) {
    errlog_post_file_error(errno, source);
    return 0;
  }
  // The new copy goes beside the file the destination names, through its links, so that the
  // rename that puts it in place stays within one folder.
  if (find_target(destination, &target) != 0 || (hold.to = create_temp(target)) < 0) {
    errlog_post_file_error(errno, destination);
    return 0;
  }
  hold.temp = target.temp;
  if (copy_bytes(hold.from, hold.to, hold.buffer, source, destination) == 0) {
    return 0;
  }
  if (commit_copy(std::exchange(hold.to, -1), target, destination) == 0) {
    return 0;
  }
  hold.temp = nullptr;  // in place: nothing is left to remove
  return 1;
}
