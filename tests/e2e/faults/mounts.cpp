#include "tests/e2e/faults/mounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fault_mounts {
namespace {

namespace fs = std::filesystem;

std::string failure(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

std::string private_mounts() {
  static const std::string reason = [] {
    if (::unshare(CLONE_NEWNS) != 0) {
      return failure("cannot have a mount namespace of its own (needs root and CAP_SYS_ADMIN)");
    }
    // Without this, mounts made here would still reach the namespace the test came from.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return failure("cannot make its mounts private");
    }
    return std::string();
  }();
  return reason;
}

Mount Mount::tmpfs(const std::string& path, uint64_t bytes) {
  // The files go aside while the tmpfs takes the directory's place, then into it.
  const fs::path held = path + ".held";
  fs::rename(path, held);
  fs::create_directory(path);
  const std::string options = "size=" + std::to_string(pages_of(bytes)) + ",mode=0755";
  if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    const std::string reason = failure("cannot mount a tmpfs on " + path);
    fs::remove(path);
    fs::rename(held, path);
    throw std::runtime_error(reason);
  }
  Mount mount(path);
  for (const fs::directory_entry& entry : fs::directory_iterator(held)) {
    fs::copy(entry.path(), fs::path(path) / entry.path().filename(), fs::copy_options::recursive);
  }
  fs::remove_all(held);
  return mount;
}

Mount Mount::read_only(const std::string& path) {
  // Recursive, so that a file system mounted under `path` before stays there (and writable).
  if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    throw std::runtime_error(failure("cannot bind " + path + " onto itself"));
  }
  Mount mount(path);
  // A bind mount takes its flags only from a remount of the bind itself.
  if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    throw std::runtime_error(failure("cannot make the bind of " + path + " read-only"));
  }
  return mount;
}

Mount Mount::pinned(const std::string& path) {
  if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    throw std::runtime_error(failure("cannot bind " + path + " onto itself"));
  }
  return Mount(path);
}

Mount::Mount(Mount&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

Mount::~Mount() {
  if (!path_.empty()) {
    ::umount2(path_.c_str(), MNT_DETACH);
  }
}

}  // namespace fault_mounts
