// SIGTERM, SIGINT and Ctrl-C sent to the qfix program as a shell, a service manager or the
// operator sends them: a rebuild under way stops as on Esc and leaves the live files as they
// were, one whose copy-back has begun completes, and `qfix run` leaves the module and gives the
// terminal back.
#include <gmock/gmock.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/faults/fault_tree.h"
#include "tests/support/tmux.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a wait for a moment of a run may take before the test gives up: far beyond the
// seconds a rebuild of this size takes, also under the sanitizers.
constexpr std::chrono::seconds kPatience{120};

uintmax_t size_or_zero(const std::string& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Polls `reached` every few milliseconds; false when it did not hold within kPatience.
template <typename Reached>
bool wait_until(Reached reached) {
  const auto end = Clock::now() + kPatience;
  while (Clock::now() < end) {
    if (reached()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// A moment of a rebuild at which the signal comes.
enum class Moment {
  walk,       // records are being carried into the rebuilt files
  copy_back,  // a rebuilt file is being copied over its live file
};

struct SignalCase {
  const char* name;
  int signal;
  Moment moment;
  int exit_code;
  const char* message;  // on standard error
};

class RebuildSignalTest : public FaultTreeTest, public ::testing::WithParamInterface<SignalCase> {
 protected:
  void SetUp() override {
    // A shell without job control starts a background job with SIGINT ignored, and the program
    // keeps a signal ignored: the test gives its child the default handling.
    ::signal(SIGINT, SIG_DFL);
    make_tree(10000, 100000, 500);
  }

  // True once the moment has come in the run of the tree.
  bool reached(Moment moment) const {
    if (moment == Moment::walk) {
      // The record manager spills pages to the rebuilt detail file once its cache share is
      // full: the file then outgrows the template it was copied from.
      return size_or_zero(in_tree("MODULES/QFIX/TEMP/QREP.DBF")) >
             size_or_zero(in_tree("MODULES/QFIX/EMPTY/QREP.DBF"));
    }
    // Each rebuilt file is copied beside its live file under this name, then renamed over it.
    return fs::exists(in_tree(std::string(kLiveHeader) + ".qfix-new")) ||
           fs::exists(in_tree(std::string(kLiveDetail) + ".qfix-new"));
  }
};

TEST_P(RebuildSignalTest, TheSignalStopsTheRebuildAsEscWouldOrAfterItsCopyBack) {
  const SignalCase& c = GetParam();
  const bool completes = c.moment == Moment::copy_back;
  const LiveFiles before = live();
  const LiveFiles expected = completes ? rebuilt() : before;
  const std::string out = dir / "out";
  const std::string err = dir / "err";

  const pid_t rebuild = start_qfix({"rebuild", tree()}, out, err);
  const bool in_time = wait_until([&] { return reached(c.moment); });
  ::kill(rebuild, c.signal);
  const int exit_code = wait_for_qfix(rebuild);
  ASSERT_TRUE(in_time) << "the moment was not seen";
  const std::string printed = read_bytes(out);
  const std::string complaint = read_bytes(err);

  EXPECT_EQ(exit_code, c.exit_code) << printed << complaint;
  EXPECT_THAT(complaint, HasSubstr(c.message));
  EXPECT_THAT(printed, HasSubstr("QREP.DBF: 100000 -> "));  // the counts, as after any run
  if (completes) {
    EXPECT_THAT(printed, Not(HasSubstr("Aborted by user")));
    EXPECT_THAT(report(), Not(HasSubstr("Aborted by user")));
    EXPECT_THAT(printed, HasSubstr("(500 orphan detail records dropped)"));
  } else {
    EXPECT_THAT(printed, HasSubstr("Aborted by user"));
    EXPECT_THAT(report(), HasSubstr("\r\nAborted by user\r\n"));
    EXPECT_THAT(printed, Not(HasSubstr("status 0: done")));
  }
  EXPECT_THAT(report(), HasSubstr("report complete:"));  // the report was closed
  expect_live(expected);

  const ProgramRun following = run_qfix({"rebuild", tree()});
  EXPECT_EQ(following.exit_code, 0) << following.out << following.err;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RebuildSignalTest,
    ::testing::Values(
        SignalCase{"TermDuringTheWalk", SIGTERM, Moment::walk, 1,
                   "qfix: stopped by SIGTERM; the rebuild did not complete (the live files are "
                   "as they were)\n"},
        SignalCase{"IntDuringTheWalk", SIGINT, Moment::walk, 1,
                   "qfix: stopped by SIGINT; the rebuild did not complete (the live files are "
                   "as they were)\n"},
        SignalCase{"TermDuringTheCopyBack", SIGTERM, Moment::copy_back, 0,
                   "qfix: stopped by SIGTERM; the rebuild had completed before the stop took "
                   "effect\n"}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// `qfix run` in a real terminal, on its idle form, stopped by a signal from outside or by the
// operator's Ctrl-C (the backend keeps the terminal's signal keys).
struct TerminalCase {
  const char* name;
  bool ctrl_c;  // else SIGTERM from outside
  const char* message;
  const char* status;
};

class RunSignalTest : public FaultTreeTest, public ::testing::WithParamInterface<TerminalCase> {
 protected:
  void SetUp() override {
    if (run_command("command -v tmux").empty()) {
      GTEST_SKIP() << "tmux is not installed";
    }
    make_tree();
  }
};

TEST_P(RunSignalTest, TheProgramLeavesTheModuleAndGivesTheTerminalBack) {
  const TerminalCase& c = GetParam();
  Tmux tmux(std::string("signal-") + c.name);
  const std::string pid_file = dir / "pid";
  // The inner shell becomes the program, so that its process number is the program's.
  const std::string program =
      "echo $$ >" + quoted(pid_file) + "; exec " + qfix_program() + " run " + quoted(tree());
  tmux.start("sh -c " + quoted(program) + "; echo rc=$? >" + quoted(dir / "rc") + "; stty -a >" +
             quoted(dir / "stty") + "; echo qfix-finished; sleep 60");
  ASSERT_TRUE(tmux.wait_for_text("Q-Report File Maintenance")) << tmux.pane();
  if (c.ctrl_c) {
    tmux.keys("C-c");
  } else {
    const pid_t pid = std::stoi(read_bytes(pid_file));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
  }
  ASSERT_TRUE(tmux.wait_for_text("qfix-finished")) << tmux.pane();
  const std::string pane = tmux.pane();
  EXPECT_THAT(pane, Not(HasSubstr("Q-Report File Maintenance")));
  EXPECT_THAT(pane, HasSubstr(c.message));  // said once the module had returned
  EXPECT_EQ(read_bytes(dir / "rc"), c.status);
  const std::string modes = read_bytes(dir / "stty");
  EXPECT_THAT(modes, HasSubstr(" icanon"));
  EXPECT_THAT(modes, Not(HasSubstr("-icanon")));
  EXPECT_THAT(modes, HasSubstr(" echo "));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, RunSignalTest,
    ::testing::Values(TerminalCase{"Term", false, "qfix: stopped by SIGTERM", "rc=143\n"},
                      TerminalCase{"CtrlC", true, "qfix: stopped by SIGINT", "rc=130\n"}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
