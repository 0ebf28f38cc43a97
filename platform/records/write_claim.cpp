#include "platform/records/write_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/records/record_file.h"

namespace records {

namespace claim {

namespace {

// Short against the wait as a whole, so that a run that lets go is noticed soon after.
constexpr std::chrono::milliseconds kSleep{5};

}  // namespace

Wait waiting_up_to(int milliseconds) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  return [deadline, milliseconds]() mutable {
    const auto now = std::chrono::steady_clock::now();
    if (!deadline) {
      deadline = now + std::chrono::milliseconds(milliseconds);
    }
    if (now >= *deadline) {
      return false;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kSleep, *deadline - now));
    return true;
  };
}

bool is_file_at(int fd, const char* path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(path, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

Status take(int fd, const char* path, int lock, const Wait& wait) {
  while (::flock(fd, lock | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return Status::io_error;
    }
    if (!wait()) {
      return Status::locked;
    }
  }
  // A run holds its lock until its new file is in place: the file got once it lets go may be
  // the one it replaced.
  struct stat held {};
  struct stat named {};
  Status status = Status::ok;
  if (::fstat(fd, &held) != 0) {
    status = Status::io_error;
  } else if (::stat(path, &named) != 0) {
    status = errno == ENOENT || errno == ENOTDIR ? Status::replaced : Status::io_error;
  } else if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    status = Status::replaced;
  }
  if (status != Status::ok) {
    release(fd);
  }
  return status;
}

void release(int fd) {
  ::flock(fd, LOCK_UN);
}

}  // namespace claim

WriteClaim::WriteClaim(std::string_view path_view) {
  const std::string path(path_view);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    status_ = errno == ENOENT || errno == ENOTDIR ? Status::file_not_found : Status::io_error;
    return;
  }
  status_ = claim::take(fd_, path.c_str(), LOCK_EX, claim::waiting_up_to(kBusyMilliseconds));
  if (status_ != Status::ok) {
    ::close(fd_);
    fd_ = -1;
  }
}

WriteClaim::WriteClaim(WriteClaim&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}

WriteClaim& WriteClaim::operator=(WriteClaim&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    status_ = other.status_;
  }
  return *this;
}

WriteClaim::~WriteClaim() {
  release();
}

void WriteClaim::release() {
  if (fd_ >= 0) {
    claim::release(fd_);
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace records
