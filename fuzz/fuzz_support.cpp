/*
 * Lets a fuzz target hand raw bytes to readers that take a path, and turns a broken promise into a
 * crash.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "platform/screen/cscape_api.h"
#include "tests/support/files.h"

namespace fuzz {

const std::string& scratch_directory() {
  // Both statics are built on the first call, so later calls return the same path.
  static const TempDir scratch;
  static const std::string path = scratch.path().string();
  return path;
}

void write_file(const std::string& path, const uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // A failed open is caught here too, because writing to an unopened stream sets its failure
  // state.
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

void fail(const std::string& broken) {
  std::fprintf(stderr, "fuzz target: %s\n", broken.c_str());
  std::fflush(stderr);
  // Unlike an exception, an abort cannot be swallowed by a target's catch.
  std::abort();
}

void quiet_diagnostics() {
  cscape::set_diagnostic_sink([](std::string_view) {});
}

}  // namespace fuzz
