// `qfix errors`: the host's error log, and the file failures a run posted there.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qfix_tool {

// Adds `qfix errors` to `app`: it sets `exit_code` to kExitOk, or kExitFaults for a damaged log,
// and throws CommandError when the log cannot be read.
void add_errors_command(CLI::App& app, int& exit_code);

// The errno that an error record's code carries (a file call's failure: 100000000 + errno, top
// bit set), or nothing.
std::optional<int> errno_of(uint32_t code);

// A file call's failure that the module posted: the errno, and the path as the record holds it
// (its last 128 characters, with the module's backslashes).
struct PostedFailure {
  int error_number = 0;
  std::string path;
};

// The file failures among the sound records of the error log `log` past its first
// `bytes_before` bytes (those appended since it had that size), in order. Nothing when the log
// cannot be read.
std::vector<PostedFailure> file_failures_posted(const std::filesystem::path& log,
                                                uintmax_t bytes_before);

}  // namespace qfix_tool
