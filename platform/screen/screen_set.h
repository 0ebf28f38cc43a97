// Screen-set files: TOML, one table per screen (format in docs/screen-library.md). Reading a
// set resolves every name its screens use through the binding table handed over with it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cscape.h"
#include "platform/screen/virtual_screen.h"

namespace cscape {

enum class Border { none, single, double_line };

struct LabelDef {
  int row;
  int column;
  std::string text;
  std::optional<uint8_t> colour;  // the screen's first colour when not given
};

struct FieldDef {
  int row;
  int column;
  int width;
  std::string text;
  const FieldFuncs* funcs;  // null: a field without behaviour
  int32_t result;           // what choosing the field ends its loop with
  std::optional<std::array<uint8_t, 2>> colours;
};

struct ScreenDef {
  std::string name;
  Rect window;  // outer edge, border included
  Border border;
  std::string title;
  std::array<uint8_t, 3> colours;  // first, second, third (see screen.cpp)
  uint8_t extra_colour;
  scr_key_fn key_hook;
  scr_mouse_fn mouse;
  std::vector<LabelDef> labels;
  std::vector<FieldDef> fields;
};

// The inner area of a screen's window, inside its border: where its labels and fields stand,
// their rows and columns counted from its top left corner.
Rect inner_area(const Rect& window, Border border);

// Reads the screen set at the module path `path`. Returns nullopt, after giving the reason as
// "PATH:LINE: reason" to the diagnostic sink, when the file cannot be read, does not parse,
// breaks a rule of the format or names something `bindings` lacks.
std::optional<std::vector<ScreenDef>> read_screen_set(std::string_view path,
                                                      const BindingEntry* bindings);

}  // namespace cscape
