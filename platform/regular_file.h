// Files of a host tree or of its configuration, which may be anything their owner put at their
// names. Each is opened without waiting (a FIFO holds an open, or the first read, until a writer
// comes) and checked to be a regular file before a byte of it is read or written: a FIFO, a
// device, a socket or a directory in its place is an error that says what is there, and nothing
// stays open. Shared by the stand-ins and the qfix program; the module's file layer does the
// same in its own calls. One implementation per platform: regular_file_posix.cpp, or
// regular_file_windows.cpp, whose handles share reading, writing and deleting.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#if defined(_WIN32) && !defined(O_NOFOLLOW)
// Windows has no such flag: RegularFile::open takes this one as POSIX's, and fails on a link.
#define O_NOFOLLOW 0x10000000
#endif

namespace platform {

class RegularFile {
 public:
  // Opens `path` as open(2) does with `flags` (O_RDONLY, O_WRONLY or O_RDWR, and O_APPEND,
  // O_CREAT, O_EXCL, O_TRUNC, O_NOFOLLOW), with `mode` for a file it makes; the descriptor is
  // never inherited by a child, and reads and writes on it wait as usual. Check ok().
  static RegularFile open(const std::filesystem::path& path, int flags, int mode = 0666);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();  // closes the descriptor, unless released

  bool ok() const { return fd_ >= 0; }
  // The descriptor, -1 when the open failed.
  int fd() const { return fd_; }
  // Why the file could not be had: "a FIFO, not a regular file" (or a directory, a device, a
  // socket), or the system's words ("No such file or directory"); "" when ok().
  const std::string& error() const { return error_; }
  // The error number of the failure: the system's, or EISDIR for a directory and EINVAL for the
  // rest of what is no regular file; 0 when ok().
  int error_number() const { return error_number_; }
  // Whether the open failed because something other than a regular file is at the path.
  bool not_regular() const { return not_regular_; }

  // Reads up to `size` bytes into `buffer`, fewer only at the end of the file. Gives the number
  // read, or -1 with errno.
  long read(char* buffer, std::size_t size) const;

  // Writes all of `bytes`; false with errno when it cannot.
  bool write(std::string_view bytes) const;

  // Gives the descriptor to the caller, who closes it.
  int release();

 private:
  RegularFile() = default;
  int fd_ = -1;
  int error_number_ = 0;
  bool not_regular_ = false;
  std::string error_;
};

// Reads the whole regular file at `path` into `bytes`. Gives "" when it did, else the reason,
// in RegularFile::error's words; `bytes` is then empty.
std::string read_regular_file(const std::filesystem::path& path, std::string& bytes);

// Reads up to `size` bytes from `offset` on of the regular file at `path` into `bytes` (fewer
// when the file is shorter). Gives "" when it could, else the reason.
std::string read_regular_file_part(const std::filesystem::path& path, uint64_t offset,
                                   std::size_t size, std::string& bytes);

// The words for what the mode of a file that is no regular file says it is: "a directory", "a
// FIFO", "a socket", "a device", "a symbolic link", or "an unknown kind of file".
std::string kind_of_mode(uint32_t mode);

}  // namespace platform
