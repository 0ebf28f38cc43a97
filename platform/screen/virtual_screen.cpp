/*
 * Draws text, fills and frames into a fixed grid of character cells, and turns the grid back into
 * UTF-8 text or hexadecimal. Drawing goes through put, which drops positions off the screen, so
 * rectangles may hang over an edge; clear writes the array directly. A call that draws raises
 * version_ after its cells are written, even when all of them were clipped.
 */
#include "platform/screen/virtual_screen.h"

#include <algorithm>
#include <cstdio>

namespace cscape {

namespace {

struct BoxChar {
  uint8_t code;
  const char* utf8;
};

constexpr BoxChar kBoxChars[] = {
    {0xB3, "│"}, {0xC4, "─"}, {0xDA, "┌"}, {0xBF, "┐"}, {0xC0, "└"}, {0xD9, "┘"},
    {0xBA, "║"}, {0xCD, "═"}, {0xC9, "╔"}, {0xBB, "╗"}, {0xC8, "╚"}, {0xBC, "╝"},
};

struct FrameChars {
  uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};

constexpr FrameChars kSingle = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
constexpr FrameChars kDouble = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};

bool on_screen(int row, int column) {
  return row >= 0 && row < kRows && column >= 0 && column < kColumns;
}

}  // namespace

std::string_view glyph(uint8_t ch) {
  // Built once and kept for the program's life, so the returned views stay valid; control codes
  // and 0x7F become "?".
  static const std::array<std::string, 128> kAscii = [] {
    std::array<std::string, 128> table;
    for (int c = 0; c < 128; ++c) {
      table[c] = c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : "?";
    }
    return table;
  }();
  if (ch < 0x80) {
    return kAscii[ch];
  }
  for (const BoxChar& box : kBoxChars) {
    if (box.code == ch) {
      return box.utf8;
    }
  }
  return "?";
}

// Both coordinates are checked before the index is formed: unchecked, row 0 column 80 would give
// index 80, which is row 1 column 0.
void VirtualScreen::put(int row, int column, Cell cell) {
  if (on_screen(row, column)) {
    cells_[row * kColumns + column] = cell;
  }
}

void VirtualScreen::clear(uint8_t attr) {
  cells_.fill(Cell{' ', attr});
  ++version_;
}

void VirtualScreen::text(int row, int column, std::string_view text, uint8_t attr,
                         int limit_column) {
  const int limit = std::min(limit_column, kColumns);
  // A negative start column is allowed: put drops the characters left of the screen and the rest
  // land in their places.
  for (std::size_t i = 0; i < text.size() && column + static_cast<int>(i) < limit; ++i) {
    put(row, column + static_cast<int>(i), Cell{static_cast<uint8_t>(text[i]), attr});
  }
  ++version_;
}

void VirtualScreen::fill(const Rect& rect, uint8_t ch, uint8_t attr) {
  for (int r = rect.row; r < rect.row + rect.height; ++r) {
    for (int c = rect.column; c < rect.column + rect.width; ++c) {
      put(r, c, Cell{ch, attr});
    }
  }
  ++version_;
}

void VirtualScreen::frame(const Rect& rect, FrameStyle style, uint8_t attr, std::string_view title,
                          uint8_t title_attr) {
  // Below two rows or columns the corners would coincide; nothing is drawn and version_ stays as
  // it was.
  if (rect.height < 2 || rect.width < 2) {
    return;
  }
  const FrameChars& f = style == FrameStyle::single ? kSingle : kDouble;
  const int top = rect.row;
  const int bottom = rect.row + rect.height - 1;
  const int left = rect.column;
  const int right = rect.column + rect.width - 1;
  for (int c = left + 1; c < right; ++c) {
    put(top, c, Cell{f.horizontal, attr});
    put(bottom, c, Cell{f.horizontal, attr});
  }
  for (int r = top + 1; r < bottom; ++r) {
    put(r, left, Cell{f.vertical, attr});
    put(r, right, Cell{f.vertical, attr});
  }
  put(top, left, Cell{f.top_left, attr});
  put(top, right, Cell{f.top_right, attr});
  put(bottom, left, Cell{f.bottom_left, attr});
  put(bottom, right, Cell{f.bottom_right, attr});
  if (!title.empty() && rect.width > 4) {
    // One blank either side of the title, which keeps at least one frame character per corner.
    const std::size_t room = static_cast<std::size_t>(rect.width - 4);
    std::string shown(1, ' ');
    shown += title.substr(0, room);
    shown += ' ';
    // With width 10 and a 7-character title, room is 6, shown is 8 long with its blanks, and start
    // is left + 1, so both corners survive.
    const int start = left + (rect.width - static_cast<int>(shown.size())) / 2;
    text(top, start, shown, title_attr, right);
  }
  ++version_;
}

SavedRect VirtualScreen::save(const Rect& rect) const {
  SavedRect saved{rect, {}};
  // A negative size converted to size_t would ask for a huge reservation, hence the floor of 0.
  saved.cells.reserve(static_cast<std::size_t>(std::max(0, rect.height * rect.width)));
  for (int r = rect.row; r < rect.row + rect.height; ++r) {
    for (int c = rect.column; c < rect.column + rect.width; ++c) {
      // Cells off the screen are stored as default ones to keep the row-by-row order that restore
      // counts through; put drops them again there.
      saved.cells.push_back(on_screen(r, c) ? at(r, c) : Cell{});
    }
  }
  return saved;
}

void VirtualScreen::restore(const SavedRect& saved) {
  std::size_t i = 0;
  for (int r = saved.rect.row; r < saved.rect.row + saved.rect.height; ++r) {
    for (int c = saved.rect.column; c < saved.rect.column + saved.rect.width; ++c) {
      if (i < saved.cells.size()) {
        put(r, c, saved.cells[i++]);
      }
    }
  }
  ++version_;
}

// `row` must be 0 to 24, since at does not check it. Box-drawing glyphs take three bytes each, so
// the string may outgrow its reservation.
std::string VirtualScreen::row_text(int row) const {
  std::string line;
  line.reserve(kColumns);
  for (int c = 0; c < kColumns; ++c) {
    const Cell& cell = at(row, c);
    line += invisible(cell.attr) ? std::string_view(" ") : glyph(cell.ch);
  }
  return line;
}

std::string VirtualScreen::text_dump() const {
  std::string out;
  for (int r = 0; r < kRows; ++r) {
    out += row_text(r);
    out += '\n';
  }
  return out;
}

std::string VirtualScreen::attribute_dump() const {
  std::string out;
  // Two digits a cell and a newline a row: 25 * 161 = 4025 bytes.
  out.reserve(kRows * (kColumns * 2 + 1));
  char hex[3];
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      std::snprintf(hex, sizeof hex, "%02X", at(r, c).attr);
      out += hex;
    }
    out += '\n';
  }
  return out;
}

}  // namespace cscape
