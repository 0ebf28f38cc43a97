// appmenu: the host's menu bar, drawn on row 0 of the screen library's virtual screen.
//
// The definition is the TOML file at the path menu_load receives with ".MNU" added: entries
// from left to right, each a title, the letter that opens the bar on it with Alt, the command
// number handed to the callback, and optionally an accelerator key that runs the command with
// the bar closed (format in docs/screen-library.md).
//
//   closed --F10, Alt+letter--> open (its own input loop) --Enter--> closed, callback(command)
//                                                         --Esc, F10--> closed
//   closed --accelerator--> closed, callback(command)
//
// While open the bar takes every key; closed it takes only F10, the Alt letters and the
// accelerators it knows.
#include <toml++/toml.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/appmenu.h"
#include "platform/regular_file.h"
#include "platform/screen/cscape_api.h"
#include "platform/screen/key_script.h"
#include "platform/screen/pc_keys.h"

namespace {

constexpr uint8_t kBarColour = 0x70;
constexpr uint8_t kLetterColour = 0x74;
constexpr uint8_t kSelectedColour = 0x1F;
constexpr uint8_t kSelectedLetterColour = 0x1E;

struct Entry {
  std::string title;
  char letter;  // upper case
  int32_t command;
  std::optional<int32_t> accelerator;  // runs the command while the bar is closed
  std::string accelerator_name;        // as the definition wrote it
  int column;                          // where its " title " starts on row 0
};

struct MenuBar {
  std::vector<Entry> entries;
  menu_command_fn callback = nullptr;
  cscape::SavedRect under;
  bool open = false;
  std::size_t selected = 0;
};

std::optional<MenuBar>& bar() {
  static std::optional<MenuBar> instance;
  return instance;
}

struct DefinitionError {
  std::size_t line;
  std::string reason;
};

[[noreturn]] void fail(const toml::node& node, std::string reason) {
  throw DefinitionError{node.source().begin.line, std::move(reason)};
}

// The node a problem with `key` is told at: the value when there is one (of whatever type),
// else the entry that lacks it.
const toml::node& where(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  return node != nullptr ? *node : table;
}

Entry read_entry(const toml::table& table) {
  Entry entry{};
  for (const auto& [key, value] : table) {
    if (key != "title" && key != "letter" && key != "command" && key != "key") {
      fail(value, "unknown key '" + std::string(key.str()) + "' in an entry");
    }
  }
  const auto* title = table["title"].as_string();
  if (title == nullptr || title->get().empty()) {
    fail(where(table, "title"), "an entry needs a 'title' that is not empty");
  }
  entry.title = title->get();
  for (char c : entry.title) {
    if (c < 0x20 || c > 0x7E) {
      fail(*title, "'title' may hold printable ASCII characters only");
    }
  }
  const auto* letter = table["letter"].as_string();
  if (letter == nullptr || letter->get().size() != 1 || !cscape::key::alt(letter->get()[0])) {
    fail(where(table, "letter"), "an entry needs a 'letter': one letter or digit, opened with Alt");
  }
  const char c = letter->get()[0];
  entry.letter = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  const auto* command = table["command"].as_integer();
  if (command == nullptr || command->get() < INT32_MIN || command->get() > INT32_MAX) {
    fail(where(table, "command"), "an entry needs a 'command': a 32-bit number");
  }
  entry.command = static_cast<int32_t>(command->get());
  if (const toml::node* node = table.get("key")) {
    // One key as a key script names it. F10 and the Alt letters open the bar, so they cannot
    // run an entry as well.
    const auto* name = node->as_string();
    std::string failure;
    const std::vector<cscape::ScriptKey> keys = name == nullptr
                                                    ? std::vector<cscape::ScriptKey>{}
                                                    : cscape::read_key_script(name->get(), failure);
    if (keys.size() != 1 || keys[0].during_operation || keys[0].code == cscape::key::f10 ||
        cscape::key::alt_letter(keys[0].code)) {
      fail(*node, "'key' must name one key such as \"F1\", not F10 or an Alt letter");
    }
    entry.accelerator = keys[0].code;
    entry.accelerator_name = name->get();
  }
  return entry;
}

// Reads the definition; nullopt after the diagnostic.
std::optional<std::vector<Entry>> read_definition(const std::string& path) {
  std::string content;
  if (const std::string why = platform::read_regular_file(cscape::native_path(path), content);
      !why.empty()) {
    cscape::diagnostic(path + ": can't open: " + why);
    return std::nullopt;
  }
  try {
    const toml::table file = toml::parse(content, path);
    for (const auto& [key, value] : file) {
      if (key != "entry") {
        fail(value, "unknown key '" + std::string(key.str()) + "': the bar holds [[entry]] only");
      }
    }
    const auto* list = file["entry"].as_array();
    if (list == nullptr || list->empty() || !list->is_array_of_tables()) {
      throw DefinitionError{1, "the bar needs at least one [[entry]]"};
    }
    std::vector<Entry> entries;
    int column = 1;
    for (const toml::node& node : *list) {
      Entry entry = read_entry(*node.as_table());
      for (const Entry& other : entries) {
        if (other.letter == entry.letter) {
          fail(node, std::string("the letter ") + entry.letter + " opens two entries");
        }
        if (entry.accelerator && other.accelerator == entry.accelerator) {
          fail(node, "the key " + entry.accelerator_name + " runs two entries");
        }
      }
      entry.column = column;
      column += static_cast<int>(entry.title.size()) + 2;
      if (column > cscape::kColumns) {
        fail(node, "the entries do not fit on one row");
      }
      entries.push_back(std::move(entry));
    }
    return entries;
  } catch (const toml::parse_error& error) {
    cscape::diagnostic(path + ":" + std::to_string(error.source().begin.line) + ": " +
                       std::string(error.description()));
  } catch (const DefinitionError& error) {
    cscape::diagnostic(path + ":" + std::to_string(error.line) + ": " + error.reason);
  }
  return std::nullopt;
}

void draw(const MenuBar& menu) {
  cscape::VirtualScreen& screen = cscape::screen();
  screen.fill({0, 0, 1, cscape::kColumns}, ' ', kBarColour);
  for (std::size_t i = 0; i < menu.entries.size(); ++i) {
    const Entry& entry = menu.entries[i];
    const bool selected = menu.open && i == menu.selected;
    screen.text(0, entry.column, " " + entry.title + " ", selected ? kSelectedColour : kBarColour);
    for (std::size_t c = 0; c < entry.title.size(); ++c) {
      const char ch = entry.title[c];
      if (ch == entry.letter || ch == entry.letter - 'A' + 'a') {
        screen.text(0, entry.column + 1 + static_cast<int>(c), std::string(1, ch),
                    selected ? kSelectedLetterColour : kLetterColour);
        break;
      }
    }
  }
  cscape::present_now();
}

// The entry that Alt with its letter (or, while open, the letter alone) names.
std::optional<std::size_t> entry_for(const MenuBar& menu, int32_t key, bool plain_too) {
  std::optional<char> letter = cscape::key::alt_letter(key);
  if (!letter && plain_too) {
    const char c = static_cast<char>(key & 0xFF);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      letter = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  if (!letter) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < menu.entries.size(); ++i) {
    if (menu.entries[i].letter == *letter) {
      return i;
    }
  }
  return std::nullopt;
}

void close(MenuBar& menu) {
  menu.open = false;
  draw(menu);
}

// One key while the bar is open.
void open_key(MenuBar& menu, int32_t key) {
  namespace k = cscape::key;
  const std::size_t count = menu.entries.size();
  switch (key) {
    case k::left:
    case k::shift_tab:
      menu.selected = (menu.selected + count - 1) % count;
      draw(menu);
      return;
    case k::right:
    case k::tab:
      menu.selected = (menu.selected + 1) % count;
      draw(menu);
      return;
    case k::esc:
    case k::f10:
      close(menu);
      return;
    case k::enter:
    case k::select: {
      const int32_t command = menu.entries[menu.selected].command;
      const menu_command_fn callback = menu.callback;
      close(menu);
      if (callback != nullptr) {
        const cscape::CallOut out;
        callback(command);  // may show popups or help, or end the screen's loop
      }
      return;
    }
    default:
      if (const auto entry = entry_for(menu, key, true)) {
        menu.selected = *entry;
        draw(menu);
      }
      return;
  }
}

}  // namespace

extern "C" {

QFIX_EXPORT uint8_t HOST_CALL menu_load(const char* path, menu_command_fn callback) {
  const cscape::InLibrary inside;
  menu_unload();
  if (path == nullptr) {
    return 0;
  }
  auto entries = read_definition(std::string(path) + ".MNU");
  if (!entries) {
    return 0;
  }
  MenuBar& menu = bar().emplace();
  menu.entries = std::move(*entries);
  menu.callback = callback;
  menu.under = cscape::screen().save({0, 0, 1, cscape::kColumns});
  draw(menu);
  return 1;
}

QFIX_EXPORT void HOST_CALL menu_unload(void) {
  const cscape::InLibrary inside;
  if (!bar()) {
    return;
  }
  cscape::screen().restore(bar()->under);
  bar().reset();
  cscape::present_now();
}

QFIX_EXPORT uint8_t HOST_CALL menu_offer_key(int32_t key) {
  const cscape::InLibrary inside;
  if (!bar()) {
    return 0;
  }
  MenuBar& menu = *bar();
  if (menu.open) {
    open_key(menu, key);  // a key offered from inside the bar's own loop
    return 1;
  }
  for (const Entry& entry : menu.entries) {
    if (entry.accelerator == key) {
      // Read before the call: the callback may unload the bar.
      const menu_command_fn callback = menu.callback;
      if (callback != nullptr) {
        const cscape::CallOut out;
        callback(entry.command);
      }
      return 1;
    }
  }
  if (key == cscape::key::f10) {
    menu.selected = 0;
  } else if (const auto entry = entry_for(menu, key, false)) {
    menu.selected = *entry;
  } else {
    return 0;
  }
  menu.open = true;
  draw(menu);
  // The bar's own loop. The callback runs after the bar closed; it may unload the bar.
  while (bar() && bar()->open) {
    const std::optional<int32_t> next = cscape::read_key();
    if (!next) {
      close(*bar());
      break;
    }
    open_key(*bar(), *next);
  }
  return 1;
}

}  // extern "C"
