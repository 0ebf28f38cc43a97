// The virtual screen: an 80x25 text-mode buffer of characters and attribute bytes. Everything
// the libraries show is drawn here first; a backend then shows it (or writes it to a file).
//
// Attributes are text-mode bytes: high nibble background, low nibble foreground. A cell whose
// foreground equals its background (0x11, 0x00, ...) is invisible: it keeps its character,
// but the operator sees a blank of the background colour.
// Characters are 8-bit, code page 437: the frame characters are its box-drawing bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/export.h"

namespace cscape {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// A rectangle of cells; may reach past the screen, drawing is clipped.
struct Rect {
  int row = 0;
  int column = 0;
  int height = 0;
  int width = 0;
};

enum class FrameStyle { single, double_line };

// The cells of a rectangle, taken for a later restore.
struct SavedRect {
  Rect rect;
  std::vector<Cell> cells;
};

// True when a cell of this attribute shows nothing but its background.
constexpr bool invisible(uint8_t attr) {
  return (attr & 0x0F) == (attr >> 4);
}

// The UTF-8 form of a character as the operator sees it: ASCII as is, the box-drawing bytes as
// their Unicode characters, every other byte as '?'.
CSCAPE_API std::string_view glyph(uint8_t ch);

class CSCAPE_API VirtualScreen {
 public:
  VirtualScreen() { clear(); }

  const Cell& at(int row, int column) const { return cells_[row * kColumns + column]; }
  std::span<const Cell, kRows * kColumns> cells() const { return cells_; }

  // Counts every change: a backend that has shown version N need not look again until it grows.
  uint64_t version() const { return version_; }

  // Every cell blank in `attr`.
  void clear(uint8_t attr = 0x07);

  // Writes `text` from (row, column) in `attr`, clipped at the screen's edge and, when
  // `limit_column` is given, before that column.
  void text(int row, int column, std::string_view text, uint8_t attr, int limit_column = kColumns);

  // Fills the rectangle with `ch` in `attr`.
  void fill(const Rect& rect, uint8_t ch, uint8_t attr);

  // Draws a frame on the rectangle's edge in `attr`, with `title` centred on its top edge in
  // `title_attr` (cut to fit); the inside is left alone.
  void frame(const Rect& rect, FrameStyle style, uint8_t attr, std::string_view title = {},
             uint8_t title_attr = 0);

  SavedRect save(const Rect& rect) const;
  // Puts saved cells back where they were taken.
  void restore(const SavedRect& saved);

  // The row as the operator sees it: 80 glyphs, invisible cells as spaces.
  std::string row_text(int row) const;
  // The whole screen as 25 lines of row_text, each ended by '\n'.
  std::string text_dump() const;
  // The attributes as 25 lines of 80 two-digit hexadecimal bytes, each ended by '\n'.
  std::string attribute_dump() const;

 private:
  void put(int row, int column, Cell cell);

  std::array<Cell, kRows * kColumns> cells_;
  uint64_t version_ = 0;
};

}  // namespace cscape
