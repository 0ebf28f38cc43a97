// Runs the qfix program for end-to-end tests: standard input empty, output collected.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
  int exit_code = -1;  // 128 + the signal when it was killed
  std::string out;
  std::string err;
};

// Runs the qfix program built with the tests, with `args`, in the directory `work_dir` (the
// test's own when empty), and waits for it.
ProgramRun run_qfix(const std::vector<std::string>& args, const std::string& work_dir = "");

// The path of the qfix program built with the tests.
const char* qfix_program();
