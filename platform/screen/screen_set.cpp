/*
 * Turns a TOML screen-set file into ScreenDef records and refuses the whole file at the first
 * broken rule. read_screen_set loads and parses the text, then read_screen checks one table at a
 * time through small typed readers, and inner_area gives the space that labels and fields must fit
 * in. Names in the file become function and data pointers through the caller's binding table. A
 * broken rule is thrown as FormatError from any depth and caught in read_screen_set, which reports
 * it as path, line and reason and returns nullopt.
 */
#include "platform/screen/screen_set.h"

#include <toml++/toml.h>

#include <cstring>
#include <set>

#include "platform/quoted.h"
#include "platform/regular_file.h"
#include "platform/screen/cscape_api.h"
#include "platform/screen/import_thunk.h"

namespace cscape {

namespace {

// A rule broken at a line of the file.
struct FormatError {
  // Line in the TOML text as the parser counts it, so it can be printed as it is.
  std::size_t line;
  std::string reason;
};

std::size_t line_of(const toml::node& node) {
  return node.source().begin.line;
}

// Being noreturn lets callers use a pointer straight after its null check, and lets functions such
// as border end in a call to it without a return value.
[[noreturn]] void fail(const toml::node& node, std::string reason) {
  throw FormatError{line_of(node), std::move(reason)};
}

// Without this check a misspelled optional key, say 'colour' for 'colours' in a screen, would be
// ignored and the default used silently. The error points at the line of the offending value.
void only_keys(const toml::table& table, std::initializer_list<std::string_view> allowed,
               std::string_view what) {
  for (const auto& [key, value] : table) {
    bool known = false;
    for (std::string_view name : allowed) {
      known = known || key.str() == name;
    }
    if (!known) {
      fail(value, "unknown key '" + std::string(key.str()) + "' in " + std::string(what));
    }
  }
}

// A missing key has no node of its own, so the error carries the line of the table that lacks it.
// The reference returned belongs to the parsed file and must not outlive it.
const toml::node& required(const toml::table& table, std::string_view key, std::string_view what) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    fail(table, std::string(what) + " has no '" + std::string(key) + "'");
  }
  return *node;
}

// Both bounds are inclusive. The range is tested on the 64-bit value, before callers narrow it:
// 4294967297 cast to 32 bits first would pass as 1.
int64_t integer(const toml::node& node, std::string_view key, int64_t low, int64_t high) {
  const auto* value = node.as_integer();
  if (value == nullptr) {
    fail(node, platform::quoted(key) + " must be an integer");
  }
  const int64_t v = value->get();
  if (v < low || v > high) {
    fail(node, platform::quoted(key) + " must be from " + std::to_string(low) + " to " +
                   std::to_string(high));
  }
  return v;
}

int64_t integer_at(const toml::table& table, std::string_view key, std::string_view what,
                   int64_t low, int64_t high) {
  return integer(required(table, key, what), key, low, high);
}

std::string text(const toml::node& node, std::string_view key) {
  const auto* value = node.as_string();
  if (value == nullptr) {
    fail(node, platform::quoted(key) + " must be a string");
  }
  const std::string& s = value->get();
  for (char c : s) {
    // Bytes above 0x7F are refused whether char is signed or not: they are negative and below 0x20
    // in one case, above 0x7E in the other. One byte is therefore one screen cell, which the width
    // checks rely on.
    if (c < 0x20 || c > 0x7E) {
      fail(node, platform::quoted(key) + " may hold printable ASCII characters only");
    }
  }
  return s;
}

uint8_t colour(const toml::node& node, std::string_view key) {
  return static_cast<uint8_t>(integer(node, key, 0, 0xFF));
}

template <std::size_t N>
std::array<uint8_t, N> colours(const toml::node& node, std::string_view key) {
  // The exact size is checked first, so get(i) below can't return null. Elements may still be of
  // mixed types; colour checks them one by one.
  const auto* array = node.as_array();
  if (array == nullptr || array->size() != N) {
    fail(node, platform::quoted(key) + " must be a list of " + std::to_string(N) + " colours");
  }
  std::array<uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = colour(*array->get(i), key);
  }
  return out;
}

// Looks `name` up in the binding table.
class Bindings {
 public:
  explicit Bindings(const BindingEntry* table) : table_(table) {}

  const BindingEntry& find(const toml::node& node, std::string_view key) const {
    const std::string name = text(node, key);
    // The table ends at the entry whose name is null, so a table without that end would be read
    // past its last entry. If a name occurs twice, the first entry wins.
    for (const BindingEntry* entry = table_; entry != nullptr && entry->name != nullptr; ++entry) {
      if (name == entry->name) {
        return *entry;
      }
    }
    fail(node, "unknown name '" + name + "': the binding table has no entry of that name");
  }

  // Callers that allow "none" must test this before they look at the function or data pointer,
  // since a placeholder would otherwise be reported as bound to the wrong kind of thing.
  static bool placeholder(const BindingEntry& entry) {
    return entry.function.object == nullptr && entry.data == nullptr;
  }

 private:
  const BindingEntry* table_;
};

// Whether a bound function is the library's own `function`. On Win32 the table holds the import
// thunks of the module that made it (import_thunk.h): both are seen through to the function a
// call ends in, so that a thunk of the right function is taken and one of another is not.
bool is_library_function(scr_object_fn bound, scr_object_fn function) {
  return bound != nullptr && call_target(reinterpret_cast<const void*>(bound)) ==
                                 call_target(reinterpret_cast<const void*>(function));
}

// The roles a bound name can play; a placeholder means "none" wherever none is allowed.
void window_class(const Bindings& bindings, const toml::node& node) {
  const BindingEntry& entry = bindings.find(node, "window");
  if (!is_library_function(entry.function.object, sedwin_Class)) {
    fail(node, std::string("'") + entry.name + "' is not a window class of the screen library");
  }
}

Border border(const Bindings& bindings, const toml::node& node) {
  const BindingEntry& entry = bindings.find(node, "border");
  if (Bindings::placeholder(entry)) {
    return Border::none;
  }
  if (is_library_function(entry.function.object, bd_1)) {
    return Border::single;
  }
  if (is_library_function(entry.function.object, bd_prompt)) {
    return Border::double_line;
  }
  fail(node, std::string("'") + entry.name + "' is not a border class of the screen library");
}

template <typename Function>
Function function_of(const Bindings& bindings, const toml::node& node, std::string_view key,
                     Function ScrBoundFunction::*member) {
  const BindingEntry& entry = bindings.find(node, key);
  if (Bindings::placeholder(entry)) {
    return nullptr;
  }
  if (entry.function.*member == nullptr) {
    fail(node, std::string("'") + entry.name + "' is bound to data, not to a function");
  }
  return entry.function.*member;
}

const FieldFuncs* field_funcs(const Bindings& bindings, const toml::node& node) {
  const BindingEntry& entry = bindings.find(node, "funcs");
  if (Bindings::placeholder(entry)) {
    return nullptr;
  }
  if (entry.data == nullptr) {
    fail(node, std::string("'") + entry.name + "' is bound to a function, not to field functions");
  }
  // The data pointer carries no type, so nothing here can tell a FieldFuncs record from other
  // data; the binding table must supply the right kind. Only the pointer is kept, so the record
  // has to live as long as the screens that use it.
  return static_cast<const FieldFuncs*>(entry.data);
}

const toml::table& table_of(const toml::node& node, std::string_view what) {
  const auto* table = node.as_table();
  if (table == nullptr) {
    fail(node, std::string(what) + " must be a table");
  }
  return *table;
}

// The array of tables `key` ([[screen.key]]); empty when absent.
std::vector<const toml::table*> tables_at(const toml::table& table, std::string_view key) {
  std::vector<const toml::table*> out;
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    return out;
  }
  const auto* array = node->as_array();
  // A plain value, a single table or a list with a non-table element is refused, so as_table below
  // gives no null pointers.
  if (array == nullptr || !array->is_array_of_tables()) {
    fail(*node, platform::quoted(key) + " must be a list of tables ([[...]])");
  }
  for (const toml::node& element : *array) {
    out.push_back(element.as_table());
  }
  return out;
}

void inside(const toml::node& node, const Rect& area, int row, int column, int width,
            std::string_view what) {
  // Row and column were already checked to be non-negative, so only the far edges are tested. In
  // an area 20 columns wide, a label of 5 characters at column 15 ends at 20 and fits; one of 6
  // does not.
  if (row >= area.height || column + width > area.width) {
    fail(node, std::string(what) + " does not fit in the window (" + std::to_string(area.height) +
                   " rows of " + std::to_string(area.width) + " columns inside)");
  }
}

ScreenDef read_screen(std::string_view name, const toml::table& table, const Bindings& bindings) {
  only_keys(table,
            {"window", "border", "title", "row", "column", "height", "width", "colours",
             "extra_colour", "key_hook", "mouse", "label", "field"},
            "a screen");
  const std::string what = "screen '" + std::string(name) + "'";
  ScreenDef screen{};
  screen.name = name;
  window_class(bindings, required(table, "window", what));
  // The border is read before the size because it sets the smallest height and width allowed.
  screen.border = border(bindings, required(table, "border", what));
  if (const toml::node* title = table.get("title")) {
    screen.title = text(*title, "title");
  }
  screen.window.row = static_cast<int>(integer_at(table, "row", what, 0, kRows - 1));
  screen.window.column = static_cast<int>(integer_at(table, "column", what, 0, kColumns - 1));
  // A border takes a row or column on either side, so 3 is the least that leaves one cell inside.
  // The upper limit depends on the row just read, which keeps the window on the screen.
  screen.window.height = static_cast<int>(integer_at(
      table, "height", what, screen.border == Border::none ? 1 : 3, kRows - screen.window.row));
  screen.window.width =
      static_cast<int>(integer_at(table, "width", what, screen.border == Border::none ? 1 : 3,
                                  kColumns - screen.window.column));
  // Defaults, replaced below when the file gives its own colours.
  screen.colours = {0x1F, 0x70, 0x1F};
  screen.extra_colour = 0x1E;
  if (const toml::node* node = table.get("colours")) {
    screen.colours = colours<3>(*node, "colours");
  }
  if (const toml::node* node = table.get("extra_colour")) {
    screen.extra_colour = colour(*node, "extra_colour");
  }
  if (const toml::node* node = table.get("key_hook")) {
    screen.key_hook = function_of(bindings, *node, "key_hook", &ScrBoundFunction::key);
  }
  if (const toml::node* node = table.get("mouse")) {
    screen.mouse = function_of(bindings, *node, "mouse", &ScrBoundFunction::mouse);
  }

  // Label and field positions count from the inner area's corner, not the window's.
  const Rect area = inner_area(screen.window, screen.border);
  for (const toml::table* label : tables_at(table, "label")) {
    only_keys(*label, {"row", "column", "text", "colour"}, "a label");
    LabelDef def{};
    def.row = static_cast<int>(integer_at(*label, "row", "a label", 0, kRows - 1));
    def.column = static_cast<int>(integer_at(*label, "column", "a label", 0, kColumns - 1));
    def.text = text(required(*label, "text", "a label"), "text");
    if (const toml::node* node = label->get("colour")) {
      def.colour = colour(*node, "colour");
    }
    inside(*label, area, def.row, def.column, static_cast<int>(def.text.size()), "the label");
    screen.labels.push_back(std::move(def));
  }

  for (const toml::table* field : tables_at(table, "field")) {
    only_keys(*field, {"number", "row", "column", "width", "text", "funcs", "result", "colours"},
              "a field");
    const int64_t number = integer_at(*field, "number", "a field", 0, 999);
    // The field's number must equal its index in the vector, because screen.cpp uses field numbers
    // as indexes. With fields 0 and 1 read, only 2 is accepted next; gaps and duplicates fail.
    if (number != static_cast<int64_t>(screen.fields.size())) {
      fail(*field->get("number"), "field number " + std::to_string(number) + " stands where " +
                                      std::to_string(screen.fields.size()) +
                                      " belongs: fields are listed in number order from 0");
    }
    FieldDef def{};
    def.row = static_cast<int>(integer_at(*field, "row", "a field", 0, kRows - 1));
    def.column = static_cast<int>(integer_at(*field, "column", "a field", 0, kColumns - 1));
    def.width = static_cast<int>(integer_at(*field, "width", "a field", 1, kColumns));
    if (const toml::node* node = field->get("text")) {
      def.text = text(*node, "text");
    }
    def.funcs = field_funcs(bindings, required(*field, "funcs", "a field"));
    if (const toml::node* node = field->get("result")) {
      def.result = static_cast<int32_t>(integer(*node, "result", INT32_MIN, INT32_MAX));
    } else if (def.funcs != nullptr && def.funcs->slots[1] != nullptr) {
      fail(*field, "a field that can be chosen (its field functions have slot 2) needs 'result'");
    }
    if (const toml::node* node = field->get("colours")) {
      def.colours = colours<2>(*node, "colours");
    }
    // Checks the declared width, not the text. A longer text is accepted, and draw_field limits it
    // to the window's inner edge.
    inside(*field, area, def.row, def.column, def.width, "field " + std::to_string(number));
    screen.fields.push_back(std::move(def));
  }
  return screen;
}

}  // namespace

Rect inner_area(const Rect& window, Border border) {
  if (border == Border::none) {
    return window;
  }
  // A window at row 2, column 10, 5 high and 20 wide gives row 3, column 11, 3 high and 18 wide.
  // Drawing in screen.cpp uses this same function, so what was checked here matches what is drawn.
  return {window.row + 1, window.column + 1, window.height - 2, window.width - 2};
}

std::optional<std::vector<ScreenDef>> read_screen_set(std::string_view path,
                                                      const BindingEntry* bindings) {
  const std::string shown(path);
  std::string content;
  if (const std::string why = platform::read_regular_file(native_path(path), content);
      !why.empty()) {
    diagnostic(shown + ": can't open: " + why);
    return std::nullopt;
  }
  try {
    const toml::table file = toml::parse(content, shown);
    const Bindings table(bindings);
    std::vector<ScreenDef> screens;
    // toml++ keeps a table's keys sorted, so screens come out in name order, not file order;
    // scr_load finds them by name.
    for (const auto& [name, node] : file) {
      screens.push_back(read_screen(name.str(), table_of(node, "a screen"), table));
    }
    if (screens.empty()) {
      diagnostic(shown + ":1: the file defines no screen");
      return std::nullopt;
    }
    return screens;
  } catch (const toml::parse_error& error) {
    diagnostic(shown + ":" + std::to_string(error.source().begin.line) + ": " +
               std::string(error.description()));
  } catch (const FormatError& error) {
    diagnostic(shown + ":" + std::to_string(error.line) + ": " + error.reason);
  }
  // Reached after either handler: screens read before the error are dropped, so the caller gets a
  // complete set or none.
  return std::nullopt;
}

}  // namespace cscape
