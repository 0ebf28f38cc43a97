/*
 * Chooses the notice by trial: size_notice() goes through its wordings, wrapped() lays each out at
 * the terminal's width, and the first that breaks no word and fits the height is returned. If none
 * does, the layout of the last one is cut.
 */
#include "platform/screen/size_notice.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "platform/screen/virtual_screen.h"

namespace cscape {

namespace {

// `text` word-wrapped at `width` columns; a word longer than a line is broken inside, and
// `broken` is then set.
std::vector<std::string> wrapped(std::string_view text, std::size_t width, bool& broken) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t space = text.find(' ', at);
    std::string_view word =
        text.substr(at, space == std::string_view::npos ? text.size() - at : space - at);
    at = space == std::string_view::npos ? text.size() : space + 1;
    // The 1 counts the joining space: at width 10, "80x25." and "Esc" fill a line exactly.
    if (!line.empty() && line.size() + 1 + word.size() <= width) {
      line += ' ';
      line += word;
      continue;
    }
    if (!line.empty()) {
      lines.push_back(std::move(line));
      line.clear();
    }
    // Leaves a rest of 1 to `width` characters, which following words may still join.
    while (word.size() > width) {
      broken = true;
      lines.emplace_back(word.substr(0, width));
      word.remove_prefix(width);
    }
    line = word;
  }
  if (!line.empty()) {
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

std::vector<std::string> size_notice(int columns, int rows) {
  // A width of 0 would keep wrapped() breaking a word forever, and a negative size would become
  // huge in the casts below.
  if (columns < 1 || rows < 1) {
    return {};
  }
  const std::string needed = std::to_string(kColumns) + "x" + std::to_string(kRows);
  const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
  // Longest first; each says as much as the room allows, the way out as long as it can.
  const std::string wordings[] = {
      "This needs a terminal of at least " + needed + " (this one is " + size +
          "): make it larger, or leave with Esc or F10.",
      "Needs " + needed + " (this one is " + size + "): make it larger, or leave with Esc or F10.",
      "Needs " + needed + ", is " + size + ". Esc leaves.",
      "Needs " + needed + ". Esc leaves.",
      "Needs " + needed,
      needed,
  };
  const auto width = static_cast<std::size_t>(columns);
  const auto height = static_cast<std::size_t>(rows);
  std::vector<std::string> lines;
  for (const std::string& wording : wordings) {
    bool broken = false;
    lines = wrapped(wording, width, broken);
    // At 10x2, "Needs 80x25. Esc leaves." takes three lines, so "Needs 80x25" is taken, on two.
    if (!broken && lines.size() <= height) {
      return lines;
    }
  }
  // `lines` still holds the bare size; std::min keeps resize() from adding empty lines. At 3x1,
  // "80x" remains.
  lines.resize(std::min(lines.size(), height));
  return lines;
}

}  // namespace cscape
