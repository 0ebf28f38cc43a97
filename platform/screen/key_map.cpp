/*
 * Turns the front of a run of terminal input into one PC key code and the number of inputs it
 * took. Values from KEY_MIN up are looked up among the ncurses codes, ESC leads to the sequence
 * and Alt decoding, and the rest is read as a single byte. No state is kept between calls, so a
 * caller has to drop the used inputs and call again with what remains.
 */
#include "platform/screen/key_map.h"

#include <curses.h>

#include <string_view>

#include "platform/screen/pc_keys.h"

namespace cscape {

namespace {

struct CodeKey {
  int input;
  int32_t code;
};

// ncurses key codes, as keypad mode gives them when the terminal description knows the key.
constexpr CodeKey kCursesKeys[] = {
    {KEY_UP, key::up},
    {KEY_DOWN, key::down},
    {KEY_LEFT, key::left},
    {KEY_RIGHT, key::right},
    {KEY_HOME, key::home},
    {KEY_END, key::end},
    {KEY_PPAGE, key::page_up},
    {KEY_NPAGE, key::page_down},
    {KEY_IC, key::insert},
    {KEY_DC, key::del},
    {KEY_BTAB, key::shift_tab},
    {KEY_ENTER, key::enter},
    {KEY_BACKSPACE, key::backspace},
    {KEY_F(1), key::function(1)},
    {KEY_F(2), key::function(2)},
    {KEY_F(3), key::function(3)},
    {KEY_F(4), key::function(4)},
    {KEY_F(5), key::function(5)},
    {KEY_F(6), key::function(6)},
    {KEY_F(7), key::function(7)},
    {KEY_F(8), key::function(8)},
    {KEY_F(9), key::function(9)},
    {KEY_F(10), key::function(10)},
    {KEY_F(11), key::f11},
    {KEY_F(12), key::f12},
};

struct SequenceKey {
  std::string_view bytes;  // after the ESC
  int32_t code;
};

// Sequences of the common terminals (xterm, VT100/220, the Linux console, screen and tmux)
// that arrive undecoded when the terminal description lacks them or differs from the terminal.
constexpr SequenceKey kSequences[] = {
    {"[A", key::up},
    {"[B", key::down},
    {"[C", key::right},
    {"[D", key::left},
    {"OA", key::up},
    {"OB", key::down},
    {"OC", key::right},
    {"OD", key::left},
    {"[H", key::home},
    {"[F", key::end},
    {"OH", key::home},
    {"OF", key::end},
    {"[1~", key::home},
    {"[4~", key::end},
    {"[7~", key::home},
    {"[8~", key::end},
    {"[2~", key::insert},
    {"[3~", key::del},
    {"[5~", key::page_up},
    {"[6~", key::page_down},
    {"[Z", key::shift_tab},
    {"OM", key::enter},
    {"OP", key::function(1)},
    {"OQ", key::function(2)},
    {"OR", key::function(3)},
    {"OS", key::function(4)},
    {"[[A", key::function(1)},
    {"[[B", key::function(2)},
    {"[[C", key::function(3)},
    {"[[D", key::function(4)},
    {"[[E", key::function(5)},
    {"[11~", key::function(1)},
    {"[12~", key::function(2)},
    {"[13~", key::function(3)},
    {"[14~", key::function(4)},
    {"[15~", key::function(5)},
    {"[17~", key::function(6)},
    {"[18~", key::function(7)},
    {"[19~", key::function(8)},
    {"[20~", key::function(9)},
    {"[21~", key::function(10)},
    {"[23~", key::f11},
    {"[24~", key::f12},
};

constexpr int kEsc = 27;

// `input` still begins with the ESC, which the table leaves out, so byte i is compared with
// input[i + 1].
bool matches(std::span<const int> input, std::string_view bytes) {
  if (input.size() < bytes.size() + 1) {
    return false;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (input[i + 1] != static_cast<unsigned char>(bytes[i])) {
      return false;
    }
  }
  return true;
}

// The longest matching entry wins, whatever the order of the table: ESC [ 1 5 ~ matches "[15~" and
// gives F5 with 5 inputs used, the ESC included.
DecodedKey decode_escape(std::span<const int> input) {
  std::size_t longest = 0;
  int32_t code = 0;
  for (const SequenceKey& sequence : kSequences) {
    if (sequence.bytes.size() > longest && matches(input, sequence.bytes)) {
      longest = sequence.bytes.size();
      code = sequence.code;
    }
  }
  if (longest > 0) {
    return {code, longest + 1};
  }
  if (input.size() >= 2 && (input[1] == '[' || input[1] == 'O')) {
    // A control sequence the table does not know: skipped whole, up to its final byte, so that
    // its parameters are not taken for typed characters.
    std::size_t i = 2;
    // With ESC [ 1 ; 5 A the loop stops at the A, so 6 inputs go and the code is 0. Without a
    // final byte, all the input is used up.
    while (i < input.size() && !(input[i] >= 0x40 && input[i] <= 0x7E)) {
      ++i;
    }
    return {0, i < input.size() ? i + 1 : input.size()};
  }
  // The range is checked before narrowing to char, since an ncurses code such as 0x161 would
  // otherwise turn into 'a'.
  if (input.size() >= 2 && input[1] >= 0 && input[1] < 0x80) {
    if (const auto alt = key::alt(static_cast<char>(input[1]))) {
      return {*alt, 2};
    }
  }
  // Only the ESC is used, so what follows is left for the next call: ESC then KEY_UP gives Esc
  // first, then Up.
  return {key::esc, 1};
}

}  // namespace

DecodedKey decode_terminal_key(std::span<const int> input) {
  if (input.empty()) {
    return {0, 0};
  }
  const int first = input[0];
  if (first == kEsc) {
    return decode_escape(input);
  }
  if (first >= KEY_MIN) {
    for (const CodeKey& entry : kCursesKeys) {
      if (entry.input == first) {
        return {entry.code, 1};
      }
    }
    // A code missing from the table still counts as one input used; with 0 a caller's loop would
    // never get past it.
    return {0, 1};
  }
  switch (first) {
    case '\r':
    case '\n':
      return {key::enter, 1};
    case '\t':
      return {key::tab, 1};
    case 8:
    case 127:
      return {key::backspace, 1};
    default:
      break;
  }
  // Bytes from 0x80 up, such as those of a UTF-8 character, fail this test and are dropped one per
  // call with code 0.
  if (first >= 0 && first < 0x80) {
    if (const auto code = key::character(static_cast<char>(first))) {
      return {*code, 1};
    }
  }
  return {0, 1};
}

}  // namespace cscape
