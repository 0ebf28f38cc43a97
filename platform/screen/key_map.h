// Terminal keys to PC key codes. The terminal backend reads ncurses input (key codes above 0x100
// when ncurses recognised a key, raw bytes otherwise, an escape sequence as ESC and the bytes
// after it) and decodes it here, so that the mapping is one table, testable without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/screen/export.h"

namespace cscape {

struct DecodedKey {
  int32_t code;      // the PC key code; 0 for input that is no key the library knows
  std::size_t used;  // how many inputs it took (at least 1 when input is not empty)
};

// Decodes the first key of `input`: an ncurses key code, an escape sequence (ESC alone is Esc,
// ESC with a letter or digit is Alt with it), or one byte. Empty input gives {0, 0}.
CSCAPE_API DecodedKey decode_terminal_key(std::span<const int> input);

}  // namespace cscape
