// Running the qfix program: what every platform shares (collecting a run's output); starting,
// waiting and killing are program_posix.cpp's or program_windows.cpp's.
#include "tests/e2e/support/program.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/e2e/support/program_internal.h"
#include "tests/support/files.h"

namespace program_internal {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ProgramRun collect(const std::function<pid_t(const std::string&, const std::string&)>& start) {
  const TempDir output;
  const std::string out = output / "out";
  const std::string err = output / "err";
  ProgramRun run;
  run.exit_code = wait_for_qfix(start(out, err));
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

}  // namespace program_internal

const char* qfix_program() {
  return QFIX_PROGRAM;
}

ProgramRun run_qfix(const std::vector<std::string>& args, const std::string& work_dir) {
  return program_internal::collect([&](const std::string& out, const std::string& err) {
    return start_qfix(args, out, err, work_dir);
  });
}
