// Keys on the main screen and the menu bar's commands.
#include "module/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "module/qfix.h"
#include "module/screen_states.h"
#include "tests/fake/fake_host.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Calls the module's key hook and menu command handler directly, without Appstart, and judges what
// they did from the fake host's call log. Enter or the select key acts on the current field, while
// other keys go to the menu bar, whose answer decides whether the screen library still gets them.
// Menu commands open help, exit after a popup or leave the module. SetUp must run before each
// case, because the checks count calls in the log.
class KeysTest : public ::testing::Test {
 protected:
  // Builds by hand what the handlers need: a context and a loaded screen, which the log names
  // screen1. The looping tests call it again for every case, which also replaces the host pointer.
  void SetUp() override {
    host = &fake_reset();
    // Operations on field 0 and 1 find no files: their report and copies fail harmlessly.
    host->root_prefix = "/nonexistent-qfix-root/";
    host->data_prefix = "/nonexistent-qfix-root/DATA\\";
    host->screens.push_back(std::make_unique<ScrScreen>(ScrScreen{1, "screen", 0}));
    module_reset();
    module_state.context = &host->context;
    module_state.main_screen = host->screens.back().get();
  }
  bool rebuild_ran() const { return host->count_call("scr_set_field_text(screen1,,4)") == 1; }
  // Going to field 3 alone is not proof of an empty, so a run with the rebuild's mark, the cleared
  // text of field 4, is ruled out first.
  bool empty_ran() const {
    return !rebuild_ran() && host->count_call("scr_goto_field(screen1,3)") == 1;
  }
  FakeHost* host = nullptr;
};

TEST_F(KeysTest, KeysAgainstFieldsAndTheMenuBarsAnswer) {
  enum Action { none, rebuild, empty, leave };
  struct Case {
    int32_t key;
    int32_t field;
    uint8_t menu_answer;
    uint8_t result;
    Action action;
    bool offered;
  };
  // Selection keys return 1 on any field and never reach the menu bar, even on fields 3 and 5
  // where nothing happens. Esc returns 1 whatever the bar answers. For other keys the result is 1
  // only if the bar answers exactly 1, so F10 answered with 2 gives 0.
  const Case cases[] = {
      {key_enter, 0, 1, 1, rebuild, false}, {key_select, 0, 1, 1, rebuild, false},
      {key_enter, 1, 1, 1, empty, false},   {key_select, 1, 0, 1, empty, false},
      {key_enter, 2, 1, 1, leave, false},   {key_select, 2, 0, 1, leave, false},
      {key_enter, 3, 1, 1, none, false},    {key_enter, 5, 0, 1, none, false},
      {key_esc, 0, 0, 1, none, true},  // not taken: swallowed
      {key_esc, 0, 1, 1, none, true},  // taken by the bar
      {0x4400, 0, 1, 1, none, true},   // F10, taken
      {0x4400, 0, 2, 0, none, true},   // only exactly 1 means taken
      {0x5000, 1, 0, 0, none, true},   // Down: the screen library's
      {0x1C0A, 0, 0, 0, none, true},   // not a selection key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.key << " field " << c.field << " answer " << int(c.menu_answer));
    SetUp();
    host->current_field = c.field;
    const uint8_t answer = c.menu_answer;
    host->offer_key = [answer](int32_t) { return answer; };
    EXPECT_EQ(screen_key(module_state.main_screen, c.key), c.result);
    EXPECT_EQ(host->calls_starting("menu_offer_key").size(), c.offered ? 1u : 0u);
    EXPECT_EQ(rebuild_ran(), c.action == rebuild);
    EXPECT_EQ(empty_ran(), c.action == empty);
    const bool left = host->count_call("scr_end(screen1,1)") == 1;
    EXPECT_EQ(left, c.action == leave);
    if (c.action == leave) {
      EXPECT_THAT(host->calls_starting("filelist_pop"), ElementsAre("filelist_pop()"));
    }
  }
}

TEST_F(KeysTest, TheLeaveFieldEndsTheLoopWhateverTheListSays) {
  // An empty answer from the list doesn't stop this path, unlike command_leave, which then does
  // nothing more.
  host->filelist_pop_result = 0;
  host->current_field = 2;
  EXPECT_EQ(screen_key(module_state.main_screen, key_enter), 1);
  EXPECT_THAT(host->calls,
              ElementsAre("scr_current_field(screen1)", "filelist_pop()", "scr_end(screen1,1)"));
}

TEST_F(KeysTest, HelpOpensTheModulesHelpSetAtItsContext) {
  menu_command(command_help);
  EXPECT_THAT(host->calls_starting("helpsys_go"),
              ElementsAre("helpsys_go(/nonexistent-qfix-root/MODULES\\QFIX\\HELP,3000)"));
}

TEST_F(KeysTest, ExitNeedsThePopupToAnswerExactlyOne) {
  struct Case {
    int32_t popup_result;
    bool shown;
    bool exits;
  };
  const Case cases[] = {{1, true, true}, {0, true, false}, {2, true, false}, {-1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.popup_result);
    SetUp();
    host->popup_result = c.popup_result;
    if (!c.shown) {
      // Makes the popup's set fail to open, so the popup never appears and its answer of -1 is not
      // what prevents the exit.
      host->set_opens = [](std::string_view path) { return !path.starts_with("C:\\POP\\"); };
    }
    menu_command(command_exit);
    EXPECT_EQ(host->calls_starting("scr_open_set(C:\\POP\\CHKDOS.L03,popup)").size(), 1u);
    if (c.exits) {
      // Exit clears the whole list, where leaving pops one entry, and ending the screen's loop
      // must come last.
      EXPECT_THAT(host->calls_starting("filelist_clear"), ElementsAre("filelist_clear()"));
      EXPECT_EQ(host->calls.back(), "scr_end(screen1,1)");
    } else {
      EXPECT_THAT(host->calls_starting("filelist_clear"), IsEmpty());
      EXPECT_THAT(host->calls_starting("scr_end"), IsEmpty());
    }
  }
}

TEST_F(KeysTest, LeaveNeedsTheModulesEntryTakenOffTheList) {
  // Any nonzero result counts as an entry taken off, so 7 leaves just as 1 does; with 0 the screen
  // stays.
  for (int32_t popped : {1, 7, 0}) {
    SCOPED_TRACE(popped);
    SetUp();
    host->filelist_pop_result = popped;
    menu_command(command_leave);
    if (popped != 0) {
      EXPECT_THAT(host->calls, ElementsAre("filelist_pop()", "scr_leave(screen1)"));
    } else {
      EXPECT_THAT(host->calls, ElementsAre("filelist_pop()"));
    }
  }
}

TEST_F(KeysTest, OtherCommandsDoNothing) {
  // The log is checked once after the loop, so a single call from any of these numbers fails the
  // test. 3000 is the help context, not a command.
  for (int32_t command : {0, 1, 5, 6, 8, 17, 19, -4, 3000}) {
    menu_command(command);
  }
  EXPECT_THAT(host->calls, IsEmpty());
}

TEST_F(KeysTest, LeavingIsAlwaysAllowed) {
  EXPECT_EQ(may_leave(), 1);
}

}  // namespace
