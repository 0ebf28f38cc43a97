// What the fuzz targets share: a scratch directory of the process's own for the files the
// readers are given, and the libraries' diagnostics kept quiet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A directory made for this process under TMPDIR (or /tmp), removed when the process exits.
const std::string& scratch_directory();

// Writes `size` bytes at `path`, replacing what was there.
void write_file(const std::string& path, const uint8_t* data, std::size_t size);

// Ends the process as a found fault, with `broken` (what promise failed) on standard error first
// so that a run's log says which one.
[[noreturn]] void fail(const std::string& broken);

// The screen library's diagnostics (bad files are what a fuzzer gives) go nowhere.
void quiet_diagnostics();

}  // namespace fuzz
