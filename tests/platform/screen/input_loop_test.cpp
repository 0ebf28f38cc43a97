// The input loop on the headless backend: cursor, key hook, ways out, popups, nesting, the end
// of a script and the Esc poll.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "module/bindings.h"
#include "platform/screen/pc_keys.h"
#include "tests/platform/screen/screen_fixture.h"

namespace {

namespace key = cscape::key;
using screen_test::hook_body;
using screen_test::kFormSet;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A key as the hook saw it, with the field under the cursor then.
struct Seen {
  int32_t key;
  int32_t field;
  friend bool operator==(const Seen&, const Seen&) = default;
};

class InputLoopTest : public screen_test::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    set = open(kFormSet);
    ASSERT_NE(set, nullptr);
    form = scr_load(set, "form", 0);
    ASSERT_NE(form, nullptr);
  }
  void TearDown() override {
    scr_close(form);
    scr_close_set(set);
    ScreenTest::TearDown();
  }

  // Runs the form with `script`, the hook recording each key and answering with `answer`.
  int32_t run(std::string_view script, std::function<uint8_t(ScrScreen*, int32_t)> answer = {}) {
    use_script(script);
    scr_set_key_hook(form, screen_test::test_hook);
    hook_body = [this, answer](ScrScreen* screen, int32_t k) -> uint8_t {
      seen.push_back({k, scr_current_field(screen)});
      return answer ? answer(screen, k) : 0;
    };
    return scr_run(form);
  }

  ScrSet* set = nullptr;
  ScrScreen* form = nullptr;
  std::vector<Seen> seen;
};

TEST_F(InputLoopTest, CursorMovesOverUnprotectedFieldsOnly) {
  scr_protect_field(form, 1);
  scr_protect_field(form, 3);
  EXPECT_EQ(run("Down Down Up Tab Shift-Tab Right Left"), 0);
  EXPECT_THAT(
      seen, ElementsAre(Seen{key::down, 0}, Seen{key::down, 2}, Seen{key::up, 0}, Seen{key::tab, 2},
                        Seen{key::shift_tab, 0}, Seen{key::right, 2}, Seen{key::left, 0}));
  EXPECT_EQ(scr_current_field(form), 2);  // Left from 0 wraps past 3 to 2
}

TEST_F(InputLoopTest, LoopStartsOnAnUnprotectedField) {
  scr_protect_field(form, 0);
  run("Down");
  EXPECT_THAT(seen, ElementsAre(Seen{key::down, 1}));
  EXPECT_EQ(scr_current_field(form), 2);
}

TEST_F(InputLoopTest, NoUsableFieldLeavesTheCursorWhereItIs) {
  for (int32_t field = 0; field < 4; ++field) {
    scr_protect_field(form, field);
  }
  run("Down Up");
  EXPECT_EQ(scr_current_field(form), 0);
}

TEST_F(InputLoopTest, HookSeesEveryKeyFirstAndAKeyItTakesIsNotHandledAgain) {
  // The hook takes Down; Up reaches the library.
  run("Down F1 Down Up Enter Esc 0x4606",
      [](ScrScreen*, int32_t k) -> uint8_t { return k == key::down ? 1 : 0; });
  EXPECT_THAT(
      seen, ElementsAre(Seen{key::down, 0}, Seen{key::f1, 0}, Seen{key::down, 0}, Seen{key::up, 0},
                        Seen{key::enter, 3}, Seen{key::esc, 3}, Seen{key::select, 3}));
}

TEST_F(InputLoopTest, ScrEndFromTheHookEndsWithItsResultAndLeavesTheRestOfTheScript) {
  EXPECT_EQ(run("Down x Down Up",
                [](ScrScreen* screen, int32_t k) -> uint8_t {
                  if (k == 0x2D78) {  // x
                    scr_end(screen, 42);
                    return 1;
                  }
                  return 0;
                }),
            42);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(cscape::read_key(), key::down);  // not taken by the ended loop
  EXPECT_FALSE(cscape::input_ended());
}

TEST_F(InputLoopTest, ScrLeaveEndsTheLoop) {
  EXPECT_EQ(run("Down Up Down",
                [](ScrScreen* screen, int32_t k) -> uint8_t {
                  if (k == key::up) {
                    scr_leave(screen);
                    return 1;
                  }
                  return 0;
                }),
            0);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(cscape::read_key(), key::down);
}

TEST_F(InputLoopTest, EnterAndEscOnAMainScreenDoNotEndIt) {
  // Neither the main screen's field functions (no slot 2) nor Esc end the loop; the script's
  // end does.
  EXPECT_EQ(run("Enter Esc Enter 0x4606 Down"), 0);
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_TRUE(cscape::input_ended());
  EXPECT_EQ(scr_current_field(form), 1);
}

struct PopupCase {
  const char* script;
  int32_t initial_field;
  int32_t result;
};

class PopupTest : public screen_test::ScreenTest,
                  public ::testing::WithParamInterface<PopupCase> {};

// The shipped exit confirmation, opened with the module's popup table.
TEST_P(PopupTest, EnterGivesTheFieldsResultAndEscGivesZero) {
  const PopupCase& c = GetParam();
  ScrSet* set = scr_open_set((platform_test::shipped_tree() / "POPUPS/CHKDOS.L03").string().c_str(),
                             popup_bindings);
  ASSERT_NE(set, nullptr);
  ScrScreen* popup = scr_load(set, "popup", 1);
  scr_close_set(set);
  ASSERT_NE(popup, nullptr);
  use_script(c.script);
  scr_goto_field(popup, c.initial_field);
  scr_show(popup);
  EXPECT_EQ(scr_run(popup), c.result) << c.script;
  EXPECT_EQ(cscape::read_key(), key::f1) << "the popup took no key after its end";
  scr_close(popup);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PopupTest,
    ::testing::Values(PopupCase{"Enter F1", 0, 1}, PopupCase{"Down Enter F1", 0, 2},
                      PopupCase{"Down Down Enter F1", 0, 1}, PopupCase{"Enter F1", 1, 2},
                      PopupCase{"0x4606 F1", 0, 1}, PopupCase{"Esc F1", 0, 0},
                      PopupCase{"Down Esc F1", 0, 0}, PopupCase{"x F1 Esc F1", 0, 0}));

TEST_F(InputLoopTest, PopupRunsInsideTheKeyHookAndTheMainLoopGoesOn) {
  ScrScreen* ask = scr_load(set, "ask", 1);
  ASSERT_NE(ask, nullptr);
  scr_set_key_hook(ask, nullptr);  // its keys are not to be recorded as the form's
  int32_t answer = -1;
  EXPECT_EQ(run("F2 Down Enter Down",
                [&](ScrScreen*, int32_t k) -> uint8_t {
                  if (k != key::function(2)) {
                    return 0;
                  }
                  scr_show(ask);
                  answer = scr_run(ask);
                  return 1;
                }),
            0);
  EXPECT_EQ(answer, 2);
  // The main hook saw F2 and the last Down; the popup's keys were its own.
  EXPECT_THAT(seen, ElementsAre(Seen{key::function(2), 0}, Seen{key::down, 0}));
  EXPECT_EQ(scr_current_field(form), 1);
  scr_close(ask);
}

TEST_F(InputLoopTest, TheEndOfTheScriptEndsEveryLoop) {
  ScrScreen* ask = scr_load(set, "ask", 1);
  ASSERT_NE(ask, nullptr);
  scr_set_key_hook(ask, nullptr);  // its keys are not to be recorded as the form's
  int32_t answer = -1;
  EXPECT_EQ(run("F2 Down",
                [&](ScrScreen*, int32_t k) -> uint8_t {
                  if (k == key::function(2)) {
                    answer = scr_run(ask);
                    return 1;
                  }
                  return 0;
                }),
            0);
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(cscape::input_ended());
  EXPECT_EQ(cscape::read_key(), std::nullopt);
  EXPECT_EQ(scr_run(form), 0);  // a loop started after the end ends at once
  scr_close(ask);
}

TEST_F(InputLoopTest, TheHookNamedInTheSetIsThePopupsFirstHook) {
  ScrScreen* ask = scr_load(set, "ask", 1);
  ASSERT_NE(ask, nullptr);
  use_script("Down Esc");
  hook_body = [this](ScrScreen* screen, int32_t k) -> uint8_t {
    seen.push_back({k, scr_current_field(screen)});
    return 0;
  };
  EXPECT_EQ(scr_run(ask), 0);
  EXPECT_THAT(seen, ElementsAre(Seen{key::down, 0}, Seen{key::esc, 1}));
  scr_close(ask);
}

TEST_F(InputLoopTest, PollSeesMarkedKeysOnly) {
  use_script("Down @Esc Enter @Down");
  EXPECT_EQ(scr_key_ready(), 0);  // Down is for the operator's next read
  EXPECT_EQ(scr_read_key(), 0);
  EXPECT_EQ(cscape::read_key(), key::down);
  EXPECT_EQ(scr_key_ready(), 1);
  EXPECT_EQ(scr_read_key(), key::esc);
  EXPECT_EQ(scr_key_ready(), 0);
  EXPECT_EQ(cscape::read_key(), key::enter);
  EXPECT_EQ(cscape::read_key(), key::down);  // a marked key also goes to a blocking read
  EXPECT_EQ(cscape::read_key(), std::nullopt);
  EXPECT_EQ(scr_key_ready(), 0);
}

// An operation that polls like the rebuild: many records, the poll at every 50th.
struct PollCase {
  const char* script;
  int escs_seen;
  std::vector<Seen> main_keys;
};

class OperationPollTest : public InputLoopTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(OperationPollTest, KeysTypedAheadWaitForTheOperatorAndMarkedOnesReachThePoll) {
  const PollCase& c = GetParam();
  int escs = 0;
  run(c.script, [&](ScrScreen*, int32_t k) -> uint8_t {
    if (k != key::enter) {
      return 0;
    }
    for (int record = 1; record <= 10000; ++record) {
      if (record % 50 == 0 && scr_key_ready() != 0 && scr_read_key() == key::esc) {
        ++escs;
        break;
      }
    }
    return 1;
  });
  EXPECT_EQ(escs, c.escs_seen);
  EXPECT_THAT(seen, ElementsAreArray(c.main_keys));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OperationPollTest,
    ::testing::Values(
        PollCase{"Enter Down Down", 0, {{key::enter, 0}, {key::down, 0}, {key::down, 1}}},
        PollCase{"Enter Esc Down", 0, {{key::enter, 0}, {key::esc, 0}, {key::down, 0}}},
        PollCase{"Enter @Esc Down", 1, {{key::enter, 0}, {key::down, 0}}},
        PollCase{"Enter @Down Down", 0, {{key::enter, 0}, {key::down, 0}}}));

}  // namespace
