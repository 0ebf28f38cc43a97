// Screen-set files: what opens, what does not and what the diagnostic says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "module/bindings.h"
#include "tests/platform/screen/screen_fixture.h"

namespace {

using screen_test::kBindings;
using screen_test::kFormSet;
using screen_test::ScreenTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using ScreenSetTest = ScreenTest;

// Checks the opening of screen-set files against a binding table, from the tests' own sets to the
// shipped ones. The fixture writes a set into the test's directory and opens it through a module
// path, and its diagnostics collect what the opening reports. A good set must open silently, and
// its screens are then loaded by name, shown and read back from the virtual screen. A bad one must
// give a null set and exactly one diagnostic, which the table of cases pins down to the file, the
// line and the reason.
TEST_F(ScreenSetTest, GoodSetOpensAndItsScreensLoadByName) {
  ScrSet* set = open(kFormSet);
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(diagnostics.lines().empty());
  ScrScreen* form = scr_load(set, "form", 0);
  ScrScreen* ask = scr_load(set, "ask", 1);
  EXPECT_EQ(scr_load(set, "absent", 0), nullptr);
  scr_close_set(set);  // loaded screens outlive their set
  ASSERT_NE(form, nullptr);
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(scr_field_count(form), 4);
  EXPECT_EQ(scr_field_count(ask), 2);
  EXPECT_EQ(scr_current_field(form), 0);

  scr_show(form);
  // Inside the border: the label at inner (0, 2), field 1 at inner (3, 2).
  EXPECT_EQ(cells_text(2, 3, 10), "Label text");
  // The form's window starts at row 1, column 0 and its border takes one cell on each side. Inner
  // (0, 2) is therefore (1 + 1 + 0, 0 + 1 + 2) = (2, 3) on the screen, and inner (3, 2) is (5, 3).
  EXPECT_EQ(cells_text(5, 3, 3), "One");
  EXPECT_THAT(cscape::screen().row_text(1), HasSubstr(" Form "));
  EXPECT_EQ(cscape::screen().at(1, 0).ch, 0xC9);  // bd_prompt: a double frame
  // The frame is drawn in the third of the form's colours, [0x1F, 0x70, 0x1E].
  EXPECT_EQ(cscape::screen().at(1, 0).attr, 0x1E);
  scr_close(form);
  scr_close(ask);
}

TEST_F(ScreenSetTest, MissingFileDoesNotOpen) {
  EXPECT_EQ(scr_open_set(module_path("NONE/X.L03").c_str(), kBindings), nullptr);
  // Fatal on purpose, since the next line indexes the first diagnostic.
  ASSERT_EQ(diagnostics.lines().size(), 1u);
  EXPECT_THAT(diagnostics.lines()[0], StartsWith(module_path("NONE/X.L03") + ": can't open"));
}

struct BadSet {
  const char* what;
  const char* content;
  int line;
  const char* reason;
};

// ScreenTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class BadSetTest : public ScreenTest, public ::testing::WithParamInterface<BadSet> {};

TEST_P(BadSetTest, DoesNotOpenAndNamesFileAndLine) {
  const BadSet& bad = GetParam();
  // The content is written to SETS/TEST.L03 but opened with backslashes in the name, and the
  // diagnostic must repeat the path in that form.
  EXPECT_EQ(open(bad.content), nullptr) << bad.what;
  ASSERT_EQ(diagnostics.lines().size(), 1u) << bad.what;
  const std::string& line = diagnostics.lines()[0];
  EXPECT_THAT(line,
              StartsWith(module_path("SETS/TEST.L03") + ":" + std::to_string(bad.line) + ": "))
      << bad.what;
  EXPECT_THAT(line, HasSubstr(bad.reason)) << bad.what;
}

// A screen header and its window lines 1 to 6; each case adds what breaks it.
#define WINDOW                                                                           \
  "[s]\nwindow = \"sedwin_Class\"\nborder = \"bd_1\"\nrow = 2\ncolumn = 2\nheight = 6\n" \
  "width = 20\n"

INSTANTIATE_TEST_SUITE_P(
    Table, BadSetTest,
    ::testing::Values(
        BadSet{"syntax error", WINDOW "title = \"open\n", 8, "Error while parsing string"},
        BadSet{"syntax error later", WINDOW "[[s.field]]\nnumber = = 0\n", 9, ""},
        BadSet{"unknown binding for funcs",
               WINDOW "[[s.field]]\nnumber = 0\nrow = 0\ncolumn = 0\nwidth = 4\n"
                      "funcs = \"my_funcs\"\n",
               13, "unknown name 'my_funcs'"},
        BadSet{"unknown binding for the window", "[s]\nwindow = \"a_window\"\n", 2,
               "unknown name 'a_window'"},
        BadSet{"unknown binding for the hook", WINDOW "key_hook = \"hook\"\n", 8,
               "unknown name 'hook'"},
        BadSet{"a border is no window class", "[s]\nwindow = \"bd_1\"\n", 2, "not a window class"},
        BadSet{"a function is no field functions record",
               WINDOW "[[s.field]]\nnumber = 0\nrow = 0\ncolumn = 0\nwidth = 4\n"
                      "funcs = \"test_hook\"\n",
               13, "not to field functions"},
        BadSet{"data is no key hook", WINDOW "key_hook = \"choosing\"\n", 8, "bound to data"},
        BadSet{"unknown key", WINDOW "colour = 3\n", 8, "unknown key 'colour'"},
        BadSet{"missing window", "[s]\nborder = \"bd_1\"\n", 1, "has no 'window'"},
        BadSet{"field numbers out of order",
               WINDOW "[[s.field]]\nnumber = 1\nrow = 0\ncolumn = 0\nwidth = 4\n"
                      "funcs = \"$0\"\n",
               9, "number order"},
        BadSet{"field outside the window",
               WINDOW "[[s.field]]\nnumber = 0\nrow = 0\ncolumn = 10\nwidth = 9\n"
                      "funcs = \"$0\"\n",
               8, "does not fit"},
        BadSet{"label below the window", WINDOW "[[s.label]]\nrow = 4\ncolumn = 0\ntext = \"x\"\n",
               8, "does not fit"},
        BadSet{"window past the screen",
               "[s]\nwindow = \"sedwin_Class\"\nborder = \"bd_1\"\n"
               "row = 20\ncolumn = 0\nheight = 6\n",
               6, "'height' must be from 3 to 5"},
        BadSet{"a choosing field without result",
               WINDOW "[[s.field]]\nnumber = 0\nrow = 0\ncolumn = 0\nwidth = 4\n"
                      "funcs = \"choosing\"\n",
               8, "needs 'result'"},
        BadSet{"text not ASCII", WINDOW "title = \"caf\xC3\xA9\"\n", 8, "printable ASCII"},
        BadSet{"colour out of range", WINDOW "colours = [1, 2, 256]\n", 8,
               "'colours' must be from 0 to 255"},
        BadSet{"no screen at all", "# empty\n", 1, "defines no screen"}));

TEST_F(ScreenSetTest, ShippedSetsOpenWithTheModulesTables) {
  const std::filesystem::path tree = platform_test::shipped_tree();
  ScrSet* main = scr_open_set((tree / "MODULES/QFIX/QFIX.L03").string().c_str(), main_bindings);
  ScrSet* popup = scr_open_set((tree / "POPUPS/CHKDOS.L03").string().c_str(), popup_bindings);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(popup, nullptr);
  // The streamed message is evaluated only when the check fails, so the index is not applied to an
  // empty list.
  EXPECT_TRUE(diagnostics.lines().empty()) << diagnostics.lines()[0];
  ScrScreen* screen = scr_load(main, "screen", 0);
  ScrScreen* ask = scr_load(popup, "popup", 1);
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(scr_field_count(screen), 6);
  EXPECT_EQ(scr_field_count(ask), 2);

  scr_show(screen);
  // Taken before the popup is shown, which could cover some of the texts looked for below.
  const std::string all = cscape::screen().text_dump();
  for (const char* text :
       {"Q-Report File Maintenance", "Rebuild files", "Empty files", "Leave",
        "Working... (Esc stops a rebuild)", "Header records read:", "Detail records read:"}) {
    EXPECT_THAT(all, HasSubstr(text));
  }
  EXPECT_EQ(cscape::screen().row_text(0), std::string(80, ' '));  // the menu bar's row
  scr_show(ask);
  EXPECT_THAT(cscape::screen().text_dump(), HasSubstr("Exit the whole system?"));
  scr_close(ask);
  scr_close(screen);
  scr_close_set(popup);
  scr_close_set(main);
}

TEST_F(ScreenSetTest, ThePopupSetNeedsThePopupTable) {
  // The main table lacks the popup's key hook and mouse handler.
  const std::filesystem::path tree = platform_test::shipped_tree();
  // The same file opens with popup_bindings in the test above, so the table alone makes the
  // difference here.
  EXPECT_EQ(scr_open_set((tree / "POPUPS/CHKDOS.L03").string().c_str(), main_bindings), nullptr);
  // Two names are missing from the table, yet a single diagnostic is expected.
  ASSERT_EQ(diagnostics.lines().size(), 1u);
  EXPECT_THAT(diagnostics.lines()[0], HasSubstr("unknown name"));
}

}  // namespace
