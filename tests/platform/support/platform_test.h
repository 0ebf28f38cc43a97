// Helpers for the stand-ins' tests: a private temporary directory, the diagnostics caught, the
// headless backend with a dump file, and the shipped host tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.h"

namespace platform_test {

// The sources of the data files the host tree gets.
std::filesystem::path shipped_tree();

using ::TempDir;

// Catches the libraries' diagnostics while it lives.
class Diagnostics {
 public:
  Diagnostics();
  ~Diagnostics();
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

std::string read_text(const std::filesystem::path& path);

// The text part of a headless dump (the lines before the attributes).
std::vector<std::string> dump_rows(const std::filesystem::path& dump);

// The attribute part of a headless dump: 25 lines of hexadecimal pairs.
std::vector<std::string> dump_attributes(const std::filesystem::path& dump);

// True when `text` appears on some row of the dump.
bool dump_shows(const std::filesystem::path& dump, std::string_view text);

}  // namespace platform_test
