// The terminal backend in a real terminal: cscape_demo runs in a private tmux server, gets keys
// through send-keys and is read back with capture-pane.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/platform/support/platform_test.h"
#include "tests/support/tmux.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_command("command -v tmux").empty()) {
      GTEST_SKIP() << "tmux is not installed";
    }
  }

  // The demo's shell command: after it ends, its exit status and the terminal's modes are kept
  // in files and the pane stays open to be read.
  std::string demo_command(const std::string& option = "") const {
    const std::string set = (platform_test::shipped_tree() / "MODULES/QFIX/QFIX.L03").string();
    const std::string d = dir.path().string();
    return std::string(CSCAPE_DEMO) + " " + quoted(set) + " " + option + " 2>" +
           quoted(d + "/stderr") + "; echo rc=$? >" + quoted(d + "/rc") + "; stty -a >" +
           quoted(d + "/stty") + "; echo demo-finished; sleep 60";
  }

  std::string file(const std::string& name) const {
    return platform_test::read_text(dir.path() / name);
  }

  platform_test::TempDir dir;
};

TEST_F(TerminalTest, ShowsTheFormTakesKeysAndRestoresTheTerminal) {
  Tmux tmux("terminal");
  tmux.start(demo_command());
  ASSERT_TRUE(tmux.wait_for_text("Q-Report File Maintenance")) << tmux.pane();
  std::string pane = tmux.pane();
  EXPECT_THAT(pane, HasSubstr("Rebuild files"));
  EXPECT_THAT(pane, HasSubstr("Detail records read:"));
  EXPECT_THAT(pane, Not(HasSubstr("Working...")));  // the busy field is hidden

  tmux.keys("Down");
  tmux.keys("Up");
  tmux.keys("Enter");  // on field 0: counts to 2000 in field 5
  ASSERT_TRUE(tmux.wait_for_text("Detail records read:      2000")) << tmux.pane();
  EXPECT_THAT(tmux.pane(), HasSubstr("Header records read:         3"));

  tmux.keys("Down");
  tmux.keys("Down");
  tmux.keys("Enter");  // on field 2: the end
  ASSERT_TRUE(tmux.wait_for_text("demo-finished")) << tmux.pane() << file("stderr");
  pane = tmux.pane();
  EXPECT_THAT(pane, HasSubstr("cscape_demo: 6 keys"));
  EXPECT_THAT(pane, Not(HasSubstr("Q-Report File Maintenance")));  // the form's screen is gone
  EXPECT_EQ(file("rc"), "rc=0\n");
  const std::string modes = file("stty");
  EXPECT_THAT(modes, HasSubstr(" icanon"));
  EXPECT_THAT(modes, Not(HasSubstr("-icanon")));
  EXPECT_THAT(modes, HasSubstr(" echo"));
  EXPECT_THAT(modes, Not(HasSubstr("-echo ")));
}

// Ctrl-C reaches the program as SIGINT (the backend keeps cbreak) and ends its input loop while
// it waits for a key; the program then leaves the ordinary way, having counted the keys before.
TEST_F(TerminalTest, CtrlCEndsTheWaitingInputLoopAndTheProgramLeavesTheOrdinaryWay) {
  Tmux tmux("ctrl-c");
  tmux.start(demo_command());
  ASSERT_TRUE(tmux.wait_for_text("Q-Report File Maintenance")) << tmux.pane();
  tmux.keys("Down");
  ASSERT_TRUE(tmux.wait_for_text("Header records read:         1")) << tmux.pane();  // keys
  tmux.keys("C-c");
  ASSERT_TRUE(tmux.wait_for_text("demo-finished")) << tmux.pane();
  EXPECT_THAT(tmux.pane(), Not(HasSubstr("Q-Report File Maintenance")));
  EXPECT_THAT(tmux.pane(), HasSubstr("cscape_demo: 1 keys"));
  EXPECT_THAT(tmux.pane(), HasSubstr("cscape_demo: stopped by signal 2"));
  EXPECT_EQ(file("rc"), "rc=130\n");
  const std::string modes = file("stty");
  EXPECT_THAT(modes, Not(HasSubstr("-icanon")));
  EXPECT_THAT(modes, Not(HasSubstr("-echo ")));
}

// The last count before a pause shows during the pause: drawing that came too soon after the
// last frame is shown by the library's own thread, not only at the next call.
TEST_F(TerminalTest, TheLastCountBeforeAPauseShowsDuringThePause) {
  Tmux tmux("pause");
  tmux.start(demo_command("--pause"));
  ASSERT_TRUE(tmux.wait_for_text("Q-Report File Maintenance")) << tmux.pane();
  tmux.keys("Enter");  // on field 0: counts to 2000, then two seconds without a call
  ASSERT_TRUE(tmux.wait_for_text("Detail records read:      2000")) << tmux.pane();
  EXPECT_THAT(tmux.pane(), Not(HasSubstr("    done")));  // still in the pause
  ASSERT_TRUE(tmux.wait_for_text("Detail records read:      done")) << tmux.pane();
  tmux.keys("Down");
  tmux.keys("Down");
  tmux.keys("Enter");
  EXPECT_TRUE(tmux.wait_for_text("demo-finished")) << tmux.pane() << file("stderr");
  EXPECT_EQ(file("rc"), "rc=0\n");
}

}  // namespace
