// Key scripts of the headless backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/screen/key_script.h"

namespace {

using cscape::ScriptKey;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks that the text of a key script becomes a list of key codes, each with a mark flag, and
// that a bad word throws. The tests compare whole lists, so order and count matter as much as the
// codes. They call the parser directly and need no backend.
TEST(KeyScript, ReadsEveryKindOfWord) {
  EXPECT_THAT(
      cscape::parse_key_script("Enter Esc Up Down Left Right Tab Shift-Tab F1 F10 Alt-X "
                               "0x4606 y PgDn"),
      ElementsAre(ScriptKey{0x1C0D, false}, ScriptKey{0x011B, false}, ScriptKey{0x4800, false},
                  ScriptKey{0x5000, false}, ScriptKey{0x4B00, false}, ScriptKey{0x4D00, false},
                  ScriptKey{0x0F09, false}, ScriptKey{0x0F00, false}, ScriptKey{0x3B00, false},
                  ScriptKey{0x4400, false}, ScriptKey{0x2D00, false}, ScriptKey{0x4606, false},
                  ScriptKey{0x1579, false}, ScriptKey{0x5100, false}));
}

// The comment ends with its line, so the Down inside it adds no key and the next line is read
// again. A repeat copies the mark too: @alt-h*2 gives two marked keys.
TEST(KeyScript, MarksRepeatsCaseAndComments) {
  EXPECT_THAT(
      cscape::parse_key_script("  enter\t@ESC # the rest is a comment Down\n"
                               "down*3 @alt-h*2\n"),
      ElementsAre(ScriptKey{0x1C0D, false}, ScriptKey{0x011B, true}, ScriptKey{0x5000, false},
                  ScriptKey{0x5000, false}, ScriptKey{0x5000, false}, ScriptKey{0x2300, true},
                  ScriptKey{0x2300, true}));
}

TEST(KeyScript, EmptyScriptHasNoKeys) {
  EXPECT_TRUE(cscape::parse_key_script("").empty());
  EXPECT_TRUE(cscape::parse_key_script("  # nothing but a comment\n").empty());
}

TEST(KeyScript, RejectsWordsThatAreNoKey) {
  for (const char* script : {"Enter Foo", "Alt-", "Alt-XY", "Alt-%", "0xZZ", "0x10000", "0x0",
                             "Down*0", "Down*1000", "Down*x", "F11x", "F0"}) {
    try {
      cscape::parse_key_script(script);
      // Reached only when nothing was thrown. It is a non-fatal failure, so the loop still tries
      // the remaining scripts.
      ADD_FAILURE() << "'" << script << "' was read";
    } catch (const std::invalid_argument& error) {
      EXPECT_THAT(error.what(), HasSubstr("key script: '")) << script;
    }
  }
}

}  // namespace
