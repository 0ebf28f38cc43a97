#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/regular_file.h"

namespace platform {

RegularFile RegularFile::open(const std::filesystem::path& path, int flags, int mode) {
  RegularFile file;
  // O_NONBLOCK: the open of a FIFO returns at once (or fails: one for writing without a reader).
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    file.error_number_ = errno;
    file.not_regular_ = errno == ELOOP && (flags & O_NOFOLLOW) != 0;
    file.error_ = file.not_regular_ ? "a symbolic link, not a regular file" : std::strerror(errno);
    return file;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    file.error_number_ = errno;
    file.error_ = std::strerror(errno);
    ::close(fd);
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.error_number_ = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    file.not_regular_ = true;
    file.error_ = kind_of_mode(info.st_mode) + ", not a regular file";
    ::close(fd);
    return file;
  }
  // A regular file's reads and writes never wait for another process; the flag goes all the
  // same, so that the descriptor behaves as any other.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.fd_ = fd;
  return file;
}

std::string kind_of_mode(uint32_t mode) {
  const auto kind = static_cast<mode_t>(mode) & S_IFMT;
  switch (kind) {
    case S_IFDIR:
      return "a directory";
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    case S_IFCHR:
    case S_IFBLK:
      return "a device";
    case S_IFLNK:
      return "a symbolic link";
    default:
      return "an unknown kind of file";
  }
}

}  // namespace platform
