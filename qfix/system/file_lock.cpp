/*
 * Takes a lock by making sure the lock file exists, opening it and trying the system's lock once,
 * then hands the open handle to a move-only object. That handle is the whole state: kNoHandle
 * means nothing is held. Waiting is done by repeating the single try, and every way of letting go
 * leads through release().
 */
#include "qfix/system/file_lock.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "qfix/system/system.h"

namespace qfix_tool {

namespace file_calls = records::file_calls;

Tried<FileLock> FileLock::try_take(const std::filesystem::path& path) {
  std::error_code error;
  // Asked before the file is made, since afterwards a new file looks like an old one; only a new
  // one is given the folder's owner.
  const bool made = !std::filesystem::exists(std::filesystem::symlink_status(path, error));
  if (Tried<> file = system::make_file_if_missing(path); !file) {
    return Tried<FileLock>::failed(file.why());
  }
  if (made) {
    system::adopt_parent_owner(path);
  }
  records::Status status = records::Status::ok;
  const file_calls::Handle handle = file_calls::open_for_claim(path.string(), status);
  if (handle == file_calls::kNoHandle) {
    return Tried<FileLock>::failed(std::string(records::status_text(status)));
  }
  status = file_calls::try_lock(handle, file_calls::Lock::exclusive);
  if (status != records::Status::ok) {
    // No FileLock owns the handle yet, so it is closed by hand.
    file_calls::close(handle);
    return Tried<FileLock>::failed(std::string(records::status_text(status)),
                                   status == records::Status::locked);
  }
  return FileLock(handle);
}

Tried<FileLock> FileLock::take_within(const std::filesystem::path& path, int milliseconds) {
  constexpr auto kPause = std::chrono::milliseconds(20);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    Tried<FileLock> lock = try_take(path);
    // The clock is read after a try, so 0 milliseconds still tries once. With 50, tries that
    // return at once fall at about 0, 20, 40 and 60, the last one ending the wait. A failure other
    // than a held lock returns immediately.
    if (lock || !lock.held_elsewhere() || std::chrono::steady_clock::now() >= until) {
      return lock;
    }
    std::this_thread::sleep_for(kPause);
  }
}

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, file_calls::kNoHandle)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, file_calls::kNoHandle);
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  if (handle_ != file_calls::kNoHandle) {
    file_calls::unlock(handle_);
    file_calls::close(handle_);
    // Makes a second release, such as the destructor's after an explicit one, do nothing.
    handle_ = file_calls::kNoHandle;
  }
}

}  // namespace qfix_tool
