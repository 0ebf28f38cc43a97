#include "qfix/system/file_lock.h"

#include <chrono>
#include <thread>
#include <utility>

#include "qfix/system/system.h"

namespace qfix_tool {

namespace file_calls = records::file_calls;

std::optional<FileLock> FileLock::try_take(const std::filesystem::path& path, Outcome& outcome,
                                           std::string* why) {
  outcome = Outcome::unavailable;
  std::error_code error;
  const bool made = !std::filesystem::exists(std::filesystem::symlink_status(path, error));
  if (const std::string in_the_way = system::make_file_if_missing(path); !in_the_way.empty()) {
    if (why != nullptr) {
      *why = in_the_way;
    }
    return std::nullopt;
  }
  if (made) {
    system::adopt_parent_owner(path);
  }
  records::Status status = records::Status::ok;
  const file_calls::Handle handle = file_calls::open_for_claim(path.string(), status);
  if (handle == file_calls::kNoHandle) {
    if (why != nullptr) {
      *why = records::status_text(status);
    }
    return std::nullopt;
  }
  status = file_calls::try_lock(handle, file_calls::Lock::exclusive);
  if (status != records::Status::ok) {
    file_calls::close(handle);
    outcome = status == records::Status::locked ? Outcome::taken_elsewhere : Outcome::unavailable;
    if (why != nullptr) {
      *why = records::status_text(status);
    }
    return std::nullopt;
  }
  outcome = Outcome::held;
  return FileLock(handle);
}

std::optional<FileLock> FileLock::take_within(const std::filesystem::path& path, int milliseconds,
                                              Outcome& outcome, std::string* why) {
  constexpr auto kPause = std::chrono::milliseconds(20);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    std::optional<FileLock> lock = try_take(path, outcome, why);
    if (lock || outcome != Outcome::taken_elsewhere || std::chrono::steady_clock::now() >= until) {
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
    handle_ = file_calls::kNoHandle;
  }
}

}  // namespace qfix_tool
