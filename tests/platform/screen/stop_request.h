// Stop requests as the system delivers them, for the tests of both systems. Linux: a signal
// raised in the test's own process, whose handler has run when raise() returns. Win32: a console
// control event handed to the library's handler (cscape::console_control) on a thread of its
// own, as Windows hands it; CTest runs the tests without a console in which the event could be
// made (console_stop_test.cpp makes one).
#pragma once

#include <csignal>

#if defined(_WIN32)
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/screen/cscape_api.h"
#endif

namespace screen_test {

struct StopRequest {
  const char* name;
  int number;  // the signal's number, as stop_signal() gives it
  int native;  // the signal, or the control event
};

#if defined(_WIN32)
inline constexpr StopRequest kInterrupt{"CtrlC", SIGINT, CTRL_C_EVENT};
inline constexpr StopRequest kTerminate{"CtrlBreak", SIGTERM, CTRL_BREAK_EVENT};
// The console's closing, where Linux has the terminal's hangup.
inline constexpr StopRequest kHangUp{"Close", SIGTERM, CTRL_CLOSE_EVENT};
#else
inline constexpr StopRequest kInterrupt{"SIGINT", SIGINT, SIGINT};
inline constexpr StopRequest kTerminate{"SIGTERM", SIGTERM, SIGTERM};
inline constexpr StopRequest kHangUp{"SIGHUP", SIGHUP, SIGHUP};
#endif

// Delivers `request` and returns once the library has had it; a second request ends the process
// before that.
inline void request_stop(const StopRequest& request) {
#if defined(_WIN32)
  const bool first = cscape::stop_signal() == 0;
  std::thread handler([event = request.native] { cscape::console_control(event); });
  if (request.native != CTRL_CLOSE_EVENT) {
    handler.join();
    return;
  }
  // The handler returns from the close event only when the process ends: its thread is left
  // waiting there, and the request has been had once stop_signal() tells of it (a second request
  // ends the process meanwhile). The deadline is far beyond either.
  handler.detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((!first || cscape::stop_signal() == 0) && std::chrono::steady_clock::now() < deadline) {
    Sleep(1);
  }
#else
  ::raise(request.native);
#endif
}

}  // namespace screen_test
