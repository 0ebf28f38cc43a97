// HelpSys: the host's help. A help set is a TOML file holding contexts by number, each with a
// title and a text (format in docs/screen-library.md). helpsys_go shows one context in a
// framed window until Esc; Up and Down (PgUp, PgDn, Home, End) scroll a text longer than the
// window. A file or context that is not there shows a one-line window saying so, which any key
// closes. Whatever was under a window is put back when it closes.
#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "host/helpsys.h"
#include "platform/quoted.h"
#include "platform/regular_file.h"
#include "platform/screen/cscape_api.h"
#include "platform/screen/pc_keys.h"

namespace {

constexpr uint8_t kHelpColour = 0x1F;
constexpr uint8_t kTitleColour = 0x1E;
constexpr uint8_t kNoticeColour = 0x4F;
constexpr int kMaxTextWidth = 72;  // inside the frame and one blank either side
constexpr int kMaxTextRows = 19;

struct HelpText {
  std::string title;
  std::string text;
};

// What reading the set gave: the context's text, or the one line that says why there is none.
using Lookup = std::variant<HelpText, std::string>;

struct SetError {
  std::size_t line;
  std::string reason;
};

[[noreturn]] void fail(const toml::node& node, std::string reason) {
  throw SetError{node.source().begin.line, std::move(reason)};
}

std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c == '\t' ? ' ' : (c >= 0x20 && c <= 0x7E) || c == '\n' ? c : '?';
  }
  return out;
}

// Checks the whole set, so that a damaged file is told whichever context is asked for.
std::optional<HelpText> find_context(const toml::table& file, uint16_t context) {
  std::optional<HelpText> found;
  for (const auto& [key, value] : file) {
    unsigned number = 0;
    const std::string_view name = key.str();
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (error != std::errc{} || end != name.data() + name.size() || number > 0xFFFF) {
      fail(value, platform::quoted(name) + " is no context number from 0 to 65535");
    }
    const auto* table = value.as_table();
    if (table == nullptr) {
      fail(value, "context " + std::string(name) + " must be a table");
    }
    for (const auto& [entry, entry_value] : *table) {
      if (entry != "title" && entry != "text") {
        fail(entry_value,
             "unknown key '" + std::string(entry.str()) + "' in context " + std::string(name));
      }
    }
    const auto* text = (*table)["text"].as_string();
    if (text == nullptr) {
      fail(*table, "context " + std::string(name) + " needs a 'text' string");
    }
    const auto* title = (*table)["title"].as_string();
    if ((*table)["title"] && title == nullptr) {
      fail(*(*table).get("title"), "'title' must be a string");
    }
    if (number == context) {
      found = HelpText{title != nullptr ? printable(title->get()) : "Help", printable(text->get())};
    }
  }
  return found;
}

Lookup look_up(const std::string& path, uint16_t context) {
  std::string content;
  if (const std::string why = platform::read_regular_file(cscape::native_path(path), content);
      !why.empty()) {
    cscape::diagnostic(path + ": can't open: " + why);
    return "No help: " + path + " is not there";
  }
  try {
    const toml::table file = toml::parse(content, path);
    if (auto found = find_context(file, context)) {
      return *found;
    }
    return "No help for context " + std::to_string(context) + " in " + path;
  } catch (const toml::parse_error& error) {
    cscape::diagnostic(path + ":" + std::to_string(error.source().begin.line) + ": " +
                       std::string(error.description()));
  } catch (const SetError& error) {
    cscape::diagnostic(path + ":" + std::to_string(error.line) + ": " + error.reason);
  }
  return "No help: " + path + " cannot be read";
}

// The text in lines of at most `width` characters, broken between words where it can be.
std::vector<std::string> wrap(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string paragraph;
  while (std::getline(in, paragraph)) {
    while (static_cast<int>(paragraph.size()) > width) {
      std::size_t cut = paragraph.rfind(' ', static_cast<std::size_t>(width));
      if (cut == std::string::npos || cut == 0) {
        cut = static_cast<std::size_t>(width);
      }
      lines.push_back(paragraph.substr(0, cut));
      paragraph.erase(0, paragraph[cut] == ' ' ? cut + 1 : cut);
    }
    lines.push_back(paragraph);
  }
  while (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
  }
  return lines;
}

void show_notice(const std::string& line) {
  cscape::VirtualScreen& screen = cscape::screen();
  const std::string shown = line.substr(0, cscape::kColumns - 4);
  const int width = static_cast<int>(shown.size()) + 4;
  const cscape::Rect window{11, (cscape::kColumns - width) / 2, 3, width};
  const cscape::SavedRect under = screen.save(window);
  screen.fill(window, ' ', kNoticeColour);
  screen.frame(window, cscape::FrameStyle::single, kNoticeColour);
  screen.text(window.row + 1, window.column + 2, shown, kNoticeColour);
  cscape::read_key();  // any key closes it
  screen.restore(under);
  cscape::present_now();
}

void show_text(const HelpText& help) {
  std::vector<std::string> lines = wrap(help.text, kMaxTextWidth);
  if (lines.empty()) {
    lines.emplace_back();
  }
  int longest = static_cast<int>(help.title.size()) + 2;
  for (const std::string& line : lines) {
    longest = std::max(longest, static_cast<int>(line.size()));
  }
  const int text_width = std::clamp(longest, 30, kMaxTextWidth);
  const int rows = std::min(static_cast<int>(lines.size()), kMaxTextRows);
  const int top_limit = static_cast<int>(lines.size()) - rows;
  const cscape::Rect window{1 + (23 - (rows + 2)) / 2, (cscape::kColumns - (text_width + 4)) / 2,
                            rows + 2, text_width + 4};
  const std::string hint = top_limit > 0 ? " Up/Down scroll, Esc closes " : " Esc closes ";

  cscape::VirtualScreen& screen = cscape::screen();
  const cscape::SavedRect under = screen.save(window);
  int top = 0;
  for (;;) {
    screen.fill(window, ' ', kHelpColour);
    screen.frame(window, cscape::FrameStyle::double_line, kHelpColour, help.title, kTitleColour);
    screen.text(window.row + window.height - 1,
                window.column + window.width - 2 - static_cast<int>(hint.size()), hint,
                kHelpColour);
    for (int r = 0; r < rows; ++r) {
      screen.text(window.row + 1 + r, window.column + 2, lines[static_cast<std::size_t>(top + r)],
                  kHelpColour, window.column + window.width - 2);
    }
    const std::optional<int32_t> key = cscape::read_key();
    if (!key || *key == cscape::key::esc) {
      break;
    }
    switch (*key) {
      case cscape::key::up:
        top = std::max(0, top - 1);
        break;
      case cscape::key::down:
        top = std::min(top_limit, top + 1);
        break;
      case cscape::key::page_up:
        top = std::max(0, top - rows);
        break;
      case cscape::key::page_down:
        top = std::min(top_limit, top + rows);
        break;
      case cscape::key::home:
        top = 0;
        break;
      case cscape::key::end:
        top = top_limit;
        break;
      default:
        break;
    }
  }
  screen.restore(under);
  cscape::present_now();
}

}  // namespace

extern "C" QFIX_EXPORT void HOST_CALL helpsys_go(const char* path, uint16_t context) {
  const cscape::InLibrary inside;
  const Lookup found = look_up(path != nullptr ? path : "", context);
  if (const auto* help = std::get_if<HelpText>(&found)) {
    show_text(*help);
  } else {
    show_notice(std::get<std::string>(found));
  }
}
