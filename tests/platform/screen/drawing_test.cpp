// Drawing: what the operator sees of fields, counts and popups, in the virtual screen and in
// the headless dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/screen/screen_fixture.h"

namespace {

using screen_test::kFormSet;
using ::testing::HasSubstr;
using ::testing::Not;

class DrawingTest : public screen_test::FormTest {
 protected:
  // Field 3 of the form starts at row 7, column 3 of the screen (inner row 5, column 2).
  static constexpr int kRow3 = 7;
  static constexpr int kColumn3 = 3;
};

TEST_F(DrawingTest, FieldInHiddenColoursDoesNotShowButKeepsItsText) {
  scr_set_field_text(form, "SECRET", 3);
  scr_set_field_colours(form, 3, 0x11, 0x11);
  scr_set_field_colours(form, 0, 0x5F, 0x6F);
  scr_show(form);
  scr_run(form);  // the empty script: one read, which writes the dump
  EXPECT_FALSE(platform_test::dump_shows(dump, "SECRET"));
  EXPECT_TRUE(platform_test::dump_shows(dump, "Zero"));
  EXPECT_EQ(cells_text(kRow3, kColumn3, 6), "SECRET");  // stored, only invisible
  const std::vector<std::string> attributes = platform_test::dump_attributes(dump);
  ASSERT_EQ(attributes.size(), 25u);
  EXPECT_EQ(attributes[kRow3].substr(kColumn3 * 2, 16), "1111111111111111");
  // Field 0 was under the cursor when the dump was written: its second colour.
  EXPECT_EQ(attributes[4].substr(3 * 2, 2), "6F");
  EXPECT_EQ(attributes[5].substr(3 * 2, 2), "1F");  // field 1 in the screen's first colour
}

TEST_F(DrawingTest, FieldTextShowsAtOnceWhenTheFieldIsDrawn) {
  scr_show(form);
  scr_set_field_text(form, "       7", 3);
  EXPECT_EQ(cells_text(kRow3, kColumn3, 8), "Three   ");  // not drawn yet
  scr_draw_field(form, 3);
  EXPECT_EQ(cells_text(kRow3, kColumn3, 8), "       7");

  // Nine digits in a field 8 wide: all of them show; a shorter text leaves nothing behind.
  scr_set_field_text(form, "123456789", 3);
  scr_draw_field(form, 3);
  EXPECT_EQ(cells_text(kRow3, kColumn3, 10), "123456789 ");
  scr_set_field_text(form, "", 3);
  scr_draw_field(form, 3);
  EXPECT_EQ(cells_text(kRow3, kColumn3, 10), std::string(10, ' '));

  scr_set_field_text(form, "      12", 3);
  scr_draw_field(form, 3);
  scr_run(form);
  EXPECT_TRUE(platform_test::dump_shows(dump, "      12"));
}

TEST_F(DrawingTest, TextReachesTheDisplayOnlyWhenTheScreenIsShown) {
  scr_set_field_text(form, "EARLY", 1);
  scr_draw_field(form, 1);  // not shown yet: nothing drawn
  EXPECT_THAT(cscape::screen().text_dump(), Not(HasSubstr("EARLY")));
  scr_show(form);
  EXPECT_THAT(cscape::screen().text_dump(), HasSubstr("EARLY"));
}

TEST_F(DrawingTest, ClosingAPopupRestoresTheScreenUnderIt) {
  scr_show(form);
  const std::vector<cscape::Cell> before(cscape::screen().cells().begin(),
                                         cscape::screen().cells().end());
  scr_show(ask);
  EXPECT_THAT(cscape::screen().text_dump(), HasSubstr("Yes"));
  scr_close(ask);
  ask = nullptr;
  const std::vector<cscape::Cell> after(cscape::screen().cells().begin(),
                                        cscape::screen().cells().end());
  EXPECT_TRUE(before == after);
}

TEST_F(DrawingTest, DrawingUnderAPopupKeepsThePopupOnTop) {
  scr_show(form);
  scr_show(ask);  // rows 3 to 7, columns 20 to 39
  scr_set_field_text(form, "UNDER THE POPUP COVERS", 0);
  scr_draw_field(form, 0);  // row 4 from column 3, running under the popup
  EXPECT_EQ(cells_text(4, 3, 17), "UNDER THE POPUP C");
  EXPECT_EQ(cscape::screen().at(4, 20).ch, 0xB3);  // the popup's left border
  scr_close(ask);
  ask = nullptr;
}

TEST_F(DrawingTest, ScrCloseTakesTheMainScreenOffTheDisplay) {
  const std::string blank = cscape::screen().text_dump();
  scr_show(form);
  EXPECT_NE(cscape::screen().text_dump(), blank);
  scr_close(form);
  form = nullptr;
  EXPECT_EQ(cscape::screen().text_dump(), blank);
}

// Every signal is counted (the host program tells a completed operation by it); setting 0 is
// silent.
TEST_F(DrawingTest, SignalsAreCountedAndSettingZeroRingsNoBell) {
  EXPECT_EQ(cscape::signals_given(), 0);
  scr_signal(3, 10);
  scr_signal(0, 10);
  scr_signal(7, 10);
  EXPECT_EQ(cscape::signals_given(), 3);
  EXPECT_EQ(cscape::last_signal(), 7);
  EXPECT_EQ(cscape::bells_rung(), 2);
}

TEST_F(DrawingTest, CallsWithNullOrClosedHandlesAreIgnored) {
  scr_show(nullptr);
  scr_set_field_text(nullptr, "x", 0);
  EXPECT_EQ(scr_run(nullptr), 0);
  EXPECT_EQ(scr_field_count(nullptr), 0);
  EXPECT_EQ(scr_load(nullptr, "form", 0), nullptr);
  scr_close(ask);
  EXPECT_EQ(scr_field_count(ask), 0);  // closed: no longer a screen
  ask = nullptr;
  scr_set_field_text(form, "x", 99);  // a field the screen lacks
  scr_draw_field(form, -1);
  EXPECT_EQ(scr_field_count(form), 4);
}

}  // namespace
