// Main screen states and counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "module/qfix.h"
#include "module/screen_states.h"
#include "tests/fake/fake_host.h"

using ::testing::ElementsAre;

namespace {

// No set is loaded here: the screen is made by hand with number 1, which is why the calls say
// screen1. The host owns it and module_state holds a plain pointer, set after module_reset because
// the reset clears it.
class ScreenStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = &fake_reset();
    host->screens.push_back(std::make_unique<ScrScreen>(ScrScreen{1, "screen", 0}));
    module_reset();
    module_state.context = &host->context;
    module_state.main_screen = host->screens.back().get();
  }
  FakeHost* host = nullptr;
};

// A field is hidden by giving it 0x11, the same colour for text and background, and by protecting
// it. The actions are opened before the busy field is protected, so at no step are all four fields
// protected.
TEST_F(ScreenStatesTest, IdleShowsTheActionsAndHidesTheBusyField) {
  screen_idle();
  EXPECT_THAT(
      host->calls,
      ElementsAre("scr_set_field_colours(screen1,0,0x5F,0x6F)", "scr_unprotect_field(screen1,0)",
                  "scr_set_field_colours(screen1,1,0x5F,0x6F)", "scr_unprotect_field(screen1,1)",
                  "scr_set_field_colours(screen1,2,0x5F,0x6F)", "scr_unprotect_field(screen1,2)",
                  "scr_set_field_colours(screen1,3,0x11,0x11)", "scr_protect_field(screen1,3)"));
}

// The states are not remembered: a second call sends the full list again instead of finding
// nothing to do.
TEST_F(ScreenStatesTest, IdleTwiceSetsTheSameStateTwice) {
  screen_idle();
  const std::vector<std::string> once = host->calls;
  screen_idle();
  // The size is asserted first, so that std::equal does not read past the end of the list.
  ASSERT_EQ(host->calls.size(), 2 * once.size());
  EXPECT_TRUE(std::equal(once.begin(), once.end(), host->calls.begin() + once.size()));
}

// The busy field is opened before the first action is protected, the mirror of the idle order, so
// one field stays unprotected throughout.
TEST_F(ScreenStatesTest, BusyShowsTheBusyFieldAndHidesActionsInOrderZeroTwoOne) {
  screen_busy();
  EXPECT_THAT(
      host->calls,
      ElementsAre("scr_set_field_colours(screen1,3,0x5F,0x6F)", "scr_unprotect_field(screen1,3)",
                  "scr_set_field_colours(screen1,0,0x11,0x11)", "scr_protect_field(screen1,0)",
                  "scr_set_field_colours(screen1,2,0x11,0x11)", "scr_protect_field(screen1,2)",
                  "scr_set_field_colours(screen1,1,0x11,0x11)", "scr_protect_field(screen1,1)"));
}

TEST_F(ScreenStatesTest, NeitherStateTouchesTheCounterFields) {
  screen_busy();
  screen_idle();
  for (const std::string& line : host->calls) {
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("screen1,4")));
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("screen1,5")));
  }
}

// Eight is a least width and the sign counts in it: -5 gets six blanks before it. Longer values
// keep all their characters, nine for 123456789 and eleven for INT32_MIN.
TEST_F(ScreenStatesTest, CountIsRightAlignedInEightAndNeverCut) {
  struct Case {
    int32_t field;
    int32_t value;
    std::string text;
  };
  const Case cases[] = {
      {4, 7, "       7"},          {5, 0, "       0"},  {4, 12345678, "12345678"},
      {5, 123456789, "123456789"}, {4, -5, "      -5"}, {5, INT32_MIN, "-2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The match below is on the whole call list, so the calls of the row before must go first.
    host->calls.clear();
    screen_count(c.field, c.value);
    const std::string field = std::to_string(c.field);
    EXPECT_THAT(host->calls, ElementsAre("scr_set_field_text(screen1," + c.text + "," + field + ")",
                                         "scr_draw_field(screen1," + field + ")"));
  }
}

}  // namespace
