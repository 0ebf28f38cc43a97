// The notice a terminal too small for the screen shows: it fits the terminal it is shown in, down
// to a single cell, and says as much as the room allows.
#include "platform/screen/size_notice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += (text.empty() ? "" : " ") + line;
  }
  return text;
}

TEST(SizeNoticeTest, TheLongestWordingThatFitsWholeWrappedAtWords) {
  struct Case {
    int columns;
    int rows;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {79,
       25,
       {"This needs a terminal of at least 80x25 (this one is 79x25): make it larger, or",
        "leave with Esc or F10."}},
      {60,
       20,
       {"This needs a terminal of at least 80x25 (this one is 60x20):",
        "make it larger, or leave with Esc or F10."}},
      {20,
       5,
       {"Needs 80x25 (this", "one is 20x5): make", "it larger, or leave", "with Esc or F10."}},
      {40, 1, {"Needs 80x25, is 40x1. Esc leaves."}},
      {12, 2, {"Needs 80x25.", "Esc leaves."}},
      {10, 3, {"Needs", "80x25. Esc", "leaves."}},
      {6, 2, {"Needs", "80x25"}},
      {5, 1, {"80x25"}},
      {3, 1, {"80x"}},  // even the shortest is cut: what fits of it
      {1, 1, {"8"}},
      {0, 5, {}},
      {5, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(cscape::size_notice(c.columns, c.rows), ElementsAreArray(c.lines))
        << c.columns << "x" << c.rows;
  }
}

// Every size smaller than the screen: no line wider than the terminal, no more lines than it
// has, nothing but printable ASCII, and the way out named wherever there is room for it.
TEST(SizeNoticeTest, FitsEveryTerminalSmallerThanTheScreen) {
  for (int columns = 1; columns <= 120; ++columns) {
    for (int rows = 1; rows <= (columns < 80 ? 40 : 24); ++rows) {
      const std::vector<std::string> lines = cscape::size_notice(columns, rows);
      const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
      ASSERT_FALSE(lines.empty()) << size;
      ASSERT_LE(lines.size(), static_cast<std::size_t>(rows)) << size;
      for (const std::string& line : lines) {
        ASSERT_FALSE(line.empty()) << size;
        ASSERT_LE(line.size(), static_cast<std::size_t>(columns)) << size;
        for (const char c : line) {
          ASSERT_TRUE(c >= 0x20 && c < 0x7F) << size << ": " << line;
        }
      }
      if (columns >= 5) {
        EXPECT_THAT(joined(lines), HasSubstr("80x25")) << size;
      }
      if (columns >= 10 && rows >= 3) {
        EXPECT_THAT(joined(lines), HasSubstr("Esc")) << size;
      }
    }
  }
}

}  // namespace
