/*
 * Takes and gives up the lock that keeps writers and whole-file replacements apart. A WriteClaim
 * opens its own handle, and claim::take tries the lock until it succeeds or the Wait gives up,
 * then checks that the path still leads to the locked file. Whatever fails on the way, lock and
 * handle are given back, so a held handle always means a held claim.
 */
#include "platform/records/write_claim.h"

#include <algorithm>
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

// The deadline is set at the first call, not here, so time spent before the first failed try does
// not count. With 12 milliseconds the sleeps are about 5, 5 and 2, then it gives false; with 0 the
// first call gives false. Once expired it stays so: each claim needs a new Wait.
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

Status take(file_calls::Handle handle, const std::string& path, file_calls::Lock lock,
            const Wait& wait) {
  for (;;) {
    const Status tried = file_calls::try_lock(handle, lock);
    if (tried == Status::ok) {
      break;
    }
    // Waiting helps only against another holder; other failures are returned at once.
    if (tried != Status::locked) {
      return tried;
    }
    if (!wait()) {
      return Status::locked;
    }
  }
  // A run holds its lock until its new file is in place: the file got once it lets go may be
  // the one it replaced.
  const Status status = file_calls::compare_with_path(handle, path);
  if (status != Status::ok) {
    release(handle);
  }
  return status;
}

void release(file_calls::Handle handle) {
  file_calls::unlock(handle);
}

}  // namespace claim

WriteClaim::WriteClaim(std::string_view path_view) : WriteClaim(path_view, kBusyMilliseconds) {}

WriteClaim::WriteClaim(std::string_view path_view, int milliseconds) {
  const std::string path(path_view);
  handle_ = file_calls::open_for_claim(path, status_);
  if (handle_ == file_calls::kNoHandle) {
    return;
  }
  status_ =
      claim::take(handle_, path, file_calls::Lock::exclusive, claim::waiting_up_to(milliseconds));
  if (status_ != Status::ok) {
    file_calls::close(handle_);
    handle_ = file_calls::kNoHandle;
  }
}

WriteClaim::WriteClaim(WriteClaim&& other) noexcept
    : handle_(std::exchange(other.handle_, file_calls::kNoHandle)), status_(other.status_) {}

WriteClaim& WriteClaim::operator=(WriteClaim&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, file_calls::kNoHandle);
    status_ = other.status_;
  }
  return *this;
}

WriteClaim::~WriteClaim() {
  release();
}

// Does nothing when no handle is held, so the destructor may follow an explicit call. status_
// keeps its value and does not tell whether the claim is still held.
void WriteClaim::release() {
  if (handle_ != file_calls::kNoHandle) {
    claim::release(handle_);
    file_calls::close(handle_);
    handle_ = file_calls::kNoHandle;
  }
}

}  // namespace records
