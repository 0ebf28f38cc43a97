// Claims on record files: how a process that replaces a whole record file (a maintenance run's
// rebuild or empty) and the processes that write into it keep out of each other's way.
// docs/record-files.md ("Claims: maintenance runs and writers") states the rules.
//
// A maintenance run holds flock(LOCK_EX) on the file it is about to replace, from before it reads
// it until it has renamed the new file over it. A writer holds flock(LOCK_SH) on the file it
// writes from before the first write of a transaction until the transaction has ended, and writes
// only while the file it holds is still the one at its path. So a write is never made into a file
// that a run is copying or has replaced. On Linux flock locks and SQLite's own (fcntl) locks do
// not meet: a claim adds to SQLite's locking and changes nothing of it.
#pragma once

#include <sys/file.h>

#include <functional>
#include <string_view>

#include "platform/records/status.h"

namespace records {

// The claim of a writer that replaces a whole file itself (by renaming a new file over it), held
// from construction until destruction. It is exclusive, as a maintenance run's: records that
// another writer committed meanwhile would not be in the new file, so no one else may write
// while it is held.
class WriteClaim {
 public:
  // Claims the file at `path` (links followed), waiting up to kBusyMilliseconds while a
  // maintenance run or a writer holds it. status() gives ok (the claim is held); locked (the
  // holder did not let go in time); replaced (it let go, but another file is at the path now:
  // read that one anew before claiming it); file_not_found or io_error. Without ok nothing is
  // held.
  explicit WriteClaim(std::string_view path);
  WriteClaim(WriteClaim&& other) noexcept;
  WriteClaim& operator=(WriteClaim&& other) noexcept;
  ~WriteClaim();

  Status status() const { return status_; }

 private:
  void release();

  int fd_ = -1;  // open on the claimed file while the claim is held
  Status status_ = Status::io_error;
};

// The parts of a claim that the record manager's VFS shares with WriteClaim.
namespace claim {

// Called after a try at the claim failed: gives true, after it has waited a little, when another
// try is to be made, or false when the caller is to give up.
using Wait = std::function<bool()>;

// A Wait that sleeps a few milliseconds each time and gives false once `milliseconds` have
// passed since its first call.
Wait waiting_up_to(int milliseconds);

// Whether the file open as `fd` is the file at `path` (links followed): same device and inode.
bool is_file_at(int fd, const char* path);

// Takes flock(`lock`, LOCK_SH or LOCK_EX) through `fd`, trying again after every wait() that
// gives true, then checks that the file of `fd` is still the file at `path`. Gives ok with the
// lock held, or without it: locked (wait() gave false), replaced (another file, or none, is at
// `path`), or io_error.
Status take(int fd, const char* path, int lock, const Wait& wait);

// take() of the shared lock of a writer's transaction.
inline Status take_shared(int fd, const char* path, const Wait& wait) {
  return take(fd, path, LOCK_SH, wait);
}

// Lets go of the lock take_shared took through `fd`.
void release(int fd);

}  // namespace claim
}  // namespace records
