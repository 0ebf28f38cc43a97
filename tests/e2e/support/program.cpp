// Running the qfix program: what every platform shares (collecting a run's output); starting,
// waiting and killing are program_posix.cpp's or program_windows.cpp's.
#include "tests/e2e/support/program.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "tests/e2e/support/program_internal.h"
#include "tests/support/files.h"

namespace program_internal {

// Runs a process to its end and gives back what it wrote. collect fixes the order: it makes a
// temporary directory, hands two paths in it to the start function, waits or polls, and reads both
// files only after the process has ended, so that the output is complete. run_qfix is the case
// without a time limit.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ProgramRun collect(const std::function<pid_t(const std::string&, const std::string&)>& start,
                   std::optional<std::chrono::milliseconds> limit) {
  const TempDir output;
  const std::string out = output / "out";
  const std::string err = output / "err";
  ProgramRun run;
  const pid_t pid = start(out, err);
  if (limit) {
    const auto end = std::chrono::steady_clock::now() + *limit;
    std::optional<int> ended;
    // The poll comes before the clock test, so even a limit of 0 gets one poll.
    while (!(ended = poll_qfix(pid)) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
      kill_qfix(pid);
      run.timed_out = true;
    }
    // A poll that gave a status has already waited for the process; only a killed one is still to
    // be waited for.
    run.exit_code = ended ? *ended : wait_for_qfix(pid);
  } else {
    run.exit_code = wait_for_qfix(pid);
  }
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
