// Appends with O_APPEND: each write goes to the end of the file as it is then.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hostcore/log_file.h"
#include "platform/regular_file.h"

namespace hostcore {
namespace {

// A log made just now belongs to the owner of the tree it lies in, when the process may give it
// away (as root): a host run as root on another user's tree leaves them logs they can append to.
void give_to_directory_owner(int fd, const std::filesystem::path& path) {
  struct stat file {};
  struct stat directory {};
  if (::fstat(fd, &file) == 0 && file.st_size == 0 &&
      ::stat(path.parent_path().empty() ? "." : path.parent_path().c_str(), &directory) == 0 &&
      (file.st_uid != directory.st_uid || file.st_gid != directory.st_gid)) {
    const int ignored = ::fchown(fd, directory.st_uid, directory.st_gid);
    (void)ignored;
  }
}

}  // namespace

std::string append_to_log(const std::filesystem::path& path, const void* bytes, std::size_t size) {
  platform::RegularFile file =
      platform::RegularFile::open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!file.ok()) {
    return file.error();
  }
  const int fd = file.release();
  give_to_directory_owner(fd, path);
  const ssize_t written = ::write(fd, bytes, size);
  // A short write leaves no error number: the disk took only part of it.
  const int write_error = written < 0 ? errno : ENOSPC;
  const bool closed = ::close(fd) == 0;
  if (written != static_cast<ssize_t>(size)) {
    return std::strerror(write_error);
  }
  return closed ? "" : std::strerror(errno);
}

}  // namespace hostcore
