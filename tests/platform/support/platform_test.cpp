#include "tests/platform/support/platform_test.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/screen/cscape_api.h"

namespace platform_test {

std::filesystem::path shipped_tree() {
  return QFIX_SHIPPED_TREE;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qfix-platform-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, std::string_view content) const {
  const std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << content;
  return file;
}

Diagnostics::Diagnostics() {
  cscape::set_diagnostic_sink([this](std::string_view line) { lines_.emplace_back(line); });
}

Diagnostics::~Diagnostics() {
  cscape::set_diagnostic_sink({});
}

std::string read_text(const std::filesystem::path& path) {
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
