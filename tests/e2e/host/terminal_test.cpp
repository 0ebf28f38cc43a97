// The qfix program in a real terminal (tmux): the form shows as the screen holds it, a rebuild's
// counts move, the operator leaves, and the terminal is as it was; a terminal too small for the
// form shows a notice that fits it, and Esc or F10 there leaves.
#include <gmock/gmock.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/host/host_tree.h"
#include "tests/support/tmux.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The rows of a pane or a screen dump, without the blanks at their ends.
std::vector<std::string> trimmed_rows(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream lines(text);
  for (std::string row; std::getline(lines, row);) {
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

class QfixTerminalTest : public HostTreeTest {
 protected:
  void SetUp() override {
    if (run_command("command -v tmux").empty()) {
      GTEST_SKIP() << "tmux is not installed";
    }
    make_tree(3000, 30020, 20);
  }

  // `qfix run` of the tree in a UTF-8 locale (the one in which a terminal shows every frame
  // character); when it ends, its exit status, standard error and the terminal's modes are kept
  // in files and the pane says "qfix-finished".
  std::string run_command_line() const {
    const std::string d = dir.path().string();
    return "LC_ALL=C.UTF-8 " + std::string(qfix_program()) + " run " + quoted(tree()) + " 2>" +
           quoted(d + "/stderr") + "; echo rc=$? >" + quoted(d + "/rc") + "; stty -a >" +
           quoted(d + "/stty") + "; echo qfix-finished; sleep 60";
  }

  void expect_modes_restored() const {
    const std::string modes = read_bytes(dir / "stty");
    EXPECT_THAT(modes, Not(HasSubstr("-icanon")));
    EXPECT_THAT(modes, Not(HasSubstr("-echo ")));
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

// Every character of the form as the screen holds it, which the headless dump shows: the double
// frame of the main screen as ╔═╗, not the single lines of the terminal's line-drawing set.
TEST_F(QfixTerminalTest, TheTerminalShowsTheFormAsTheScreenDumpHasIt) {
  const std::string screen_dump = dir / "screen.txt";
  const ProgramRun headless =
      run_qfix({"run", tree(), "--keys", "Down Down Enter", "--screen", screen_dump});
  ASSERT_EQ(headless.exit_code, 0) << headless.err;
  const std::vector<std::string> expected = trimmed_rows(read_bytes(screen_dump));
  ASSERT_EQ(expected.size(), 25u);
  ASSERT_THAT(expected[2], HasSubstr("╔═══")) << "the dump has no double frame";

  Tmux tmux("qfix-frame");
  tmux.start(run_command_line());
  ASSERT_TRUE(tmux.wait_for_text("F10 opens the menu bar")) << tmux.pane();
  EXPECT_EQ(trimmed_rows(tmux.pane()), expected) << tmux.pane();
  tmux.keys("Down Down Enter");
  ASSERT_TRUE(tmux.wait_for_text("qfix-finished")) << tmux.pane();
  EXPECT_EQ(read_bytes(dir / "rc"), "rc=0\n");
}

// While the form is open, its session holds the tree: a writer of a live file is kept out, so
// that nothing it writes can fall between the session's keeping of the live files and the
// operation the session would undo. Once the operator has left, the writer goes in.
TEST_F(QfixTerminalTest, WhileTheFormIsOpenWritersAreKeptOut) {
  std::string record(112, ' ');
  record.replace(0, 4, std::string("\x40\x42\x0f\x00", 4));  // key 1000000, none of init's
  const std::string raw = dir / "one.raw";
  write_bytes(raw, record);
  const std::vector<std::string> load = {"records", "load", in_tree("DATA/QHEAD.DBF"), raw};

  Tmux tmux("qfix-hold");
  tmux.start(run_command_line());
  ASSERT_TRUE(tmux.wait_for_text("F10 opens the menu bar")) << tmux.pane();
  const ProgramRun kept_out = run_qfix(load);
  EXPECT_NE(kept_out.exit_code, 0) << kept_out.out;
  EXPECT_THAT(kept_out.err, HasSubstr("locked by a maintenance run")) << kept_out.err;
  tmux.keys("Down Down Enter");
  ASSERT_TRUE(tmux.wait_for_text("qfix-finished")) << tmux.pane();
  EXPECT_EQ(read_bytes(dir / "rc"), "rc=0\n");
  EXPECT_EQ(dump("DATA/QHEAD.DBF").size(), 3000u);

  const ProgramRun after = run_qfix(load);
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(dump("DATA/QHEAD.DBF").size(), 3001u);
}

// In a terminal too small for the form, the whole notice shows, wrapped to fit; a key the
// operator types blind does nothing (Enter would rebuild), and Esc or F10 leaves with status 4,
// the terminal put back and nothing run.
TEST_F(QfixTerminalTest, ATooSmallTerminalShowsTheWholeNoticeAndEscOrF10Leaves) {
  struct Case {
    int columns;
    int rows;
    std::vector<std::string> notice;
    const char* leave;
  };
  const Case cases[] = {
      {60,
       20,
       {"This needs a terminal of at least 80x25 (this one is 60x20):",
        "make it larger, or leave with Esc or F10."},
       "Escape"},
      {20,
       5,
       {"Needs 80x25 (this", "one is 20x5): make", "it larger, or leave", "with Esc or F10."},
       "F10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + ", " + c.leave);
    std::filesystem::remove(dir / "rc");
    Tmux tmux("qfix-small");
    tmux.start(run_command_line(), c.columns, c.rows);
    ASSERT_TRUE(tmux.wait_for_text(c.notice.back())) << tmux.pane();
    std::vector<std::string> shown = trimmed_rows(tmux.pane());
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(c.rows)) << tmux.pane();
    std::vector<std::string> expected = c.notice;
    expected.resize(shown.size());  // the rest blank
    EXPECT_EQ(shown, expected) << tmux.pane();

    tmux.keys("Enter");
    tmux.keys(c.leave);
    ASSERT_TRUE(tmux.wait_for_text("qfix-finished")) << tmux.pane();
    EXPECT_EQ(read_bytes(dir / "rc"), "rc=4\n");
    EXPECT_THAT(read_bytes(dir / "stderr"),
                HasSubstr("qfix: left while the terminal was too small for the form"));
    expect_modes_restored();
    EXPECT_FALSE(std::filesystem::exists(in_tree("MODULES/QFIX/FIXLOG.TXT"))) << "an operation ran";
  }
}

}  // namespace
