/*
 * Turns the libraries' diagnostics and the headless backend's dumps into plain strings for tests
 * to compare; both dump readers share one split of the file at its marker line.
 */
#include "tests/platform/support/platform_test.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/screen/cscape_api.h"

namespace platform_test {

std::filesystem::path shipped_tree() {
  return QFIX_SHIPPED_TREE;
}

Diagnostics::Diagnostics() {
  // The sink holds `this`, so the object must stay in place until its destructor has put an empty
  // sink there.
  cscape::set_diagnostic_sink([this](std::string_view line) { lines_.emplace_back(line); });
}

Diagnostics::~Diagnostics() {
  cscape::set_diagnostic_sink({});
}

std::string read_text(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string, not as a failure.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

namespace {

std::vector<std::string> dump_part(const std::filesystem::path& dump, bool attributes) {
  std::istringstream in(read_text(dump));
  std::vector<std::string> rows;
  bool in_attributes = false;
  for (std::string line; std::getline(in, line);) {
    // The marker goes to neither part; without it every line counts as text.
    if (line == "--- attributes ---") {
      in_attributes = true;
    } else if (in_attributes == attributes) {
      rows.push_back(line);
    }
  }
  return rows;
}

}  // namespace

std::vector<std::string> dump_rows(const std::filesystem::path& dump) {
  return dump_part(dump, false);
}

std::vector<std::string> dump_attributes(const std::filesystem::path& dump) {
  return dump_part(dump, true);
}

bool dump_shows(const std::filesystem::path& dump, std::string_view text) {
  for (const std::string& row : dump_rows(dump)) {
    if (row.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace platform_test
