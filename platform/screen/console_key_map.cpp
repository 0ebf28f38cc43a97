#include "platform/screen/console_key_map.h"

#include "platform/screen/pc_keys.h"

namespace cscape {

namespace {

struct VirtualKey {
  WORD virtual_key;
  int32_t code;
};

// Keys known by their virtual-key code alone, whatever the shift keys (the keypad's arrows and
// the others without Num Lock give the same codes).
constexpr VirtualKey kVirtualKeys[] = {
    {VK_UP, key::up},          {VK_DOWN, key::down},        {VK_LEFT, key::left},
    {VK_RIGHT, key::right},    {VK_HOME, key::home},        {VK_END, key::end},
    {VK_PRIOR, key::page_up},  {VK_NEXT, key::page_down},   {VK_INSERT, key::insert},
    {VK_DELETE, key::del},     {VK_RETURN, key::enter},     {VK_ESCAPE, key::esc},
    {VK_BACK, key::backspace}, {VK_F1, key::function(1)},   {VK_F2, key::function(2)},
    {VK_F3, key::function(3)}, {VK_F4, key::function(4)},   {VK_F5, key::function(5)},
    {VK_F6, key::function(6)}, {VK_F7, key::function(7)},   {VK_F8, key::function(8)},
    {VK_F9, key::function(9)}, {VK_F10, key::function(10)}, {VK_F11, key::f11},
    {VK_F12, key::f12},
};

constexpr DWORD kAlt = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
constexpr DWORD kCtrl = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;

// The letter or digit of a virtual-key code ('A' to 'Z' and '0' to '9' are their own codes, on
// every keyboard layout); 0 for any other key.
char letter_or_digit(WORD virtual_key) {
  if ((virtual_key >= 'A' && virtual_key <= 'Z') || (virtual_key >= '0' && virtual_key <= '9')) {
    return static_cast<char>(virtual_key);
  }
  return 0;
}

}  // namespace

int32_t decode_console_key(const KEY_EVENT_RECORD& event) {
  if (!event.bKeyDown) {
    return 0;
  }
  const DWORD state = event.dwControlKeyState;
  if (event.wVirtualKeyCode == VK_TAB) {
    return (state & SHIFT_PRESSED) != 0 ? key::shift_tab : key::tab;
  }
  for (const VirtualKey& entry : kVirtualKeys) {
    if (entry.virtual_key == event.wVirtualKeyCode) {
      return entry.code;
    }
  }
  // Alt with a letter or digit; Alt with Ctrl is AltGr, which types characters.
  if ((state & kAlt) != 0 && (state & kCtrl) == 0) {
    if (const char c = letter_or_digit(event.wVirtualKeyCode); c != 0) {
      return key::alt(c).value_or(0);
    }
    return 0;
  }
  // The character typed, as the terminal backend reads its byte: the control characters of
  // Enter, Tab, Backspace and Esc as those keys (Ctrl-M, Ctrl-I, Ctrl-H, Ctrl-[), other control
  // characters as no key, printable ASCII as itself.
  const wchar_t c = event.uChar.UnicodeChar;
  switch (c) {
    case L'\r':
    case L'\n':
      return key::enter;
    case L'\t':
      return key::tab;
    case 8:
    case 127:
      return key::backspace;
    case 27:
      return key::esc;
    default:
      break;
  }
  if (c >= 0x20 && c < 0x7F) {
    return key::character(static_cast<char>(c)).value_or(0);
  }
  return 0;
}

}  // namespace cscape
