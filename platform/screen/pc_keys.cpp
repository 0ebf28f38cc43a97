#include "platform/screen/pc_keys.h"

#include <array>

namespace cscape::key {

namespace {

// Scan codes of the letters a to z on a US keyboard.
constexpr std::array<uint8_t, 26> kLetterScan = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// ASCII letters and digits only, whatever the locale: the terminal backend runs in the
// operator's, where <cctype> may call a byte above 0x7F a letter.
constexpr bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Digits 1 to 9 have the scan codes 2 to 10, 0 has 11; with Alt they give 0x78 to 0x81.
constexpr uint8_t digit_scan(char c) {
  return c == '0' ? 0x0B : static_cast<uint8_t>(c - '0' + 1);
}

}  // namespace

std::optional<int32_t> alt(char c) {
  if (is_letter(c)) {
    return kLetterScan[lower(c) - 'a'] << 8;
  }
  if (is_digit(c)) {
    return (digit_scan(c) + 0x76) << 8;
  }
  return std::nullopt;
}

std::optional<int32_t> character(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u > 0x7E) {
    return std::nullopt;
  }
  if (is_letter(c)) {
    return kLetterScan[lower(c) - 'a'] << 8 | u;
  }
  if (is_digit(c)) {
    return digit_scan(c) << 8 | u;
  }
  if (c == ' ') {
    return space;
  }
  return u;
}

std::optional<char> alt_letter(int32_t code) {
  if ((code & 0xFF) != 0) {
    return std::nullopt;
  }
  const int scan = code >> 8;
  for (std::size_t i = 0; i < kLetterScan.size(); ++i) {
    if (kLetterScan[i] == scan) {
      return static_cast<char>('A' + i);
    }
  }
  if (scan >= 0x78 && scan <= 0x81) {
    return scan == 0x81 ? '0' : static_cast<char>('1' + (scan - 0x78));
  }
  return std::nullopt;
}

}  // namespace cscape::key
