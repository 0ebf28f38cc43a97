// File systems that a fault test makes for itself: a small tmpfs that fills up, a directory
// bound read-only. They live in a mount namespace of the test process's own, so that no other
// test or program sees them and they go when the process ends; the qfix programs a test starts
// inherit them.
#pragma once

#include <cstdint>
#include <string>

namespace fault_mounts {

// Gives this process a mount namespace of its own the first time it is called. Returns "" when
// the test can make mounts, else the reason it cannot (for GTEST_SKIP).
std::string private_mounts();

// One mount, taken away (lazily, so that nothing keeps it busy) when the object goes.
class Mount {
 public:
  // A tmpfs of `bytes` (rounded up to whole 4096-byte pages) over the directory `path`, holding
  // copies of the files that were in it. Throws std::runtime_error with the reason.
  static Mount tmpfs(const std::string& path, uint64_t bytes);
  // The directory `path` bound onto itself read-only: its files stay, nothing can be written,
  // created or removed under it (EROFS), except in file systems mounted below it before.
  // Throws std::runtime_error with the reason.
  static Mount read_only(const std::string& path);
  // The file `path` bound onto itself: it can be read and written, but not renamed over or
  // removed (EBUSY), as a file that Windows holds open. Throws std::runtime_error with the
  // reason.
  static Mount pinned(const std::string& path);

  Mount(Mount&& other) noexcept;
  Mount& operator=(Mount&&) = delete;
  Mount(const Mount&) = delete;
  ~Mount();

  const std::string& path() const { return path_; }

 private:
  explicit Mount(std::string path) : path_(std::move(path)) {}
  std::string path_;  // empty once moved from
};

// Bytes that `size` bytes of file take on a tmpfs: whole pages.
inline uint64_t pages_of(uint64_t size) {
  return (size + 4095) / 4096 * 4096;
}

}  // namespace fault_mounts
