// Terminal input (ncurses key codes and raw escape sequences) to PC key codes.
#include <curses.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/screen/key_map.h"
#include "platform/screen/pc_keys.h"

namespace {

using cscape::DecodedKey;

// Checks how raw terminal input becomes a PC key code and how many input elements the decoder
// takes for it. A table feeds decode_terminal_key with ncurses codes, single bytes and escape
// sequences, and one parameterized test compares both results for each row. Two plain tests cover
// what the table does not: empty input, and Alt codes converted from a character and back.
struct Case {
  const char* what;
  std::vector<int> input;
  int32_t code;
  std::size_t used;
};

// Gives one int per byte, the form the decoder takes. The cast to unsigned char keeps a byte above
// 0x7F from turning negative, and the loop stops at the first zero byte, so a sequence written
// this way cannot contain one.
std::vector<int> bytes(const char* text) {
  std::vector<int> out;
  for (const char* p = text; *p != '\0'; ++p) {
    out.push_back(static_cast<unsigned char>(*p));
  }
  return out;
}

class TerminalKeys : public ::testing::TestWithParam<Case> {};

TEST_P(TerminalKeys, DecodeToPcCodes) {
  const Case& c = GetParam();
  const DecodedKey decoded = cscape::decode_terminal_key(c.input);
  EXPECT_EQ(decoded.code, c.code) << c.what << std::hex << " gave 0x" << decoded.code;
  EXPECT_EQ(decoded.used, c.used) << c.what;
}

// The last number is what the decoder consumed; the rest is left for the next key. "\x1b[Ax" has
// four elements and uses 3, leaving x. The unknown sequence gives code 0 but still uses 7, Esc [ 9
// 9 ; 5 u, leaving q.
INSTANTIATE_TEST_SUITE_P(
    Table, TerminalKeys,
    ::testing::Values(
        // ncurses key codes
        Case{"KEY_UP", {KEY_UP}, 0x4800, 1}, Case{"KEY_DOWN", {KEY_DOWN}, 0x5000, 1},
        Case{"KEY_LEFT", {KEY_LEFT}, 0x4B00, 1}, Case{"KEY_RIGHT", {KEY_RIGHT}, 0x4D00, 1},
        Case{"KEY_BTAB", {KEY_BTAB}, 0x0F00, 1}, Case{"KEY_ENTER", {KEY_ENTER}, 0x1C0D, 1},
        Case{"KEY_F(1)", {KEY_F(1)}, 0x3B00, 1}, Case{"KEY_F(5)", {KEY_F(5)}, 0x3F00, 1},
        Case{"KEY_F(10)", {KEY_F(10)}, 0x4400, 1}, Case{"KEY_HOME", {KEY_HOME}, 0x4700, 1},
        Case{"KEY_NPAGE", {KEY_NPAGE}, 0x5100, 1}, Case{"KEY_DC", {KEY_DC}, 0x5300, 1},
        Case{"unknown ncurses key", {KEY_MOUSE}, 0, 1},
        // single bytes
        Case{"CR", {'\r'}, 0x1C0D, 1}, Case{"LF", {'\n'}, 0x1C0D, 1},
        Case{"Tab", {'\t'}, 0x0F09, 1}, Case{"DEL as backspace", {127}, 0x0E08, 1},
        Case{"a", {'a'}, 0x1E61, 1}, Case{"X", {'X'}, 0x2D58, 1}, Case{"1", {'1'}, 0x0231, 1},
        Case{"space", {' '}, 0x3920, 1}, Case{"control byte", {1}, 0, 1},
        // Esc alone and Alt
        Case{"Esc alone", {27}, 0x011B, 1}, Case{"Esc then Esc", {27, 27}, 0x011B, 1},
        Case{"Alt-x", {27, 'x'}, 0x2D00, 2}, Case{"Alt-X", {27, 'X'}, 0x2D00, 2},
        Case{"Alt-h", {27, 'h'}, 0x2300, 2}, Case{"Alt-l", {27, 'l'}, 0x2600, 2},
        Case{"Alt-1", {27, '1'}, 0x7800, 2}, Case{"Alt-0", {27, '0'}, 0x8100, 2},
        // escape sequences ncurses left undecoded
        Case{"CSI A", bytes("\x1b[A"), 0x4800, 3}, Case{"SS3 B", bytes("\x1bOB"), 0x5000, 3},
        Case{"CSI C", bytes("\x1b[C"), 0x4D00, 3}, Case{"CSI D", bytes("\x1b[D"), 0x4B00, 3},
        Case{"CSI Z", bytes("\x1b[Z"), 0x0F00, 3}, Case{"SS3 P", bytes("\x1bOP"), 0x3B00, 3},
        Case{"CSI 15~", bytes("\x1b[15~"), 0x3F00, 5},
        Case{"CSI 21~", bytes("\x1b[21~"), 0x4400, 5},
        Case{"linux F1", bytes("\x1b[[A"), 0x3B00, 4},
        Case{"SS3 M keypad Enter", bytes("\x1bOM"), 0x1C0D, 3},
        Case{"sequence then a key", bytes("\x1b[Ax"), 0x4800, 3},
        Case{"unknown sequence skipped whole", bytes("\x1b[99;5uq"), 0, 7}));

// A used count of 0 tells this apart from an unknown key, which also has code 0 but uses at least
// one element.
TEST(TerminalKeysEmpty, NoInputIsNoKey) {
  const cscape::DecodedKey decoded = cscape::decode_terminal_key({});
  EXPECT_EQ(decoded.code, 0);
  EXPECT_EQ(decoded.used, 0u);
}

TEST(AltLetters, RoundTripEveryLetterAndDigit) {
  for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")) {
    const auto code = cscape::key::alt(c);
    ASSERT_TRUE(code.has_value()) << c;
    EXPECT_EQ(cscape::key::alt_letter(*code), c);
  }
  EXPECT_FALSE(cscape::key::alt('-'));
  EXPECT_FALSE(cscape::key::alt_letter(0x1C0D));
  EXPECT_FALSE(cscape::key::alt_letter(0x3B00));  // F1 is no Alt code
}

}  // namespace
