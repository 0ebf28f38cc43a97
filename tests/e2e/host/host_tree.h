// A host tree made by `qfix init` in a temporary directory, with what the tests look at.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/support/program.h"
#include "tests/support/files.h"

// The live files, in the tree.
inline constexpr const char* kLiveHeader = "DATA/QHEAD.DBF";
inline constexpr const char* kLiveDetail = "DATA/QREP.DBF";

class HostTreeTest : public ::testing::Test {
 protected:
  // Makes the tree DIR/tree anew with the given sample records.
  void make_tree(int headers = 40, int details = 312, int orphans = 12) {
    std::filesystem::remove_all(tree());
    const ProgramRun init =
        run_qfix({"init", tree(), "--headers", std::to_string(headers), "--details",
                  std::to_string(details), "--orphans", std::to_string(orphans), "--seed", "7"});
    ASSERT_EQ(init.exit_code, 0) << init.err;
  }
  std::string tree() const { return dir / "tree"; }
  // The path of `relative` in the tree, as the qfix program and the module write it: after the
  // tree's own path the system's separator; on Windows, where backslashes are the system's, its
  // names between backslashes too.
  std::string in_tree(const std::string& relative) const {
    std::string path = tree() + kSeparator + relative;
    if constexpr (kSeparator == '\\') {
      for (char& c : path) {
        c = c == '/' ? kSeparator : c;
      }
    }
    return path;
  }
  static constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

  // The records of a record file, one hex line each, in stored order.
  std::vector<std::string> dump(const std::string& relative) const {
    const ProgramRun run = run_qfix({"records", "dump", in_tree(relative)});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < run.out.size()) {
      const std::size_t end = run.out.find('\n', at);
      lines.push_back(run.out.substr(at, end - at));
      at = end == std::string::npos ? run.out.size() : end + 1;
    }
    return lines;
  }
  // `qfix records check` of a record file passes.
  void expect_sound(const std::string& relative) const {
    const ProgramRun run = run_qfix({"records", "check", in_tree(relative)});
    EXPECT_EQ(run.exit_code, 0) << relative << ": " << run.out << run.err;
  }

  // A counter line of the form as it shows: its label, then the count in 8 columns.
  static std::string count_line(const std::string& label, long count) {
    char text[80];
    std::snprintf(text, sizeof text, "%s records read:  %8ld", label.c_str(), count);
    return text;
  }

  TempDir dir;
};
