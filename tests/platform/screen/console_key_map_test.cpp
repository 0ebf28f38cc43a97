// Windows console key events to PC key codes: the codes the terminal backend gives on Linux for
// the same keys, from the events as Windows makes them and as Wine makes them from what a Unix
// terminal sends.
#include <gtest/gtest.h>

#include "platform/screen/console_key_map.h"

namespace {

// Feeds hand-built key events, one at a time, to cscape::decode_console_key and compares the
// result with a table. Each Case joins an event, built by key_down or release, with the code it
// must give, and the parameterised test runs once for each row. A code holds the PC scan code in
// its high byte and the character in its low byte: 'a' is 0x1E61, scan code 0x1E with 0x61. A code
// of 0 means that the event gives no key.
struct Case {
  // Printed when the row fails, because the name of a parameterised test carries only the row's
  // index.
  const char* what;
  KEY_EVENT_RECORD event;
  int32_t code;
};

// The event's wVirtualScanCode stays 0, so the scan codes expected in the table have to come from
// the virtual key, the character and the control state. A character of 0 stands for a key that
// types nothing, such as a cursor key.
KEY_EVENT_RECORD key_down(WORD virtual_key, wchar_t character, DWORD state = 0) {
  KEY_EVENT_RECORD event{};
  event.bKeyDown = TRUE;
  event.wRepeatCount = 1;
  event.wVirtualKeyCode = virtual_key;
  event.uChar.UnicodeChar = character;
  event.dwControlKeyState = state;
  return event;
}

// Differs from key_down only in bKeyDown, so a row shows the effect of that flag alone: 'a'
// pressed gives 0x1E61, released 0.
KEY_EVENT_RECORD release(WORD virtual_key, wchar_t character, DWORD state = 0) {
  KEY_EVENT_RECORD event = key_down(virtual_key, character, state);
  event.bKeyDown = FALSE;
  return event;
}

class ConsoleKeys : public ::testing::TestWithParam<Case> {};

TEST_P(ConsoleKeys, DecodeToPcCodes) {
  const Case& c = GetParam();
  const int32_t code = cscape::decode_console_key(c.event);
  // std::hex shows the code in the form the table uses; EXPECT_EQ prints its own values in
  // decimal.
  EXPECT_EQ(code, c.code) << c.what << std::hex << " gave 0x" << code;
}

// Several rows pin down one rule together. Enter gives 0x1C0D whether its character is CR or LF,
// and cursor keys ignore ENHANCED_KEY and Shift. Alt clears the character: Shift-X is 0x2D58,
// Alt-x 0x2D00. Alt with a digit has codes of its own: 1 is 0x0231, Alt-1 0x7800. Right Alt with
// left Ctrl is AltGr and keeps its character, so '@' is 0x0040, with no scan code, as minus is
// 0x002D. Keypad 5 gives 0x0635, the code of the 5 in the digit row. F11 does not follow on from
// F10: 0x4400, then 0x8500.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleKeys,
    ::testing::Values(
        // Enter and Esc in every form
        Case{"Enter", key_down(VK_RETURN, L'\r'), 0x1C0D},
        Case{"keypad Enter", key_down(VK_RETURN, L'\r', ENHANCED_KEY), 0x1C0D},
        Case{"Ctrl-Enter (Wine's LF)", key_down(VK_RETURN, L'\n', LEFT_CTRL_PRESSED), 0x1C0D},
        Case{"Ctrl-M", key_down('M', L'\r', LEFT_CTRL_PRESSED), 0x1C0D},
        Case{"Esc (Windows)", key_down(VK_ESCAPE, 0x1B), 0x011B},
        Case{"Esc (Wine: no character)", key_down(VK_ESCAPE, 0), 0x011B},
        Case{"Esc Esc (Wine: Alt with Esc)", key_down(VK_ESCAPE, 0x1B, LEFT_ALT_PRESSED), 0x011B},
        Case{"Ctrl-[", key_down(VK_OEM_4, 0x1B, LEFT_CTRL_PRESSED), 0x011B},
        // cursor and editing keys, on the keypad too
        Case{"Up", key_down(VK_UP, 0, ENHANCED_KEY), 0x4800},
        Case{"keypad Up without Num Lock", key_down(VK_UP, 0), 0x4800},
        Case{"Down", key_down(VK_DOWN, 0, ENHANCED_KEY), 0x5000},
        Case{"Left", key_down(VK_LEFT, 0, ENHANCED_KEY), 0x4B00},
        Case{"Right", key_down(VK_RIGHT, 0, ENHANCED_KEY), 0x4D00},
        Case{"Shift-Down", key_down(VK_DOWN, 0, ENHANCED_KEY | SHIFT_PRESSED), 0x5000},
        Case{"Home", key_down(VK_HOME, 0, ENHANCED_KEY), 0x4700},
        Case{"End", key_down(VK_END, 0, ENHANCED_KEY), 0x4F00},
        Case{"PgUp", key_down(VK_PRIOR, 0, ENHANCED_KEY), 0x4900},
        Case{"PgDn", key_down(VK_NEXT, 0, ENHANCED_KEY), 0x5100},
        Case{"Ins", key_down(VK_INSERT, 0, ENHANCED_KEY), 0x5200},
        Case{"Del", key_down(VK_DELETE, 0, ENHANCED_KEY), 0x5300},
        Case{"Tab", key_down(VK_TAB, L'\t'), 0x0F09},
        Case{"Shift-Tab", key_down(VK_TAB, L'\t', SHIFT_PRESSED), 0x0F00},
        Case{"Ctrl-I", key_down('I', L'\t', LEFT_CTRL_PRESSED), 0x0F09},
        Case{"Backspace", key_down(VK_BACK, 8), 0x0E08},
        Case{"Ctrl-H (a terminal's BS byte under Wine)", key_down('H', 8, LEFT_CTRL_PRESSED),
             0x0E08},
        // function keys
        Case{"F1", key_down(VK_F1, 0), 0x3B00}, Case{"F5", key_down(VK_F5, 0), 0x3F00},
        Case{"F10", key_down(VK_F10, 0), 0x4400}, Case{"F11", key_down(VK_F11, 0), 0x8500},
        Case{"F12", key_down(VK_F12, 0), 0x8600},
        // Alt with letters and digits; AltGr types characters
        Case{"Alt-x", key_down('X', L'x', LEFT_ALT_PRESSED), 0x2D00},
        Case{"Alt-Shift-X (Wine)", key_down('X', L'X', LEFT_ALT_PRESSED | SHIFT_PRESSED), 0x2D00},
        Case{"right Alt-h", key_down('H', L'h', RIGHT_ALT_PRESSED), 0x2300},
        Case{"Alt-l", key_down('L', L'l', LEFT_ALT_PRESSED), 0x2600},
        Case{"Alt-1", key_down('1', L'1', LEFT_ALT_PRESSED), 0x7800},
        Case{"Alt-0", key_down('0', L'0', LEFT_ALT_PRESSED), 0x8100},
        Case{"Alt-[ (Wine's ESC [ of a sequence it does not know)",
             key_down(VK_OEM_4, L'[', LEFT_ALT_PRESSED), 0},
        Case{"AltGr-Q, '@' on a German keyboard",
             key_down('Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), 0x0040},
        // characters
        Case{"a", key_down('A', L'a'), 0x1E61},
        Case{"X", key_down('X', L'X', SHIFT_PRESSED), 0x2D58},
        Case{"1", key_down('1', L'1'), 0x0231}, Case{"space", key_down(VK_SPACE, L' '), 0x3920},
        Case{"minus", key_down(VK_OEM_MINUS, L'-'), 0x002D},
        Case{"keypad 5 with Num Lock", key_down(VK_NUMPAD5, L'5', NUMLOCK_ON), 0x0635},
        // no key
        Case{"Ctrl-A", key_down('A', 1, LEFT_CTRL_PRESSED), 0},
        Case{"a released", release('A', L'a'), 0},
        Case{"Enter released", release(VK_RETURN, L'\r'), 0},
        Case{"Shift alone", key_down(VK_SHIFT, 0, SHIFT_PRESSED), 0},
        Case{"Alt alone (Wine, before a key with Alt)", key_down(VK_MENU, 0, LEFT_ALT_PRESSED), 0},
        Case{"Ctrl alone", key_down(VK_CONTROL, 0, LEFT_CTRL_PRESSED), 0},
        Case{"a character outside ASCII", key_down(VK_OEM_1, 0xE9), 0},
        Case{"Home from ESC [1~ under Wine: no key code, no character", key_down(0, 0), 0}));

}  // namespace
