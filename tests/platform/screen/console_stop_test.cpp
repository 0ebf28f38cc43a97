// The console's control events on Win32 beyond what stop_request_test.cpp tests on both
// systems: real events made with GenerateConsoleCtrlEvent in a console of the test's own
// (console_child.h), the console put back on every way out of a program on the terminal backend,
// and the earlier handling given back. Only Ctrl-C can be made so: Wine implements no other
// event (stop_requests_windows.cpp).
//
// Not tested here: that a Ctrl-C which the process ignores (SetConsoleCtrlHandler(NULL, TRUE))
// stays ignored. Windows itself keeps such an event from every handler, the library's too, and
// an event that did not come cannot be told from one that comes late.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/screen/cscape_api.h"
#include "tests/platform/screen/console_child.h"
#include "tests/platform/screen/screen_fixture.h"

namespace {

using console_child::ActiveBuffer;
using console_child::Console;
using console_child::console_state;
using ::testing::HasSubstr;

// Waits until `done` holds; false when it did not within a deadline far beyond any wait here.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    Sleep(1);
  }
  return true;
}

// Ctrl-C to every process of this console.
void ctrl_c() {
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
}

using ConsoleStopTest = screen_test::ScreenTest;

TEST_F(ConsoleStopTest, OnlyTheStopEventsAreTakenAndOnlyWhileABackendIsChosen) {
  EXPECT_NE(cscape::console_control(CTRL_LOGOFF_EVENT), TRUE);
  EXPECT_NE(cscape::console_control(CTRL_SHUTDOWN_EVENT), TRUE);
  EXPECT_EQ(cscape::stop_signal(), 0);
  cscape::shutdown();
  EXPECT_EQ(cscape::console_control(CTRL_C_EVENT), FALSE);
  EXPECT_EQ(cscape::console_control(CTRL_BREAK_EVENT), FALSE);
  EXPECT_EQ(cscape::stop_signal(), 0);
}

TEST_F(ConsoleStopTest, CtrlCEndsTheBlockingWaitAndTheProgramLeavesTheOrdinaryWay) {
  if (console_child::role().empty()) {
    return console_child::expect_passes_in_child();
  }
  console_child::mark_console(L"<before the backend>");
  const console_child::ConsoleState before = console_state();
  cscape::use_terminal();
  cscape::screen().text(0, 0, "<waiting>", 0x07);
  // Whether the event comes before the wait begins or during it, the wait is to end.
  std::thread event(ctrl_c);
  const std::optional<int32_t> key = cscape::read_key();
  event.join();
  EXPECT_EQ(key, std::nullopt);
  EXPECT_EQ(cscape::stop_signal(), SIGINT);
  EXPECT_FALSE(cscape::input_ended());
  const ActiveBuffer backends;  // the backend still has the console; held (console_test.cpp)
  EXPECT_EQ(backends.screen_text(0, 0, 9), L"<waiting>");
  cscape::shutdown();
  EXPECT_EQ(console_state(), before);
}

std::atomic<int> g_earlier_events{0};
BOOL WINAPI earlier_handler(DWORD) {
  g_earlier_events += 1;
  return TRUE;
}

TEST_F(ConsoleStopTest, TheProgramsEarlierHandlerHasTheEventsAgainAfterShutdown) {
  if (console_child::role().empty()) {
    return console_child::expect_passes_in_child();
  }
  cscape::shutdown();  // the fixture's backend: the program's handler comes first
  ASSERT_TRUE(SetConsoleCtrlHandler(earlier_handler, TRUE));
  use_script("Enter");
  ctrl_c();
  ASSERT_TRUE(wait_until([] { return cscape::stop_signal() != 0; }));
  EXPECT_EQ(cscape::stop_signal(), SIGINT);
  EXPECT_EQ(g_earlier_events, 0);  // the library's handler, the last registered, took it
  cscape::shutdown();
  ctrl_c();
  EXPECT_TRUE(wait_until([] { return g_earlier_events != 0; }));
  EXPECT_EQ(g_earlier_events, 1);
  EXPECT_EQ(cscape::stop_signal(), 0);
  SetConsoleCtrlHandler(earlier_handler, FALSE);
}

TEST_F(ConsoleStopTest, AfterShutdownCtrlCHasItsDefaultHandlingAgain) {
  if (console_child::role().empty()) {
    const console_child::Result result = console_child::run("child", Console::own);
    // Windows' own handler ends the process with STATUS_CONTROL_C_EXIT; Wine's with 0, which the
    // child gives no other way.
    EXPECT_TRUE(result.exit_code == STATUS_CONTROL_C_EXIT || result.exit_code == 0)
        << std::hex << result.exit_code << " " << result.failures;
    return;
  }
  cscape::shutdown();
  ctrl_c();
  wait_until([] { return false; });
  std::_Exit(1);  // the event did not end the process
}

// A way out of a program while the terminal backend has the console, and the exit status it
// ends the program with.
struct WayOut {
  const char* name;
  std::function<void()> leave;
  DWORD exit_code;
};

class WayOutTest : public ConsoleStopTest, public ::testing::WithParamInterface<WayOut> {};

BOOL WINAPI swallow(DWORD) {
  return TRUE;
}

// Events by which the grandchild tells the child that its backend has the console and the child
// answers that it holds the backend's screen buffer, named after the child's process.
std::wstring event_name(DWORD child, const wchar_t* what) {
  return L"qfix-console-" + std::to_wstring(child) + L"-" + what;
}

// The program runs in a grandchild on the child's console; the child sees the console after it.
TEST_P(WayOutTest, PutsTheConsoleBack) {
  const WayOut& way = GetParam();
  const std::string role = console_child::role();
  if (role.empty()) {
    return console_child::expect_passes_in_child();
  }
  if (role == "child") {
    // Every process of the console gets the grandchild's Ctrl-C.
    ASSERT_TRUE(SetConsoleCtrlHandler(swallow, TRUE));
    console_child::mark_console(L"<before the program>");
    const console_child::ConsoleState before = console_state();
    const DWORD self = GetCurrentProcessId();
    const HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, event_name(self, L"taken").c_str());
    const HANDLE held = CreateEventW(nullptr, TRUE, FALSE, event_name(self, L"held").c_str());
    ASSERT_NE(taken, nullptr);
    ASSERT_NE(held, nullptr);
    // The backend's screen buffer, held open from while the grandchild runs until after its
    // end, as in console_test.cpp.
    std::optional<ActiveBuffer> backends;
    std::wstring shown_then;
    std::thread holder([&] {
      if (WaitForSingleObject(taken, 60000) == WAIT_OBJECT_0) {
        backends.emplace();
        shown_then = backends->screen_text(0, 0, 22);
      }
      SetEvent(held);
    });
    const console_child::Result result = console_child::run("grandchild", Console::shared);
    SetEvent(taken);  // for a grandchild that never got so far
    holder.join();
    CloseHandle(taken);
    CloseHandle(held);
    EXPECT_EQ(result.exit_code, way.exit_code) << result.failures;
    EXPECT_EQ(shown_then, L"<the program's screen>");
    EXPECT_EQ(console_state(), before);
    if (std::string(way.name) == "AnExceptionNobodyCatches") {
      // Its message was written after the console was put back, and stays.
      const ActiveBuffer shown;
      std::wstring all;
      for (int row = 0; row < 150; ++row) {
        all += shown.text(row, 0, 80);
      }
      EXPECT_NE(all.find(L"nobody catches this"), std::wstring::npos);
    }
    return;
  }
  cscape::use_terminal();
  cscape::screen().text(0, 0, "<the program's screen>", 0x1F);
  cscape::present_now();
  if (ActiveBuffer().screen_text(0, 0, 22) != L"<the program's screen>") {
    std::_Exit(100);  // the backend does not have the console
  }
  DWORD child = 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W process{};
  process.dwSize = sizeof process;
  for (BOOL more = Process32FirstW(snapshot, &process); more && child == 0;
       more = Process32NextW(snapshot, &process)) {
    if (process.th32ProcessID == GetCurrentProcessId()) {
      child = process.th32ParentProcessID;
    }
  }
  CloseHandle(snapshot);
  const HANDLE taken = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name(child, L"taken").c_str());
  const HANDLE held = OpenEventW(SYNCHRONIZE, FALSE, event_name(child, L"held").c_str());
  if (taken == nullptr || held == nullptr || !SetEvent(taken) ||
      WaitForSingleObject(held, 60000) != WAIT_OBJECT_0) {
    std::_Exit(103);
  }
  way.leave();
  std::_Exit(101);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WayOutTest,
    ::testing::Values(
        WayOut{"ASecondCtrlC",
               [] {
                 ctrl_c();
                 if (cscape::read_key() || cscape::stop_signal() != SIGINT) {
                   std::_Exit(102);
                 }
                 ctrl_c();  // an operation that does not poll meanwhile
                 wait_until([] { return false; });
               },
               128 + SIGINT},
        WayOut{"AnExceptionNobodyCatches",
               [] { std::thread([] { throw std::runtime_error("nobody catches this"); }).join(); },
               3},
        WayOut{"ExitWithoutShutdown", [] { std::exit(7); }, 7},
        WayOut{"Shutdown",
               [] {
                 cscape::shutdown();
                 std::_Exit(8);
               },
               8}),
    [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

}  // namespace
