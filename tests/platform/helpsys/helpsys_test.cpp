// Help: a context shown until Esc, scrolling, and the one-line window when there is no help.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "host/helpsys.h"
#include "platform/screen/cscape_api.h"
#include "platform/screen/pc_keys.h"
#include "tests/platform/support/platform_test.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kHelp = R"(
[12]
title = "Twelve"
text = """
First line of twelve.
Second line of twelve."""

[3000]
title = "Main help"
text = "Only one line."
)";

class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dump = dir.path() / "screen.txt";
    cscape::screen().clear();
    cscape::screen().text(12, 0, std::string(80, '#'), 0x07);  // something to cover
    before.assign(cscape::screen().cells().begin(), cscape::screen().cells().end());
  }
  void TearDown() override { cscape::shutdown(); }

  // Shows `context` of the set at HELPDIR\HELP with the operator typing `script` and a key
  // after it, which must still be there afterwards.
  void show(std::string_view script, uint16_t context) {
    const std::vector<cscape::Cell> screen(cscape::screen().cells().begin(),
                                           cscape::screen().cells().end());
    cscape::use_headless(std::string(script) + " F12", dump, true);
    // use_headless starts on a blank screen: the cells to cover are put back.
    std::size_t i = 0;
    for (int r = 0; r < cscape::kRows; ++r) {
      for (int c = 0; c < cscape::kColumns; ++c, ++i) {
        cscape::screen().text(r, c, std::string(1, static_cast<char>(screen[i].ch)),
                              screen[i].attr);
      }
    }
    helpsys_go((dir.path().string() + "\\HELPDIR\\HELP").c_str(), context);
    // The dump of the last read in help, before the read below writes it again. The old copy
    // is removed first: with overwrite_existing, mingw-w64's libstdc++ takes two files of one
    // drive for the same file (it compares inode numbers, which are 0 on Windows).
    std::filesystem::remove(seen);
    std::filesystem::copy_file(dump, seen);
    EXPECT_EQ(cscape::read_key(), cscape::key::f12) << "help took a key after it closed";
  }

  bool screen_as_before() const {
    return std::equal(before.begin(), before.end(), cscape::screen().cells().begin());
  }

  platform_test::TempDir dir;
  platform_test::Diagnostics diagnostics;
  std::filesystem::path dump;
  std::filesystem::path seen = dir.path() / "seen.txt";  // the screen as help last showed it
  std::vector<cscape::Cell> before;
};

TEST_F(HelpTest, ShowsTheContextUntilEscAndPutsTheScreenBack) {
  dir.write("HELPDIR/HELP", kHelp);
  show("Down x Esc", 12);  // other keys leave it open
  EXPECT_TRUE(platform_test::dump_shows(seen, " Twelve "));
  EXPECT_TRUE(platform_test::dump_shows(seen, "First line of twelve."));
  EXPECT_TRUE(platform_test::dump_shows(seen, "Second line of twelve."));
  EXPECT_FALSE(platform_test::dump_shows(seen, "Only one line."));
  EXPECT_TRUE(screen_as_before());
  EXPECT_TRUE(diagnostics.lines().empty());
}

TEST_F(HelpTest, LongTextScrollsWithUpAndDown) {
  std::string text = "[7]\ntitle = \"Long\"\ntext = \"\"\"\n";
  for (int line = 1; line <= 40; ++line) {
    text += "Line number ";
    text += std::to_string(line);
    text += ".\n";
  }
  dir.write("HELPDIR/HELP", text + "\"\"\"\n");
  show("Down Down Down Up Esc", 7);
  EXPECT_FALSE(platform_test::dump_shows(seen, "Line number 2."));
  EXPECT_TRUE(platform_test::dump_shows(seen, "Line number 3."));
  EXPECT_TRUE(platform_test::dump_shows(seen, "Line number 21."));
  EXPECT_FALSE(platform_test::dump_shows(seen, "Line number 22."));
  EXPECT_TRUE(platform_test::dump_shows(seen, "Up/Down scroll"));

  show("End Down Esc", 7);  // scrolling stops at the last line
  EXPECT_TRUE(platform_test::dump_shows(seen, "Line number 40."));
  EXPECT_TRUE(platform_test::dump_shows(seen, "Line number 22."));
  EXPECT_FALSE(platform_test::dump_shows(seen, "Line number 21."));
  EXPECT_TRUE(screen_as_before());
}

TEST_F(HelpTest, LongLinesAreWrappedBetweenWords) {
  std::string words;
  for (int i = 0; i < 30; ++i) {
    words += "word" + std::to_string(i) + " ";
  }
  dir.write("HELPDIR/HELP", "[1]\ntext = \"" + words + "\"\n");
  show("Esc", 1);
  EXPECT_TRUE(platform_test::dump_shows(seen, "word0 word1"));
  EXPECT_TRUE(platform_test::dump_shows(seen, "word29"));
  for (const std::string& row : platform_test::dump_rows(seen)) {
    EXPECT_EQ(row.find("wor "), std::string::npos) << row;  // no word cut in two
  }
}

struct Missing {
  const char* what;
  const char* content;  // null: no file
  uint16_t context;
  const char* shown;
  const char* diagnostic;  // null: none
};

class MissingHelpTest : public HelpTest, public ::testing::WithParamInterface<Missing> {};

TEST_P(MissingHelpTest, ShowsAOneLineWindowThatAnyKeyCloses) {
  const Missing& m = GetParam();
  if (m.content != nullptr) {
    dir.write("HELPDIR/HELP", m.content);
  }
  show("x", m.context);
  EXPECT_TRUE(platform_test::dump_shows(seen, m.shown)) << m.what;
  int rows_used = 0;
  for (int r = 0; r < cscape::kRows; ++r) {
    rows_used += platform_test::dump_rows(seen)[r] != cscape::screen().row_text(r) ? 1 : 0;
  }
  EXPECT_EQ(rows_used, 3) << m.what << ": a frame around one line";
  EXPECT_TRUE(screen_as_before()) << m.what;
  if (m.diagnostic != nullptr) {
    ASSERT_EQ(diagnostics.lines().size(), 1u) << m.what;
    EXPECT_THAT(diagnostics.lines()[0],
                StartsWith(dir.path().string() + "\\HELPDIR\\HELP" + m.diagnostic))
        << m.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MissingHelpTest,
    ::testing::Values(
        Missing{"no file", nullptr, 3000, "No help: ", ": can't open"},
        Missing{"no such context", kHelp, 42, "No help for context 42 in ", nullptr},
        Missing{"damaged file", "[3000]\ntitle = \"x\"\ntext = \n", 3000, "cannot be read", ":3: "},
        Missing{"a context that is no number", "[help]\ntext = \"x\"\n", 3000, "cannot be read",
                ":1: "},
        Missing{"a context without text", "[5]\ntitle = \"x\"\n", 5, "cannot be read", ":1: "}));

TEST_F(HelpTest, ShippedHelpExplainsTheModule) {
  const std::string help = (platform_test::shipped_tree() / "MODULES/QFIX/HELP").string();
  cscape::use_headless("Esc", dump, true);
  helpsys_go(help.c_str(), 3000);
  EXPECT_TRUE(platform_test::dump_shows(dump, "Q-Report File Maintenance"));
  EXPECT_TRUE(platform_test::dump_shows(dump, "Rebuild files"));
  EXPECT_TRUE(platform_test::dump_shows(dump, "Empty files"));
  cscape::use_headless("End Esc", dump, true);
  helpsys_go(help.c_str(), 3000);
  EXPECT_TRUE(platform_test::dump_shows(dump, "FIXLOG.TXT"));
  EXPECT_TRUE(platform_test::dump_shows(dump, "Esc closes this help."));
  EXPECT_TRUE(diagnostics.lines().empty());
}

}  // namespace
