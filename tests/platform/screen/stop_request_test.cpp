// The stop requests while a backend is chosen (SIGINT, SIGTERM, SIGHUP; on Win32 the console's
// control events): the first is a request that the poll answers with one Esc and every blocking
// read with the end of its loop; a second one ends the process. Requests are made in the test's
// own process where the first one is all there is, and in a death test's child where the process
// is to end. signal_test.cpp and console_stop_test.cpp have the tests of each system's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/screen/pc_keys.h"
#include "tests/platform/screen/screen_fixture.h"
#include "tests/platform/screen/stop_request.h"

namespace {

namespace key = cscape::key;
using screen_test::hook_body;
using screen_test::kHangUp;
using screen_test::kInterrupt;
using screen_test::kTerminate;
using screen_test::request_stop;
using screen_test::StopRequest;

class StopSignalTest : public screen_test::ScreenTest {};

struct FirstSignalCase {
  StopRequest request;
  const char* script;
  std::vector<int32_t> polled_after_esc;  // the script's keys the poll then takes
};

class FirstSignalTest : public StopSignalTest,
                        public ::testing::WithParamInterface<FirstSignalCase> {};

TEST_P(FirstSignalTest, ThePollSeesOneEscThenTheScriptAndEveryBlockingReadEnds) {
  const FirstSignalCase& c = GetParam();
  use_script(c.script);
  ASSERT_EQ(cscape::stop_signal(), 0);
  request_stop(c.request);
  EXPECT_EQ(cscape::stop_signal(), c.request.number);
  EXPECT_TRUE(cscape::key_ready());
  EXPECT_TRUE(cscape::key_ready());  // looking does not take it
  EXPECT_EQ(cscape::poll_key(), key::esc);
  for (const int32_t expected : c.polled_after_esc) {
    EXPECT_TRUE(cscape::key_ready());
    EXPECT_EQ(cscape::poll_key(), expected);
  }
  EXPECT_FALSE(cscape::key_ready());
  EXPECT_EQ(cscape::poll_key(), 0);
  // The script still holds Enter, which no read gives any more; and that is no end of the
  // script.
  EXPECT_EQ(cscape::read_key(), std::nullopt);
  EXPECT_EQ(cscape::read_key(), std::nullopt);
  EXPECT_FALSE(cscape::input_ended());
  EXPECT_EQ(cscape::stop_signal(), c.request.number);
}

INSTANTIATE_TEST_SUITE_P(Signals, FirstSignalTest,
                         ::testing::Values(FirstSignalCase{kTerminate, "Enter", {}},
                                           FirstSignalCase{kInterrupt, "@Down Enter", {key::down}},
                                           FirstSignalCase{
                                               kHangUp, "@Down @Up Enter", {key::down, key::up}}),
                         [](const ::testing::TestParamInfo<FirstSignalCase>& info) {
                           return std::string(info.param.request.name);
                         });

TEST_F(StopSignalTest, AKeyReadBeforeTheSignalIsTheOperatorsAndTheRequestComesAfter) {
  use_script("Down Enter");
  EXPECT_EQ(cscape::read_key(), key::down);
  request_stop(kTerminate);
  EXPECT_EQ(cscape::read_key(), std::nullopt);
  EXPECT_FALSE(cscape::input_ended());
}

TEST_F(StopSignalTest, EndingTheBackendOrChoosingOneAnewClearsTheRequest) {
  use_script("Enter");
  request_stop(kInterrupt);
  ASSERT_EQ(cscape::stop_signal(), kInterrupt.number);
  cscape::shutdown();
  EXPECT_EQ(cscape::stop_signal(), 0);
  EXPECT_FALSE(cscape::key_ready());  // the backend a program gets without choosing one

  use_script("@Down Enter");
  request_stop(kTerminate);
  ASSERT_EQ(cscape::stop_signal(), kTerminate.number);
  use_script("@Down Enter");
  EXPECT_EQ(cscape::stop_signal(), 0);
  EXPECT_EQ(cscape::poll_key(), key::down);
  EXPECT_EQ(cscape::read_key(), key::enter);
  EXPECT_EQ(cscape::read_key(), std::nullopt);
  EXPECT_TRUE(cscape::input_ended());
  EXPECT_EQ(cscape::stop_signal(), 0);
}

// How a child that makes stop requests ends, after `body` ran in it on a fresh headless backend.
struct EndCase {
  const char* name;
  std::function<void()> body;
  std::function<bool(int)> ends;
};

class ProcessEndTest : public StopSignalTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ProcessEndTest, TheChildEndsAsItShould) {
  const EndCase& c = GetParam();
  EXPECT_EXIT(
      {
        use_script("Enter");
        c.body();
        std::_Exit(0);
      },
      c.ends, "");
}

void request_both(const StopRequest& first, const StopRequest& second) {
  request_stop(first);
  if (cscape::stop_signal() != first.number) {
    std::_Exit(1);
  }
  request_stop(second);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ProcessEndTest,
    ::testing::Values(EndCase{"SecondSignalEndsWithItsNumber",
                              [] { request_both(kInterrupt, kTerminate); },
                              ::testing::ExitedWithCode(128 + kTerminate.number)},
                      EndCase{"SameSignalTwice", [] { request_both(kHangUp, kHangUp); },
                              ::testing::ExitedWithCode(128 + kHangUp.number)},
                      EndCase{"AnInterruptAfterAHangUp", [] { request_both(kHangUp, kInterrupt); },
                              ::testing::ExitedWithCode(128 + kInterrupt.number)}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A form and a popup over it, as the module runs them; the hooks are the tests'.
using NestedLoopTest = screen_test::FormTest;

TEST_F(NestedLoopTest, ASignalInAPopupEndsThePopupAndTheLoopUnderIt) {
  use_script("F2 Down Down Enter Down");
  std::vector<int32_t> form_keys;
  std::vector<int32_t> popup_keys;
  int32_t answer = -1;
  scr_set_key_hook(form, screen_test::test_hook);
  hook_body = [&](ScrScreen* screen, int32_t k) -> uint8_t {
    if (screen == ask) {
      popup_keys.push_back(k);
      if (popup_keys.size() == 2) {
        request_stop(kTerminate);
      }
      return 0;
    }
    form_keys.push_back(k);
    if (k == key::function(2)) {
      scr_show(ask);
      answer = scr_run(ask);
      return 1;
    }
    return 0;
  };
  EXPECT_EQ(scr_run(form), 0);
  EXPECT_EQ(answer, 0);  // as when no key is to come: no choice
  EXPECT_EQ(popup_keys, (std::vector<int32_t>{key::down, key::down}));
  EXPECT_EQ(form_keys, std::vector<int32_t>{key::function(2)});
  EXPECT_FALSE(cscape::input_ended());
  EXPECT_EQ(cscape::stop_signal(), kTerminate.number);
}

TEST_F(NestedLoopTest, ASignalDuringAnOperationIsSeenAtItsNextPollAndTheLoopEndsAfterIt) {
  use_script("Enter Down Enter");
  int stopped_at = 0;
  int records_done = 0;
  std::vector<int32_t> form_keys;
  scr_set_key_hook(form, screen_test::test_hook);
  hook_body = [&](ScrScreen*, int32_t k) -> uint8_t {
    form_keys.push_back(k);
    if (k != key::enter) {
      return 0;
    }
    for (int record = 1; record <= 10000; ++record) {
      records_done = record;
      if (record == 120) {
        request_stop(kInterrupt);
      }
      if (record % 50 == 0 && scr_key_ready() != 0 && scr_read_key() == key::esc) {
        stopped_at = record;
        break;
      }
    }
    return 1;
  };
  EXPECT_EQ(scr_run(form), 0);
  EXPECT_EQ(stopped_at, 150);
  EXPECT_EQ(records_done, 150);
  EXPECT_EQ(form_keys, std::vector<int32_t>{key::enter});
  EXPECT_FALSE(cscape::input_ended());
}

}  // namespace
