// The qfix program in a real terminal (tmux): the form shows, a rebuild's counts move, the
// operator leaves, and the terminal is as it was.
#include <gmock/gmock.h>

#include "tests/e2e/host/host_tree.h"
#include "tests/support/tmux.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class QfixTerminalTest : public HostTreeTest {
 protected:
  void SetUp() override {
    if (run_command("command -v tmux").empty()) {
      GTEST_SKIP() << "tmux is not installed";
    }
    make_tree(3000, 30000, 20);
  }
};

TEST_F(QfixTerminalTest, RebuildInTheTerminalThenLeave) {
  Tmux tmux("qfix-run");
  const std::string d = dir.path().string();
  tmux.start(std::string(qfix_program()) + " run " + quoted(tree()) + "; echo rc=$? >" +
             quoted(d + "/rc") + "; stty -a >" + quoted(d + "/stty") +
             "; echo qfix-finished; sleep 60");
  ASSERT_TRUE(tmux.wait_for_text("Q-Report File Maintenance")) << tmux.pane();
  EXPECT_THAT(tmux.pane(), HasSubstr("Help  Leave  Exit"));
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.wait_for_text(count_line("Detail", 30000))) << tmux.pane();
  EXPECT_THAT(tmux.pane(), HasSubstr(count_line("Header", 3000)));
  tmux.keys("Enter");  // the cursor is back on the leave field
  ASSERT_TRUE(tmux.wait_for_text("qfix-finished")) << tmux.pane();
  EXPECT_THAT(tmux.pane(), Not(HasSubstr("Q-Report File Maintenance")));
  EXPECT_EQ(read_bytes(dir / "rc"), "rc=0\n");
  const std::string modes = read_bytes(dir / "stty");
  EXPECT_THAT(modes, Not(HasSubstr("-icanon")));
  EXPECT_THAT(modes, Not(HasSubstr("-echo ")));
  EXPECT_EQ(dump("DATA/QREP.DBF").size(), 30000u);
}

}  // namespace
