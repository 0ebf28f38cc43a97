// Appstart: start-up, run and teardown against the recording fake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "maintenance/record_files.h"
#include "module/keys.h"
#include "module/qfix.h"
#include "module/screen_states.h"
#include "tests/fake/fake_host.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Runs Appstart from start to return against the fake host and checks the calls it logged, in
// order, plus what it left in the host's context. The successful path opens a screen set, loads
// the screen and then the menu, sets up colours and fields, shows and runs the screen, and closes
// things in reverse. The failure tests stop it at the set, the screen or the menu and check that
// just the parts already obtained are released. Each test sets the fake's answers first, because
// Appstart reads them while it runs.
constexpr char kSet03[] = "C:\\MODULES\\QFIX\\QFIX.L03";
constexpr char kSet01[] = "C:\\MODULES\\QFIX\\QFIX.L01";
constexpr char kMenu[] = "C:\\MODULES\\QFIX\\QFIX";

// Every test starts from a reset fake and reset module state. Tests that loop over cases call
// fake_reset again but not module_reset, so there Appstart also has to cope with the module state
// its previous run left behind.
class AppstartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = &fake_reset();
    module_reset();
  }
  // Calls of the screen library, menu bar, module list and end notice only.
  std::vector<std::string> shell_calls() const {
    // Prefix queries are dropped so that the exact call lists below don't depend on how often a
    // path is built. Everything else stays, so an unexpected call makes an ElementsAre check fail.
    std::vector<std::string> found;
    for (const std::string& line : host->calls) {
      if (!line.starts_with("hc_root_prefix") && !line.starts_with("hc_data_prefix")) {
        found.push_back(line);
      }
    }
    return found;
  }
  // Points at the fake that fake_reset returned; the looping tests assign it again after each
  // reset.
  FakeHost* host = nullptr;
};

TEST_F(AppstartTest, NormalRunTakesEveryStepInOrder) {
  // Six fields give two counter fields, 4 and 5, beyond the fields 0 to 3 that the idle state
  // sets. The one scripted key is Enter on the leave field, which ends the input loop. It appears
  // in the log as key(7181)=1, 7181 being 0x1C0D, and after scr_end because the line carries the
  // key hook's result.
  host->field_count = 6;
  host->main_keys = {{key_enter, field_leave}};
  ASSERT_EQ(Appstart(&host->context), 0);
  EXPECT_THAT(
      shell_calls(),
      ElementsAre(std::string("scr_open_set(") + kSet03 + ",main)=set1",
                  "scr_load(set1,screen,0)=screen1", std::string("menu_load(") + kMenu + ")",
                  "scr_set_colours(screen1,0x1F,0x3E,0x1F)", "scr_set_extra_colour(screen1,0x4E)",
                  "scr_set_style(screen1,8)", "scr_set_key_hook(screen1)",
                  "scr_set_mouse(screen1,scr_main_mouse)", "scr_field_count(screen1)",
                  "scr_protect_field(screen1,4)", "scr_protect_field(screen1,5)",
                  // idle state
                  "scr_set_field_colours(screen1,0,0x5F,0x6F)", "scr_unprotect_field(screen1,0)",
                  "scr_set_field_colours(screen1,1,0x5F,0x6F)", "scr_unprotect_field(screen1,1)",
                  "scr_set_field_colours(screen1,2,0x5F,0x6F)", "scr_unprotect_field(screen1,2)",
                  "scr_set_field_colours(screen1,3,0x11,0x11)", "scr_protect_field(screen1,3)",
                  "scr_show(screen1)", "scr_run(screen1)",
                  // the leave field
                  "scr_current_field(screen1)", "filelist_pop()", "scr_end(screen1,1)",
                  "key(7181)=1", "scr_run_end(screen1)", "menu_unload()", "scr_close(screen1)",
                  "scr_close_set(set1)", "hc_module_end()"));
  EXPECT_EQ(host->menu_load_callback, menu_command);
  // The host learns of the end while the module still counts as running.
  EXPECT_EQ(host->module_flag_at_end, 1);
  EXPECT_EQ(host->context.module_flag, 0);
}

TEST_F(AppstartTest, PublishesTheScreenBeforeTheInputLoopRuns) {
  // A value other than 0, so that the 0 seen in the loop must have been written by Appstart.
  host->context.screen_flag = 5;
  ScrScreen* seen_handle = nullptr;
  int16_t seen_flag = -1;
  // The menu bar is offered keys from inside the input loop, so this callback sees the context as
  // the host would at that moment. Capturing by reference works because Appstart returns before
  // the locals go out of scope. The start values null and -1 would show that the callback never
  // ran.
  host->offer_key = [&](int32_t) -> uint8_t {
    seen_handle = host->context.screen_handle;
    seen_flag = host->context.screen_flag;
    return 1;
  };
  host->main_keys = {{0x3B00}};
  Appstart(&host->context);
  ASSERT_NE(seen_handle, nullptr);
  EXPECT_EQ(seen_handle, host->screens.front().get());
  EXPECT_EQ(seen_flag, 0);
  // Not cleared afterwards: the host's record keeps the closed screen's handle.
  EXPECT_EQ(host->context.screen_handle, seen_handle);
  // The fake still owns the screen object after scr_close, so its closed mark can be read here.
  EXPECT_TRUE(host->screens.front()->closed);
}

TEST_F(AppstartTest, StoresHostValueInTheDetailKeyTable) {
  // The signed value is stored as unsigned 32-bit: -2 becomes 4294967294, which is 0xFFFFFFFE.
  host->context.host_value = -2;
  Appstart(&host->context);
  EXPECT_EQ(record_files.detail_keys[2], 0xFFFFFFFEu);
  EXPECT_EQ(module_state.context, &host->context);
}

// Which counter fields step 10 protects, by the screen's field count.
TEST_F(AppstartTest, ProtectsEveryCounterFieldBeforeTheIdleState) {
  // Counter fields start at 4 and run to the last field: a count of 4 has none, 6 gives 4 and 5, 8
  // gives 4 to 7.
  struct Case {
    int32_t fields;
    std::vector<std::string> protected_before_idle;
  };
  const Case cases[] = {
      {4, {}},
      {6, {"scr_protect_field(screen1,4)", "scr_protect_field(screen1,5)"}},
      {8,
       {"scr_protect_field(screen1,4)", "scr_protect_field(screen1,5)",
        "scr_protect_field(screen1,6)", "scr_protect_field(screen1,7)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    host = &fake_reset();
    host->field_count = c.fields;
    Appstart(&host->context);
    // The idle state's first call marks the end of the setup. Looking only before it matters
    // because the idle state itself protects field 3, which would otherwise be counted. The
    // assertion makes sure the mark was found before it bounds the loop.
    const std::size_t idle = host->find_call("scr_set_field_colours(screen1,0,0x5F,0x6F)");
    ASSERT_LT(idle, host->calls.size());
    std::vector<std::string> before;
    for (std::size_t i = 0; i < idle; ++i) {
      if (host->calls[i].starts_with("scr_protect_field")) {
        before.push_back(host->calls[i]);
      }
    }
    EXPECT_THAT(before, ElementsAreArray(c.protected_before_idle));
  }
}

TEST_F(AppstartTest, FallbackNumberOnlyWhenThePreferredSetDoesNotOpen) {
  // The preferred number comes from the host's set information and the fallback from its settings.
  // A case lists the files that open and the paths that must be tried, in order: with 12 and 5 and
  // only L05 present, L12 is tried first and then L05.
  struct Case {
    int32_t preferred;
    int16_t fallback;
    std::vector<std::string> existing;
    std::vector<std::string> tried;
  };
  const Case cases[] = {
      // the preferred file opens: the fallback is never used, whether or not it exists
      {3, 1, {kSet03, kSet01}, {kSet03}},
      {3, 1, {kSet03}, {kSet03}},
      {3, 1, {kSet01}, {kSet03, kSet01}},
      // two digits at least, more when the number needs them
      {123, 1, {"C:\\MODULES\\QFIX\\QFIX.L123"}, {"C:\\MODULES\\QFIX\\QFIX.L123"}},
      {12,
       5,
       {"C:\\MODULES\\QFIX\\QFIX.L05"},
       {"C:\\MODULES\\QFIX\\QFIX.L12", "C:\\MODULES\\QFIX\\QFIX.L05"}},
      // equal numbers: the same file is tried twice
      {7, 7, {}, {"C:\\MODULES\\QFIX\\QFIX.L07", "C:\\MODULES\\QFIX\\QFIX.L07"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tried.front());
    host = &fake_reset();
    host->set_info.set_number = c.preferred;
    host->settings.fallback_set = c.fallback;
    // The callback keeps its own copy of the list, as it is stored in the fake.
    const std::vector<std::string> existing = c.existing;
    host->set_opens = [existing](std::string_view path) {
      return std::find(existing.begin(), existing.end(), path) != existing.end();
    };
    Appstart(&host->context);
    std::vector<std::string> tried;
    for (const std::string& line : host->calls_starting("scr_open_set(")) {
      // The prefix "scr_open_set(" is 13 characters long, so the path starts at 13 and its length
      // is the position of ",main" less 13. For QFIX.L03 under C:\MODULES\QFIX that is 37 - 13 =
      // 24.
      tried.push_back(line.substr(13, line.find(",main") - 13));
    }
    EXPECT_THAT(tried, ElementsAreArray(c.tried));
  }
}

TEST_F(AppstartTest, SetFailureShowsTheFallbackPathAndOnlyEnds) {
  // Both numbers fail, so the message names the last path tried. Nothing was opened, so no close
  // call may appear, yet the list entry is still popped and the module end still reported. The
  // flag value 9 shows that the context was not touched.
  host->set_opens = [](std::string_view) { return false; };
  host->context.screen_flag = 9;
  ASSERT_EQ(Appstart(&host->context), 0);
  EXPECT_THAT(host->messages,
              ElementsAre(std::string("\nCan't open ") + kSet01 + "; press any key..."));
  EXPECT_THAT(shell_calls(), ElementsAre(std::string("scr_open_set(") + kSet03 + ",main)=null",
                                         std::string("scr_open_set(") + kSet01 + ",main)=null",
                                         std::string("hc_message(") + kSet01 + ")", "getchar()",
                                         "filelist_pop()", "hc_module_end()"));
  EXPECT_EQ(host->context.module_flag, 0);
  EXPECT_EQ(host->context.screen_flag, 9);
  EXPECT_EQ(host->context.screen_handle, nullptr);
}

TEST_F(AppstartTest, ScreenFailureClosesTheSetAndNeverLoadsTheMenu) {
  // Only the fallback set opens, so the message has to name the file that was really in use and
  // not the preferred one. The set is closed although its screen never loaded.
  host->set_opens = [](std::string_view path) { return path == kSet01; };
  host->set_has_screen = [](std::string_view, std::string_view) { return false; };
  host->context.screen_flag = 9;
  ASSERT_EQ(Appstart(&host->context), 0);
  EXPECT_THAT(host->messages, ElementsAre(std::string("\nCan't load 'screen' from ") + kSet01 +
                                          "; press any key..."));
  EXPECT_THAT(shell_calls(),
              ElementsAre(std::string("scr_open_set(") + kSet03 + ",main)=null",
                          std::string("scr_open_set(") + kSet01 + ",main)=set1",
                          "scr_load(set1,screen,0)=null", std::string("hc_message(") + kSet01 + ")",
                          "getchar()", "filelist_pop()", "scr_close_set(set1)", "hc_module_end()"));
  EXPECT_EQ(host->context.module_flag, 0);
  EXPECT_EQ(host->context.screen_flag, 9);
  EXPECT_EQ(host->context.screen_handle, nullptr);
}

TEST_F(AppstartTest, MenuFailureClosesScreenThenSetWithoutUnloading) {
  // The menu loads after the screen, so both the screen and its set must be released, screen
  // first. There must be no menu_unload, since no menu was loaded.
  host->menu_load_result = 0;
  host->context.screen_flag = 9;
  ASSERT_EQ(Appstart(&host->context), 0);
  EXPECT_THAT(host->messages,
              ElementsAre(std::string("\nCan't load ") + kMenu + "; press any key..."));
  EXPECT_THAT(
      shell_calls(),
      ElementsAre(std::string("scr_open_set(") + kSet03 + ",main)=set1",
                  "scr_load(set1,screen,0)=screen1", std::string("menu_load(") + kMenu + ")",
                  std::string("hc_message(") + kMenu + ")", "getchar()", "filelist_pop()",
                  "scr_close(screen1)", "scr_close_set(set1)", "hc_module_end()"));
  EXPECT_EQ(host->context.module_flag, 0);
  // The loaded screen is closed without ever being published.
  EXPECT_EQ(host->context.screen_flag, 9);
  EXPECT_EQ(host->context.screen_handle, nullptr);
}

// A root prefix that leaves no room: no path cut short is ever opened or loaded.
TEST_F(AppstartTest, PathsTooLongAreNeverUsed) {
  // The prefix of 250 characters and the 21 of MODULES\QFIX\QFIX.L01 make 271, more than the 259
  // that fit. The message therefore ends after 9 characters of the tail, at "MODULES\Q".
  host->root_prefix = std::string(250, 'R');
  ASSERT_EQ(Appstart(&host->context), 0);
  EXPECT_TRUE(host->calls_starting("scr_open_set").empty());
  ASSERT_EQ(host->messages.size(), 1u);
  // The message shows what the path buffer holds: as much of the fallback path as fitted.
  const std::string shown = (host->root_prefix + "MODULES\\QFIX\\QFIX.L01").substr(0, 259);
  EXPECT_EQ(host->messages[0], "\nCan't open " + shown + "; press any key...");
}

}  // namespace
