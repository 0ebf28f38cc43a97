// PC key codes: the 32-bit values the screen library delivers (the BIOS scan code in the high
// byte, the character, if any, in the low byte).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/screen/export.h"

namespace cscape::key {

inline constexpr int32_t enter = 0x1C0D;
inline constexpr int32_t select = 0x4606;  // chooses like Enter
inline constexpr int32_t esc = 0x011B;
inline constexpr int32_t tab = 0x0F09;
inline constexpr int32_t shift_tab = 0x0F00;
inline constexpr int32_t backspace = 0x0E08;
inline constexpr int32_t space = 0x3920;
inline constexpr int32_t up = 0x4800;
inline constexpr int32_t down = 0x5000;
inline constexpr int32_t left = 0x4B00;
inline constexpr int32_t right = 0x4D00;
inline constexpr int32_t home = 0x4700;
inline constexpr int32_t end = 0x4F00;
inline constexpr int32_t page_up = 0x4900;
inline constexpr int32_t page_down = 0x5100;
inline constexpr int32_t insert = 0x5200;
inline constexpr int32_t del = 0x5300;
inline constexpr int32_t f1 = 0x3B00;
inline constexpr int32_t f10 = 0x4400;
inline constexpr int32_t f11 = 0x8500;
inline constexpr int32_t f12 = 0x8600;

// F1 to F10 for n = 1 to 10.
constexpr int32_t function(int n) {
  return (0x3A + n) << 8;
}

// The code of Alt with a letter (either case) or a digit; nullopt for any other character.
CSCAPE_API std::optional<int32_t> alt(char c);

// The code of a printable ASCII character typed alone (its scan code on a US keyboard where
// the library knows it, else the character alone); nullopt outside 0x20 to 0x7E.
CSCAPE_API std::optional<int32_t> character(char c);

// The letter or digit whose Alt code `code` is; nullopt when `code` is no Alt code.
CSCAPE_API std::optional<char> alt_letter(int32_t code);

}  // namespace cscape::key
