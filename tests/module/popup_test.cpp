// Popups and the exit confirmation.
#include "module/popup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "module/qfix.h"
#include "report/error_log.h"
#include "tests/fake/fake_host.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The text is taken as 128 characters padded with blanks, not as a C string. For a text of blanks
// only, find_last_not_of gives npos, adding 1 wraps to 0, and the result is empty.
std::string text_of(const ErrorRecord& record) {
  std::string text(record.text, 128);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The context goes in after module_reset, which would clear it. Tests that loop over cases call
// SetUp again for each row, which gives them a new call list, new posted records and screen
// numbers that start at 1.
class PopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = &fake_reset();
    module_reset();
    module_state.context = &host->context;
  }
  FakeHost* host = nullptr;
};

// The whole call list is compared, so an added, missing or moved call fails. The set is closed as
// soon as the screen is loaded, before the screen is set up and run. The second argument of
// popup_run, here 2, is the field the popup starts on.
TEST_F(PopupTest, ShowsRunsAndClosesThePopupInOrder) {
  host->settings.popup_signal_on = 1;
  host->popup_result = 1;
  EXPECT_EQ(popup_run("C:\\POP\\ASK", 2), 1);
  EXPECT_THAT(
      host->calls,
      ElementsAre("scr_open_set(C:\\POP\\ASK.L03,popup)=set1", "scr_load(set1,popup,1)=screen1",
                  "scr_close_set(set1)", "scr_signal(9,10)",
                  "scr_set_colours(screen1,0xC3,0xA1,0xD4)", "scr_set_key_hook(screen1)",
                  "scr_set_option(screen1,1)", "scr_set_mouse(screen1,sedmou_GreedyClick)",
                  "scr_set_extra_colour(screen1,0xB2)", "scr_goto_field(screen1,2)",
                  "scr_show(screen1)", "scr_run(screen1)", "scr_close(screen1)"));
  EXPECT_TRUE(host->posted.empty());
  // The call list names only the screen for the key hook, so the function itself is checked here.
  EXPECT_EQ(host->screens[0]->hook, popup_special);
}

TEST_F(PopupTest, NoSignalWhenPopupSignalsAreOff) {
  host->settings.popup_signal_on = 0;
  popup_run("C:\\POP\\ASK", 0);
  EXPECT_THAT(host->calls_starting("scr_signal"), IsEmpty());
}

// The popup's own result comes back as it is, negative values included. Only -1 has a second
// meaning: popup_run also returns it when the popup could not be shown.
TEST_F(PopupTest, TheResultPassesUnchanged) {
  for (int32_t result : {0, 1, 2, 17, -3}) {
    host->popup_result = result;
    EXPECT_EQ(popup_run("C:\\POP\\ASK", 0), result);
  }
}

// With no set opening, the preferred number 3 is tried first and then the fallback 1. One record
// is posted, not one for each attempt, and it names the last path tried.
TEST_F(PopupTest, NoSetPostsTheFallbackPath) {
  host->set_opens = [](std::string_view) { return false; };
  EXPECT_EQ(popup_run("C:\\POP\\ASK", 0), -1);
  EXPECT_THAT(host->calls_starting("scr_open_set"),
              ElementsAre("scr_open_set(C:\\POP\\ASK.L03,popup)=null",
                          "scr_open_set(C:\\POP\\ASK.L01,popup)=null"));
  ASSERT_EQ(host->posted.size(), 1u);
  EXPECT_EQ(host->posted[0].code, 0x80007530u);
  EXPECT_EQ(text_of(host->posted[0]), "C:\\POP\\ASK.L01");
  // The identity is read by its length of 8, so the check needs no NUL after it.
  EXPECT_EQ(std::string(host->posted[0].identity, 8), "OPERATOR");
  EXPECT_THAT(host->calls_starting("scr_load"), IsEmpty());
}

// A set that opens but has no popup screen is closed and posted with its own path, whichever of
// the two numbers opened it.
TEST_F(PopupTest, ASetWithoutThePopupScreenIsClosedAndPostedWithThePathThatOpened) {
  struct Case {
    const char* opens;  // the ending of the one set path that opens
    std::vector<std::string> tried;
  };
  const Case cases[] = {
      {".L03", {"scr_open_set(C:\\POP\\ASK.L03,popup)=set1"}},
      {".L01",
       {"scr_open_set(C:\\POP\\ASK.L03,popup)=null", "scr_open_set(C:\\POP\\ASK.L01,popup)=set1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opens);
    SetUp();
    const std::string opens = c.opens;
    // The lambda holds its own copy of the ending, because the host keeps the function beyond this
    // statement. Just one of the two paths opens, so the posted path shows which attempt it came
    // from.
    host->set_opens = [opens](std::string_view path) { return path.ends_with(opens); };
    host->set_has_screen = [](std::string_view, std::string_view) { return false; };
    EXPECT_EQ(popup_run("C:\\POP\\ASK", 0), -1);
    EXPECT_EQ(host->calls_starting("scr_open_set"), c.tried);
    EXPECT_THAT(host->calls_starting("scr_close_set"), ElementsAre("scr_close_set(set1)"));
    ASSERT_EQ(host->posted.size(), 1u);
    // This code differs from the 0x80007530 posted when no set opens at all, so the two failures
    // can be told apart.
    EXPECT_EQ(host->posted[0].code, 0x80007531u);
    EXPECT_EQ(text_of(host->posted[0]), "C:\\POP\\ASK" + opens);
    EXPECT_EQ(std::string(host->posted[0].identity, 8), "OPERATOR");
    EXPECT_THAT(host->calls_starting("scr_run"), IsEmpty());
  }
}

// A fallback equal to the preferred number is tried again all the same, and is what is posted.
TEST_F(PopupTest, AFallbackEqualToThePreferredNumberIsTriedTwice) {
  // Preferred and fallback number are both 3 now, so the same path is expected twice in the calls.
  host->settings.fallback_set = 3;
  host->set_opens = [](std::string_view) { return false; };
  EXPECT_EQ(popup_run("C:\\POP\\ASK", 0), -1);
  EXPECT_THAT(host->calls_starting("scr_open_set"),
              ElementsAre("scr_open_set(C:\\POP\\ASK.L03,popup)=null",
                          "scr_open_set(C:\\POP\\ASK.L03,popup)=null"));
  ASSERT_EQ(host->posted.size(), 1u);
  EXPECT_EQ(text_of(host->posted[0]), "C:\\POP\\ASK.L03");
}

// The popups build their paths in buffers of their own: the path an operation was using stays.
TEST_F(PopupTest, TheModulePathIsLeftAlone) {
  // A known path is put into the shared buffer first; if the popup code built its own path there,
  // the comparison at the end would find CHKDOS instead.
  std::snprintf(path_buffer(), kPathSize, "%s", "C:\\DATA\\QHEAD.DBF");
  host->popup_result = 1;
  EXPECT_EQ(exit_confirm(), 1);
  EXPECT_STREQ(path_buffer(), "C:\\DATA\\QHEAD.DBF");
}

// Only the result 1 confirms; 0 and 2 do not. In the last row the popup would answer 1 but its set
// does not open, so exit_confirm must return 0: a popup that cannot be shown never counts as a
// yes.
TEST_F(PopupTest, ExitConfirmationOpensChkdosOnFieldZero) {
  struct Case {
    int32_t result;
    bool shown;
    uint8_t confirmed;
  };
  const Case cases[] = {{1, true, 1}, {0, true, 0}, {2, true, 0}, {1, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    SetUp();
    host->popup_result = c.result;
    const bool shown = c.shown;
    host->set_opens = [shown](std::string_view) { return shown; };
    EXPECT_EQ(exit_confirm(), c.confirmed);
    // The text is a prefix of the recorded line, so it matches whether the open gave a set or
    // null. The fallback attempt on .L01 is not counted.
    EXPECT_EQ(host->calls_starting("scr_open_set(C:\\POP\\CHKDOS.L03,popup)").size(), 1u);
    if (c.shown) {
      EXPECT_EQ(host->count_call("scr_goto_field(screen1,0)"), 1u);
    }
  }
}

// A path that does not fit is a popup that cannot be shown: what was built is posted.
TEST_F(PopupTest, PathsThatDoNotFitAreNeverOpened) {
  // The prefix has 253 characters. With CHKDOS that is 259, which just fits; the four of .L03 make
  // 263, which does not.
  const std::string long_prefix = "C:\\" + std::string(250, 'p');
  host->popup_prefix = long_prefix;
  // The context holds a bare pointer into the string, so it must be set again after each change of
  // popup_prefix, which may move its characters.
  host->context.popup_prefix = host->popup_prefix.c_str();
  EXPECT_EQ(exit_confirm(), 0);  // the base fits (259), its set path does not
  EXPECT_THAT(host->calls_starting("scr_open_set"), IsEmpty());
  ASSERT_EQ(host->posted.size(), 1u);
  EXPECT_EQ(host->posted[0].code, 0x80007530u);

  host->popup_prefix += "pp";  // now the base itself does not fit
  host->context.popup_prefix = host->popup_prefix.c_str();
  EXPECT_EQ(exit_confirm(), 0);
  EXPECT_THAT(host->calls_starting("scr_open_set"), IsEmpty());
  ASSERT_EQ(host->posted.size(), 2u);
  EXPECT_EQ(host->posted[1].code, 0x80007530u);
  // The base would have 261 characters, of which 259 fit in the buffer. The record has room for
  // 128 and keeps the end of the path, so characters 131 to 258 are expected.
  EXPECT_EQ(text_of(host->posted[1]), (host->popup_prefix + "CHKDOS").substr(259 - 128, 128));
}

// Returning 0 leaves the key to the library. The null screen also means that the handler must not
// look into the screen it is given.
TEST_F(PopupTest, TheKeyHandlerLeavesEveryKeyToTheLibrary) {
  for (int32_t key : {0x011B, 0x1C0D, 0x4606, 0x4800, 0, -1}) {
    EXPECT_EQ(popup_special(nullptr, key), 0);
  }
}

}  // namespace
