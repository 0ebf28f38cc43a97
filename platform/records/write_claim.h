// Claims on record files: how a process that replaces a whole record file (a maintenance run's
// rebuild or empty) and the processes that write into it keep out of each other's way.
// docs/record-files.md ("Claims: maintenance runs and writers") states the rules.
//
// A maintenance run holds the exclusive claim on the file it is about to replace, from before it
// reads it until it has renamed the new file over it. A writer holds a shared claim on the file it
// writes from before the first write of a transaction until the transaction has ended, and writes
// only while the file it holds is still the one at its path. So a write is never made into a file
// that a run is copying or has replaced. A claim is a lock that does not meet SQLite's own: on
// Linux flock(2), on Windows LockFileEx on one byte at 2^62 (file_calls.h). It adds to SQLite's
// locking and changes nothing of it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/records/file_calls.h"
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
  // The same, waiting up to `milliseconds` (0: one try).
  WriteClaim(std::string_view path, int milliseconds);
  WriteClaim(WriteClaim&& other) noexcept;
  WriteClaim& operator=(WriteClaim&& other) noexcept;
  ~WriteClaim();

  Status status() const { return status_; }

  // Lets go of the claim before the holder's last step when that step needs the file closed:
  // Windows renames nothing over a file that a process holds open, the holder's own claim too.
  void release();

 private:
  file_calls::Handle handle_ = file_calls::kNoHandle;  // open on the claimed file while it is held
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

// Takes the claim's `lock` through `handle`, trying again after every wait() that gives true,
// then checks that the file of `handle` is still the file at `path`. Gives ok with the lock
// held, or without it: locked (wait() gave false), replaced (another file, or none, is at
// `path`), or io_error.
Status take(file_calls::Handle handle, const std::string& path, file_calls::Lock lock,
            const Wait& wait);

// take() of the shared lock of a writer's transaction.
inline Status take_shared(file_calls::Handle handle, const std::string& path, const Wait& wait) {
  return take(handle, path, file_calls::Lock::shared, wait);
}

// Lets go of the lock take took through `handle`.
void release(file_calls::Handle handle);

}  // namespace claim
}  // namespace records
