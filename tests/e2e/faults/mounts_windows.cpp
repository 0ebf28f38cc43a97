// Windows has no mount namespaces: the tests that need a file system of their own (a full disk,
// a read-only directory) are skipped there, saying so.
#include <stdexcept>

#include "tests/e2e/faults/mounts.h"

namespace fault_mounts {

std::string private_mounts() {
  return "Windows has no mount namespaces to make file systems in";
}

Mount Mount::tmpfs(const std::string&, uint64_t) {
  throw std::runtime_error(private_mounts());
}

Mount Mount::read_only(const std::string&) {
  throw std::runtime_error(private_mounts());
}

Mount Mount::pinned(const std::string&) {
  throw std::runtime_error(private_mounts());
}

Mount::Mount(Mount&& other) noexcept : path_(std::move(other.path_)) {}

Mount::~Mount() = default;

}  // namespace fault_mounts
