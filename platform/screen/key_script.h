// Key scripts: the keys the headless backend types, one word per key, separated by blanks.
//
//   Enter Esc Up Down Left Right Tab Shift-Tab Backspace Space Home End PgUp PgDn Ins Del
//   F1 ... F12      Alt-X (a letter or digit)      0x4606 (a PC key code in hexadecimal)
//   a single printable character (a, 7, ...)       # a comment up to the end of the line
//   NAME*N          the same key N times (1 to 999)
//   @NAME           typed during an operation: the Esc poll sees it
//
// Names are matched without regard to case. A plain key is taken only by a blocking read (an
// input loop, the menu bar, help); a key marked with '@' is also seen by the poll.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/screen/export.h"

namespace cscape {

struct ScriptKey {
  int32_t code;
  bool during_operation;  // marked with '@'
  friend bool operator==(const ScriptKey&, const ScriptKey&) = default;
};

// Reads a key script. Throws std::invalid_argument naming the first word that is not a key.
CSCAPE_API std::vector<ScriptKey> parse_key_script(std::string_view script);

}  // namespace cscape
