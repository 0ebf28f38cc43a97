// An exclusive lock held through a lock file of its own, the way the module's tree claim and the
// record manager's claims hold theirs (write_claim.h): a lock of the open file, which the system
// drops however the process ends.
#pragma once

#include <filesystem>

#include "platform/records/file_calls.h"
#include "qfix/failure.h"

namespace qfix_tool {

class FileLock {
 public:
  // Tries once to lock the file at `path` exclusively, making it when nothing is there (never
  // through a link, and never waiting on what is no regular file). Without the lock, why:
  // held_elsewhere() when another process (or another handle of this one) holds it, else what
  // keeps the file from being had.
  static Tried<FileLock> try_take(const std::filesystem::path& path);

  // try_take again and again for up to `milliseconds` while another holds the lock.
  static Tried<FileLock> take_within(const std::filesystem::path& path, int milliseconds);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

  // Lets go of the lock and the file now (on Windows a held file's folder cannot be removed).
  void release();

 private:
  explicit FileLock(records::file_calls::Handle handle) : handle_(handle) {}
  records::file_calls::Handle handle_ = records::file_calls::kNoHandle;
};

}  // namespace qfix_tool
