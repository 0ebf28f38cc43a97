/*
 * Splits a key script into words at blanks and turns each word into one or more keys. A word is
 * stripped from the outside in: first the '@' mark, then the repeat count, and what is left is
 * resolved as a key name. The first bad word throws, which abandons the whole script, and the
 * entry point turns that exception into text.
 */
#include "platform/screen/key_script.h"

#include <charconv>
#include <stdexcept>
#include <string>

#include "platform/screen/pc_keys.h"

namespace cscape {

namespace {

struct NamedKey {
  std::string_view name;
  int32_t code;
};

// Names must be in lower case here, as they are compared with the lowered word. F1 to F10 are
// computed in key_of() instead.
constexpr NamedKey kNames[] = {
    {"enter", key::enter},
    {"esc", key::esc},
    {"up", key::up},
    {"down", key::down},
    {"left", key::left},
    {"right", key::right},
    {"tab", key::tab},
    {"shift-tab", key::shift_tab},
    {"backspace", key::backspace},
    {"space", key::space},
    {"home", key::home},
    {"end", key::end},
    {"pgup", key::page_up},
    {"pgdn", key::page_down},
    {"ins", key::insert},
    {"del", key::del},
    {"f11", key::f11},
    {"f12", key::f12},
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

[[noreturn]] void bad_word(std::string_view word, std::string_view why) {
  throw std::invalid_argument("key script: '" + std::string(word) + "' " + std::string(why));
}

// Succeeds only when the number fills the whole text, so "3x" fails, as does one too large for
// int64_t. A minus sign is accepted, so callers must check the range.
bool parse_number(std::string_view text, int base, int64_t& value) {
  if (text.empty()) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc{} && end == text.data() + text.size();
}

int32_t key_of(std::string_view name, std::string_view word) {
  // A single character is looked up as written, before the lowering that the longer names go
  // through.
  if (name.size() == 1) {
    if (const auto code = key::character(name[0])) {
      return *code;
    }
    bad_word(word, "is not a key");
  }
  const std::string low = lower(name);
  for (const NamedKey& named : kNames) {
    if (named.name == low) {
      return named.code;
    }
  }
  if (low.size() >= 2 && low[0] == 'f') {
    int64_t n = 0;
    if (parse_number(std::string_view(low).substr(1), 10, n) && n >= 1 && n <= 10) {
      return key::function(static_cast<int>(n));
    }
  }
  if (low.starts_with("alt-")) {
    // Exactly one character may follow "alt-"; it is already lowered, so Alt-X and alt-x give the
    // same code.
    if (low.size() == 5) {
      if (const auto code = key::alt(low[4])) {
        return *code;
      }
    }
    bad_word(word, "is not Alt with a letter or digit");
  }
  if (low.starts_with("0x")) {
    int64_t code = 0;
    if (parse_number(std::string_view(low).substr(2), 16, code) && code > 0 && code <= 0xFFFF) {
      return static_cast<int32_t>(code);
    }
    bad_word(word, "is not a key code from 0x1 to 0xFFFF");
  }
  bad_word(word, "is not a key");
}

std::vector<ScriptKey> keys_of(std::string_view script) {
  std::vector<ScriptKey> keys;
  std::size_t pos = 0;
  while (pos < script.size()) {
    const char c = script[pos];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++pos;
      continue;
    }
    if (c == '#') {
      const std::size_t end = script.find('\n', pos);
      // The newline is left to the blank test above. A '#' inside a word starts no comment, as it
      // is looked for only where a word would begin.
      pos = end == std::string_view::npos ? script.size() : end;
      continue;
    }
    std::size_t end = script.find_first_of(" \t\r\n", pos);
    if (end == std::string_view::npos) {
      end = script.size();
    }
    const std::string_view word = script.substr(pos, end - pos);
    pos = end;

    std::string_view name = word;
    const bool marked = name.starts_with('@') && name.size() > 1;
    if (marked) {
      name.remove_prefix(1);
    }
    int64_t times = 1;
    // A '*' that is not the whole name is a repeat count ("*" alone is the character).
    if (const std::size_t star = name.rfind('*'); star != std::string_view::npos && star > 0) {
      // "Up*3" splits into Up and 3; in "**3" the last star separates and the first is the key.
      // "Up*" is refused for its empty count.
      if (!parse_number(name.substr(star + 1), 10, times) || times < 1 || times > 999) {
        bad_word(word, "has no repeat count from 1 to 999 after '*'");
      }
      name = name.substr(0, star);
    }
    const int32_t code = key_of(name, word);
    keys.insert(keys.end(), static_cast<std::size_t>(times), ScriptKey{code, marked});
  }
  return keys;
}

}  // namespace

std::vector<ScriptKey> read_key_script(std::string_view script, std::string& failure) {
  failure.clear();
  try {
    return keys_of(script);
  } catch (const std::invalid_argument& error) {
    // The message always has text, so an empty `failure` means success even when a script of
    // blanks gives no keys.
    failure = error.what();
    return {};
  }
}

}  // namespace cscape
