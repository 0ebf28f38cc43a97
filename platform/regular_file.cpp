// What the platforms share of regular_file.h: the descriptor's keeping and whole reads.
#include "platform/regular_file.h"

#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {
namespace {

#if defined(_WIN32)
int close_descriptor(int fd) {
  return _close(fd);
}
bool seek_descriptor(int fd, uint64_t offset) {
  return _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0;
}
long read_descriptor(int fd, char* buffer, std::size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(size));
}
long write_descriptor(int fd, const char* bytes, std::size_t size) {
  return _write(fd, bytes, static_cast<unsigned>(size));
}
#else
int close_descriptor(int fd) {
  return ::close(fd);
}
bool seek_descriptor(int fd, uint64_t offset) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}
long read_descriptor(int fd, char* buffer, std::size_t size) {
  // A signal can interrupt the call before any byte is read; that is no failure, so it is tried
  // again.
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) {
      return static_cast<long>(got);
    }
  }
}
long write_descriptor(int fd, const char* bytes, std::size_t size) {
  for (;;) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put >= 0 || errno != EINTR) {
      return static_cast<long>(put);
    }
  }
}
#endif

}  // namespace

// The source is left with -1, the mark for no descriptor, so its destructor closes nothing and the
// descriptor has one owner.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      error_number_(other.error_number_),
      not_regular_(other.not_regular_),
      error_(std::move(other.error_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, since overwriting it would leak it.
    if (fd_ >= 0) {
      close_descriptor(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    error_number_ = other.error_number_;
    not_regular_ = other.not_regular_;
    error_ = std::move(other.error_);
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) {
    close_descriptor(fd_);
  }
}

// One system read may give fewer bytes than asked for, so this goes on until `size` bytes or the
// end of the file. Asked for 10, with reads of 4, 3 and 0, it returns 7. An error gives -1 even
// when earlier rounds have filled part of the buffer.
long RegularFile::read(char* buffer, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    const long got = read_descriptor(fd_, buffer + done, size - done);
    if (got < 0) {
      return -1;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long>(done);
}

// Goes on after short writes. On false, errno holds the reason, and bytes from earlier rounds may
// already be in the file.
bool RegularFile::write(std::string_view bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long put = write_descriptor(fd_, bytes.data() + done, bytes.size() - done);
    if (put <= 0) {
      if (put == 0) {
        errno = ENOSPC;  // nothing taken, and no reason given: the disk is full
      }
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// The caller must close the returned descriptor; the destructor no longer does.
int RegularFile::release() {
  return std::exchange(fd_, -1);
}

// Returns the error text, empty on success. Fewer than `size` bytes is no error: the file ended
// first, and an offset at or past its end gives empty `bytes`.
std::string read_regular_file_part(const std::filesystem::path& path, uint64_t offset,
                                   std::size_t size, std::string& bytes) {
  bytes.clear();
  const RegularFile file = RegularFile::open(path, O_RDONLY);
  if (!file.ok()) {
    return file.error();
  }
  if (offset > 0 && !seek_descriptor(file.fd(), offset)) {
    return std::strerror(errno);
  }
  char buffer[1 << 16];
  while (bytes.size() < size) {
    // The smaller of buffer and remainder keeps the result within `size`: 100000 bytes are asked
    // for as 65536, then 34464 if the first read was full.
    const long got =
        read_descriptor(file.fd(), buffer, std::min(sizeof buffer, size - bytes.size()));
    if (got < 0) {
      // A failed read leaves no partial content behind for the caller to mistake for the file's.
      bytes.clear();
      return std::strerror(errno);
    }
    if (got == 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return "";
}

std::string read_regular_file(const std::filesystem::path& path, std::string& bytes) {
  // The largest possible string size serves as no limit, so reading stops at the end of the file.
  return read_regular_file_part(path, 0, std::string().max_size(), bytes);
}

}  // namespace platform
