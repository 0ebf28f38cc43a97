// Stop requests as the system delivers them, for the tests of the stop requests: a signal raised
// in the test's own process, whose handler has run when raise() returns.
#pragma once

#include <csignal>

namespace screen_test {

struct StopRequest {
  const char* name;
  int number;  // the signal's number, as stop_signal() gives it
  int native;  // the signal
};

inline constexpr StopRequest kInterrupt{"SIGINT", SIGINT, SIGINT};
inline constexpr StopRequest kTerminate{"SIGTERM", SIGTERM, SIGTERM};
inline constexpr StopRequest kHangUp{"SIGHUP", SIGHUP, SIGHUP};

// Delivers `request` and returns once the library has had it; a second request ends the process
// before that.
inline void request_stop(const StopRequest& request) {
  ::raise(request.native);
}

}  // namespace screen_test
