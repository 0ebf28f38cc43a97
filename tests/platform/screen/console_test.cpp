// The terminal backend on Win32, the Windows console: what it shows in its own screen buffer,
// the key events it takes, a form run on it, the console put back, and no backend without a
// console. Each test runs in a child with a console of its own (console_child.h); keys are put
// into the console's input with WriteConsoleInput, as the console puts them there when they are
// typed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/screen/pc_keys.h"
#include "tests/platform/screen/console_child.h"
#include "tests/platform/screen/screen_fixture.h"

namespace {

namespace key = cscape::key;
using console_child::ActiveBuffer;
using console_child::Console;
using console_child::console_state;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

INPUT_RECORD key_event(bool down, WORD virtual_key, wchar_t character, DWORD state = 0,
                       WORD repeat = 1) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  record.Event.KeyEvent.wRepeatCount = repeat;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}

INPUT_RECORD press(WORD virtual_key, wchar_t character = 0, DWORD state = 0, WORD repeat = 1) {
  return key_event(true, virtual_key, character, state, repeat);
}

// Puts `records` into the console's input, as if typed.
void type(std::initializer_list<INPUT_RECORD> records) {
  const std::vector<INPUT_RECORD> all(records);
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), all.data(),
                                 static_cast<DWORD>(all.size()), &written));
  ASSERT_EQ(written, all.size());
}

using ConsoleBackendTest = screen_test::ScreenTest;

TEST_F(ConsoleBackendTest, DrawsInAScreenBufferOfItsOwnAndPutsTheConsoleBack) {
  if (console_child::role().empty()) {
    return console_child::expect_passes_in_child();
  }
  console_child::mark_console(L"<before the backend>");
  const console_child::ConsoleState before = console_state();
  ASSERT_EQ(before.top_left, L"<before the backend>");
  cscape::use_terminal();
  EXPECT_NE(console_state().top_left, before.top_left);  // another screen buffer shows
  EXPECT_FALSE(ActiveBuffer().cursor_visible());
  DWORD input_mode = 0;
  ASSERT_TRUE(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &input_mode));
  EXPECT_EQ(input_mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
  EXPECT_NE(input_mode & ENABLE_PROCESSED_INPUT, 0u);  // Ctrl-C stays a control event

  cscape::screen().text(2, 5, "Hello console", 0x4E);
  cscape::screen().frame({4, 0, 3, 10}, cscape::FrameStyle::double_line, 0x1F);
  cscape::screen().frame({4, 20, 3, 10}, cscape::FrameStyle::single, 0x9A);
  cscape::screen().text(8, 0, "SECRET", 0x11);
  cscape::present_now();
  {
    const ActiveBuffer shown;
    EXPECT_EQ(shown.screen_text(2, 5, 13), L"Hello console");
    EXPECT_EQ(shown.screen_attribute(2, 5), 0x4E);
    EXPECT_EQ(shown.screen_attribute(2, 17), 0x4E);
    EXPECT_EQ(shown.screen_text(4, 0, 3), L"\u2554\u2550\u2550");
    EXPECT_EQ(shown.screen_text(5, 0, 1), L"\u2551");
    EXPECT_EQ(shown.screen_text(6, 9, 1), L"\u255D");
    EXPECT_EQ(shown.screen_attribute(4, 0), 0x1F);
    EXPECT_EQ(shown.screen_text(4, 20, 2), L"\u250C\u2500");
    EXPECT_EQ(shown.screen_attribute(4, 20), 0x9A);    // bright background: the console's own bit 7
    EXPECT_EQ(shown.screen_text(8, 0, 6), L"      ");  // invisible: blanks in the background
    EXPECT_EQ(shown.screen_attribute(8, 0), 0x11);
    EXPECT_EQ(shown.screen_text(24, 70, 10), L"          ");
    EXPECT_EQ(shown.screen_attribute(24, 79), 0x07);
  }

  cscape::screen().text(2, 5, "Changed", 0x70);  // a later frame shows the change
  cscape::present_now();
  EXPECT_EQ(ActiveBuffer().screen_text(2, 5, 13), L"Changedonsole");
  EXPECT_EQ(ActiveBuffer().screen_attribute(2, 5), 0x70);

  // Held open, so that on Windows the backend's screen buffer outlives the backend and is not
  // shown only because the backend made the first one active again. (Wine makes the first one
  // active when the backend closes its own, held or not: the terminal test sees there that the
  // terminal shows it again.)
  const ActiveBuffer backends;
  cscape::shutdown();
  EXPECT_EQ(console_state(), before);
}

TEST_F(ConsoleBackendTest, TakesTheConsolesKeyEvents) {
  if (console_child::role().empty()) {
    return console_child::expect_passes_in_child();
  }
  cscape::use_terminal();
  type({press(VK_DOWN), key_event(false, VK_DOWN, 0), press(VK_SHIFT, 0, SHIFT_PRESSED),
        press(VK_TAB, L'\t', SHIFT_PRESSED), key_event(false, VK_TAB, L'\t', SHIFT_PRESSED),
        key_event(false, VK_SHIFT, 0), press('A', L'a', 0, 2)});
  INPUT_RECORD focus{};
  focus.EventType = FOCUS_EVENT;
  focus.Event.FocusEvent.bSetFocus = TRUE;
  INPUT_RECORD resize{};
  resize.EventType = WINDOW_BUFFER_SIZE_EVENT;
  resize.Event.WindowBufferSizeEvent.dwSize = COORD{80, 25};
  type({focus, resize, press(VK_MENU, 0, LEFT_ALT_PRESSED), press('X', L'x', LEFT_ALT_PRESSED),
        press(VK_F10), press(VK_RETURN, L'\r')});
  std::vector<int32_t> keys;
  for (int i = 0; i < 7; ++i) {
    keys.push_back(cscape::read_key().value_or(-1));
  }
  EXPECT_THAT(keys, ElementsAre(key::down, key::shift_tab, 0x1E61, 0x1E61, 0x2D00,
                                key::function(10), key::enter));
  EXPECT_FALSE(cscape::key_ready());
  EXPECT_EQ(cscape::poll_key(), 0);

  type({press(VK_ESCAPE, 0x1B)});
  EXPECT_TRUE(cscape::key_ready());
  EXPECT_TRUE(cscape::key_ready());  // looking does not take it
  EXPECT_EQ(cscape::poll_key(), key::esc);
  EXPECT_FALSE(cscape::key_ready());

  type({press(VK_UP)});  // the poll's key, when a blocking read comes first, is the read's
  EXPECT_TRUE(cscape::key_ready());
  EXPECT_EQ(cscape::read_key(), key::up);
  EXPECT_FALSE(cscape::input_ended());
  EXPECT_EQ(cscape::stop_signal(), 0);
  cscape::shutdown();
}

// The form of kFormSet run by its input loop on the console, as the module runs its screens.
using ConsoleFormTest = screen_test::FormTest;

TEST_F(ConsoleFormTest, AFormRunsOnTheConsole) {
  if (console_child::role().empty()) {
    return console_child::expect_passes_in_child();
  }
  cscape::use_terminal();
  std::vector<int32_t> seen;
  std::wstring field_shown;
  WORD field_colour = 0;
  scr_set_key_hook(form, screen_test::test_hook);
  screen_test::hook_body = [&](ScrScreen* screen, int32_t k) -> uint8_t {
    seen.push_back(k);
    if (k != key::function(2)) {
      return 0;
    }
    // Field 1 (inner row 3, column 2) under the cursor, in the second colour.
    const ActiveBuffer shown;
    field_shown = shown.screen_text(5, 3, 3);
    field_colour = shown.screen_attribute(5, 3);
    scr_end(screen, 7);
    return 1;
  };
  type({press(VK_DOWN), press(VK_DOWN), press(VK_UP), press(VK_F2)});
  scr_show(form);
  {
    const ActiveBuffer shown;
    EXPECT_EQ(shown.screen_text(1, 0, 1), L"\u2554");  // bd_prompt
    EXPECT_EQ(shown.screen_attribute(1, 0), 0x1E);     // the third colour
    EXPECT_EQ(shown.screen_text(2, 3, 10), L"Label text");
  }
  EXPECT_EQ(scr_run(form), 7);
  EXPECT_THAT(seen, ElementsAre(key::down, key::down, key::up, key::function(2)));
  EXPECT_EQ(scr_current_field(form), 1);
  EXPECT_EQ(field_shown, L"One");
  EXPECT_EQ(field_colour, 0x70);
  cscape::shutdown();
}

// A field drawn too soon after the last frame shows while the host stays out of the library (as a
// rebuild's copy-back follows its walk): the last count before a pause is never left hidden.
TEST_F(ConsoleFormTest, TheLastFieldDrawnBeforeAPauseShowsDuringThePause) {
  if (console_child::role().empty()) {
    return console_child::expect_passes_in_child();
  }
  cscape::use_terminal();
  std::wstring during_pause;
  scr_set_key_hook(form, screen_test::test_hook);
  screen_test::hook_body = [&](ScrScreen* screen, int32_t) -> uint8_t {
    for (int count = 100; count <= 999; ++count) {  // the later ones come within a frame's time
      scr_set_field_text(screen, std::to_string(count).c_str(), 1);
      scr_draw_field(screen, 1);
    }
    Sleep(300);
    during_pause = ActiveBuffer().screen_text(5, 3, 3);
    scr_end(screen, 7);
    return 1;
  };
  type({press(VK_F2)});
  scr_show(form);
  EXPECT_EQ(scr_run(form), 7);
  EXPECT_EQ(during_pause, L"999");
  cscape::shutdown();
}

TEST_F(ConsoleBackendTest, WithoutAConsoleTheTerminalIsNotChosen) {
  if (console_child::role().empty()) {
    return console_child::expect_passes_in_child(Console::none);
  }
  DWORD mode = 0;
  ASSERT_FALSE(GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode));
  try {
    cscape::use_terminal();
    ADD_FAILURE() << "chosen without a console";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("needs a console"));
  }
  // As if none was chosen: a headless backend without keys.
  EXPECT_EQ(cscape::read_key(), std::nullopt);
  EXPECT_TRUE(cscape::input_ended());
}

// The screen stands in the middle of a larger window; a window smaller than 80x25 shows one plain
// line with the size needed instead.
TEST_F(ConsoleBackendTest, ASmallWindowSaysWhatSizeItNeedsALargeOneCentresTheScreen) {
  if (console_child::role().empty()) {
    return console_child::expect_passes_in_child();
  }
  cscape::use_terminal();
  cscape::screen().text(0, 0, "<top left>", 0x1F);
  cscape::present_now();
  const ActiveBuffer shown;
  EXPECT_EQ(shown.screen_text(0, 0, 10), L"<top left>");
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(shown.handle(), &info));
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  const int height = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (width < 80 || height < 25) {
    const std::string expected = "This needs a terminal of at least 80x25 (this one is " +
                                 std::to_string(width) + "x" + std::to_string(height) + ")";
    EXPECT_EQ(shown.text(info.srWindow.Top, info.srWindow.Left, static_cast<int>(expected.size())),
              std::wstring(expected.begin(), expected.end()));
  } else {
    const COORD origin = shown.screen_origin();
    EXPECT_EQ(origin.X, info.srWindow.Left + (width - 80) / 2);
    EXPECT_EQ(origin.Y, info.srWindow.Top + (height - 25) / 2);
    if (origin.X > 0) {  // nothing of the screen left of it
      EXPECT_EQ(shown.text(origin.Y, origin.X - 1, 1), L" ");
    }
  }
  cscape::shutdown();
}

}  // namespace
