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
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/export.h"

namespace cscape {

struct ScriptKey {
  int32_t code;
  bool during_operation;  // marked with '@'
  friend bool operator==(const ScriptKey&, const ScriptKey&) = default;
};

// Reads a key script. When a word is no key, gives no keys and sets `failure` to a text naming
// the first such word; else leaves `failure` empty.
CSCAPE_API std::vector<ScriptKey> read_key_script(std::string_view script, std::string& failure);

// Reads a key script. Throws std::invalid_argument naming the first word that is not a key.
// Compiled into the caller, as no exception leaves the library (see cscape_api.h).
inline std::vector<ScriptKey> parse_key_script(std::string_view script) {
  std::string failure;
  std::vector<ScriptKey> keys = read_key_script(script, failure);
  if (!failure.empty()) {
    throw std::invalid_argument(failure);
  }
  return keys;
}

}  // namespace cscape
