// The qfix program in a real terminal (tmux): the form shows, a rebuild's counts move, the
// operator leaves, and the terminal is as it was.
#include <gmock/gmock.h>

#include <sstream>
#include <string>
#include <vector>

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

// A terminal smaller than the screen shows one line saying so until it is made large enough; a
// larger one shows the screen in its middle.
TEST_F(QfixTerminalTest, ASmallTerminalSaysWhatSizeItNeedsALargeOneCentresTheScreen) {
  Tmux tmux("qfix-size");
  tmux.start(
      std::string(qfix_program()) + " run " + quoted(tree()) + "; echo qfix-finished; sleep 60", 60,
      20);
  ASSERT_TRUE(tmux.wait_for_text("This needs a terminal of at least 80x25 (this one is 60x20)"))
      << tmux.pane();
  EXPECT_THAT(tmux.pane(), Not(HasSubstr("Q-Report File Maintenance")));
  tmux.resize(100, 31);
  ASSERT_TRUE(tmux.wait_for_text("Q-Report File Maintenance")) << tmux.pane();
  const std::string pane = tmux.pane();
  EXPECT_THAT(pane, Not(HasSubstr("This needs a terminal")));
  // Three rows and ten columns before the screen: its menu bar on row 3, from column 10.
  std::vector<std::string> rows;
  std::istringstream lines(pane);
  for (std::string row; std::getline(lines, row);) {
    rows.push_back(row);
  }
  ASSERT_GT(rows.size(), 3u) << pane;
  EXPECT_EQ(rows[3].find("Help"), 10u + 2u) << pane;  // " Help " starts one column in
  tmux.resize(80, 25);
  ASSERT_TRUE(tmux.wait_for([](const std::string& now) { return now.find("  Help") == 0; }))
      << tmux.pane();
  tmux.keys("Down Down Enter");
  EXPECT_TRUE(tmux.wait_for_text("qfix-finished")) << tmux.pane();
}

}  // namespace
