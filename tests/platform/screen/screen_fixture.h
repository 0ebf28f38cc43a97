// A binding table of the tests' own, and a fixture that gives every test a fresh headless
// backend, its own directory and its diagnostics.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "host/cscape.h"
#include "platform/screen/cscape_api.h"
#include "tests/platform/support/platform_test.h"

namespace screen_test {

// The key hook the table binds as "test_hook": calls `hook_body` when set, else leaves the key.
inline std::function<uint8_t(ScrScreen*, int32_t)> hook_body;
inline uint8_t HOST_CALL test_hook(ScrScreen* screen, int32_t key) {
  return hook_body ? hook_body(screen, key) : 0;
}

// Field functions like the module's: a record that can choose and one that cannot.
inline constexpr FieldFuncs kChoosing = {{scr_menu_fn1, scr_menu_fn2, scr_menu_fn3}};
inline constexpr FieldFuncs kCursorOnly = {{scr_menu_fn1, nullptr, scr_menu_fn3}};

inline const BindingEntry kBindings[] = {
    {"sedwin_Class", {.object = sedwin_Class}, nullptr},
    {"bd_prompt", {.object = bd_prompt}, nullptr},
    {"bd_1", {.object = bd_1}, nullptr},
    {"choosing", {}, &kChoosing},
    {"cursor_only", {}, &kCursorOnly},
    {"test_hook", {.key = test_hook}, nullptr},
    {"greedy", {.mouse = sedmou_GreedyClick}, nullptr},
    {"$0", {}, nullptr},
    {nullptr, {}, nullptr},
};

// A main form of four fields (0 to 3) and a popup of two (results 1 and 2) over it.
inline constexpr const char* kFormSet = R"(# a set of two screens
[form]
window = "sedwin_Class"
border = "bd_prompt"
title = "Form"
row = 1
column = 0
height = 12
width = 60
colours = [0x1F, 0x70, 0x1E]

[[form.label]]
row = 0
column = 2
text = "Label text"

[[form.field]]
number = 0
row = 2
column = 2
width = 10
text = "Zero"
funcs = "cursor_only"

[[form.field]]
number = 1
row = 3
column = 2
width = 10
text = "One"
funcs = "cursor_only"

[[form.field]]
number = 2
row = 4
column = 2
width = 10
text = "Two"
funcs = "cursor_only"

[[form.field]]
number = 3
row = 5
column = 2
width = 8
text = "Three"
funcs = "$0"

[ask]
window = "sedwin_Class"
border = "bd_1"
row = 3
column = 20
height = 5
width = 20
colours = [0x4F, 0x70, 0x4F]
key_hook = "test_hook"
mouse = "greedy"

[[ask.field]]
number = 0
row = 1
column = 2
width = 5
text = "Yes"
funcs = "choosing"
result = 1

[[ask.field]]
number = 1
row = 1
column = 10
width = 5
text = "No"
funcs = "choosing"
result = 2
)";

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hook_body = nullptr;
    dump = dir.path() / "screen.txt";
    use_script("");
  }
  void TearDown() override {
    hook_body = nullptr;
    cscape::shutdown();
  }

  // A fresh headless backend with `script`, dumping the screen with its attributes.
  void use_script(std::string_view script) { cscape::use_headless(script, dump, true); }

  // Opens `content` as a set through a module path (backslashes) with `table`.
  ScrSet* open(std::string_view content, const BindingEntry* table = kBindings,
               const std::string& name = "SETS/TEST.L03") {
    dir.write(name, content);
    return scr_open_set(module_path(name).c_str(), table);
  }

  // The module's form of a path under the test's directory: the part below it with backslashes.
  std::string module_path(std::string name) const {
    for (char& c : name) {
      c = c == '/' ? '\\' : c;
    }
    return dir.path().string() + "\\" + name;
  }

  // The characters of `count` cells of the virtual screen from (row, column).
  static std::string cells_text(int row, int column, int count) {
    std::string out;
    for (int c = column; c < column + count; ++c) {
      out += static_cast<char>(cscape::screen().at(row, c).ch);
    }
    return out;
  }

  platform_test::TempDir dir;
  platform_test::Diagnostics diagnostics;
  std::filesystem::path dump;
};

// The form of kFormSet loaded with the popup "ask" over it, as the module runs them.
class FormTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    set = open(kFormSet);
    ASSERT_NE(set, nullptr);
    form = scr_load(set, "form", 0);
    ask = scr_load(set, "ask", 1);
    ASSERT_NE(form, nullptr);
    ASSERT_NE(ask, nullptr);
  }
  void TearDown() override {
    scr_close(ask);
    scr_close(form);
    scr_close_set(set);
    ScreenTest::TearDown();
  }

  ScrSet* set = nullptr;
  ScrScreen* form = nullptr;
  ScrScreen* ask = nullptr;
};

}  // namespace screen_test
