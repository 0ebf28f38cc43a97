#include "maintenance/tree_claim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "maintenance/record_files.h"
#include "module/file_layer.h"
#include "module/qfix.h"
#include "report/file_copy.h"
#include "report/report_lines.h"
#include "report/run_report.h"

TreeClaimState tree_claim_state = kNothingClaimed;

namespace {

// The lock file holds the claimant's process number in a field of this many characters, so
// that a new number overwrites an old one without cutting the file.
constexpr std::size_t kHolderSize = 12;
// Opens of a live file that another file replaced at its path between the open and the lock.
constexpr int kLockTries = 3;

constexpr const char* kLiveFiles[] = {kHeaderFile, kDetailFile};

bool taken(int error_number) {
  return error_number == EWOULDBLOCK || error_number == EAGAIN;
}

void close_kept(int& fd) {
  if (fd >= 0) {
    file_close(fd);
    fd = -1;
  }
}

// The process number the holder of the lock file wrote in it; 0 when it cannot be read.
long holder_of(int fd) {
  char text[kHolderSize + 1] = {};
  if (file_pread(fd, text, kHolderSize, 0) <= 0) {
    return 0;
  }
  const long number = std::strtol(text, nullptr, 10);
  return number > 0 ? number : 0;
}

void write_holder(int fd, long number) {
  char text[kHolderSize + 1];
  if (number > 0) {
    std::snprintf(text, sizeof text, "%-11ld\n", number);
  } else {
    std::snprintf(text, sizeof text, "%11s\n", "");
  }
  file_pwrite(fd, text, kHolderSize, 0);  // a lock file opened for reading only keeps its text
}

// Opens the lock file in TEMP, making it when missing. -1 when it cannot be had (no TEMP, no
// right to it); the live files' locks then keep other runs off on their own.
int open_lock_file() {
  char* path = path_buffer();
  if (path_claim(path, kPathSize) == 0) {
    return -1;
  }
  constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC;
  int fd = file_open(path, O_RDWR | O_CREAT | O_EXCL | kFlags, 0666);
  if (fd >= 0) {
    file_adopt_parent_owner(fd, path);
    return fd;
  }
  if (errno == EEXIST) {
    fd = file_open_file(path, O_RDWR | kFlags, 0);
  }
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    fd = file_open_file(path, O_RDONLY | kFlags, 0);  // a lock needs no right to write
  }
  return fd;
}

// Opens the file at `path` for replacing into `fd` (none when nothing is there). False when a
// handle of another process keeps it from being replaced.
bool open_for_replacing(const char* path, int& fd) {
  fd = file_open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_FOR_REPLACING, 0);
  return fd >= 0 || errno != EBUSY;
}

bool replaceable(const char* path) {
  int fd = -1;
  const bool can = open_for_replacing(path, fd);
  close_kept(fd);
  return can;
}

// Locks the live file `file_name` into `fd`. Returns 1 when it is locked or there is nothing to
// lock (no such file, or none this process may open: the operation then meets that itself), or
// when it is taken and `host_holds`; 0 when another process holds it.
int lock_live_file(const char* file_name, int& fd, bool host_holds) {
  char* path = path_buffer();
  if (path_live(path, kPathSize, file_name) == 0) {
    return 1;
  }
  // A replacement that the process running it did not live to finish left the old file aside.
  file_put_back_replaced(path);
  // A handle that would keep the file from being replaced (on Windows, one that does not share
  // deletion) keeps the run out before it begins.
  if (O_FOR_REPLACING != 0 && !replaceable(path)) {
    return 0;
  }
  // O_NONBLOCK: a pipe in place of a live file must not hold the run up waiting for a writer.
  constexpr int kFlags = O_NONBLOCK | O_CLOEXEC;
  for (int tries = 0; tries < kLockTries; ++tries) {
    fd = file_open(path, O_RDONLY | kFlags, 0);
    if (fd < 0 && errno == EACCES) {
      fd = file_open(path, O_WRONLY | kFlags, 0);
    }
    if (fd < 0) {
      return 1;
    }
    if (file_lock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error_number = errno;
      close_kept(fd);
      return taken(error_number) && !host_holds ? 0 : 1;
    }
    // The file locked must be the one at the path: a file renamed over it meanwhile is not
    // covered by this lock.
    if (file_same_file(fd, path) == 1) {
      return 1;
    }
    close_kept(fd);
  }
  return 1;
}

}  // namespace

int tree_claim_take() {
  TreeClaimState& claim = tree_claim_state;
  claim.lock_fd = open_lock_file();
  // The host process may hold the tree itself for the operation, with its own number in the lock
  // file: a host that keeps the live files before the operation (to undo it) lets no writer come
  // between the keeping and the operation, nor between the operation and the end of its session.
  // Its locks, on other opens of the files, keep this claim's out; they are taken as this
  // claim's, and left to the host.
  bool host_holds = false;
  if (claim.lock_fd >= 0 && file_lock(claim.lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error_number = errno;
    const long holder = taken(error_number) ? holder_of(claim.lock_fd) : 0;
    close_kept(claim.lock_fd);
    host_holds = taken(error_number) && holder == process_id();
    if (taken(error_number) && !host_holds) {
      if (holder > 0) {
        std::snprintf(line_buffer(), kPathSize, "%s (process %ld)", report_lines::kTreeInUse,
                      holder);
        report_write(line_buffer());
      } else {
        report_write(report_lines::kTreeInUse);
      }
      return 0;
    }
    // A file system without locks: the live files' locks go on alone.
  }
  if (claim.lock_fd >= 0) {
    write_holder(claim.lock_fd, process_id());
  }
  for (std::size_t i = 0; i < std::size(kLiveFiles); ++i) {
    if (lock_live_file(kLiveFiles[i], claim.live_fds[i], host_holds) == 0) {
      tree_claim_release();
      std::snprintf(line_buffer(), kPathSize, "%s%s", kLiveFiles[i], report_lines::kFileInUse);
      report_write(line_buffer());
      return 0;
    }
  }
  // Held: no copy to a live file is under way anywhere, so a temporary copy beside one is what
  // a stopped run left, and may be as large as the file.
  for (const char* file_name : kLiveFiles) {
    if (path_live(path_buffer(), kPathSize, file_name) == 1) {
      copy_remove_leftover(path_buffer());
    }
  }
  return 1;
}

int tree_claim_hold_for_replacing() {
  TreeClaimState& claim = tree_claim_state;
  if (O_FOR_REPLACING == 0) {
    return 1;
  }
  for (std::size_t i = 0; i < std::size(kLiveFiles); ++i) {
    char* path = path_buffer();
    if (path_live(path, kPathSize, kLiveFiles[i]) == 1 &&
        !open_for_replacing(path, claim.replace_fds[i])) {
      for (int& fd : claim.replace_fds) {
        close_kept(fd);
      }
      std::snprintf(line_buffer(), kPathSize, "%s%s", kLiveFiles[i], report_lines::kFileInUse);
      report_write(line_buffer());
      return 0;
    }
  }
  return 1;
}

void tree_claim_cover_replaced(const char* file_name) {
  TreeClaimState& claim = tree_claim_state;
  for (std::size_t i = 0; i < std::size(kLiveFiles); ++i) {
    char* path = path_buffer();
    if (std::strcmp(kLiveFiles[i], file_name) != 0 || path_live(path, kPathSize, file_name) == 0) {
      continue;
    }
    // The lock on the replaced file covers nothing at the path any more.
    close_kept(claim.live_fds[i]);
    int fd = file_open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd >= 0 && (file_lock(fd, LOCK_EX | LOCK_NB) != 0 || file_same_file(fd, path) != 1)) {
      close_kept(fd);
    }
    claim.live_fds[i] = fd;
  }
}

void tree_claim_release() {
  TreeClaimState& claim = tree_claim_state;
  for (int& fd : claim.replace_fds) {
    close_kept(fd);
  }
  for (int& fd : claim.live_fds) {
    close_kept(fd);
  }
  if (claim.lock_fd >= 0) {
    write_holder(claim.lock_fd, 0);
    close_kept(claim.lock_fd);
  }
}
