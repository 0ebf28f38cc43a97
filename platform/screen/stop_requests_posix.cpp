// Stop requests on Linux: SIGINT, SIGTERM and SIGHUP.
#include <signal.h>
#include <unistd.h>

#include <array>

#include "platform/screen/backend.h"
#include "platform/screen/stop_requests.h"

namespace cscape {

namespace {

// The signals by which the operator, a shell or the system asks the program to stop.
constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

// The first stop signal's number, 0 before one came. Kept outside the library's state, which a
// handler cannot reach safely; cleared on the host's thread when a backend is chosen or ended.
volatile sig_atomic_t g_stop_signal = 0;

bool g_taken = false;
std::array<struct sigaction, kStopSignals.size()> g_previous_actions{};

// The first signal is a request that the input loops answer as the operator's Esc; the program
// then leaves the module the ordinary way. A second one means the operator will not wait for
// that: the terminal is put back with what a handler may call, and the process ends.
extern "C" void on_stop_signal(int number) {
  if (g_stop_signal != 0) {
    restore_terminal_now();
    ::_exit(128 + number);
  }
  g_stop_signal = number;
}

}  // namespace

// Without SA_RESTART, so that a blocking read of the terminal returns to see the request. A
// signal that was ignored when the program started (as nohup leaves SIGHUP) stays ignored.
void take_stop_requests() {
  if (g_taken) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int number : kStopSignals) {
    sigaddset(&action.sa_mask, number);  // two signals at once are still a first and a second
  }
  action.sa_flags = 0;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], nullptr, &g_previous_actions[i]);
    if (g_previous_actions[i].sa_handler != SIG_IGN) {
      ::sigaction(kStopSignals[i], &action, nullptr);
    }
  }
  g_taken = true;
}

void release_stop_requests() {
  if (!g_taken) {
    return;
  }
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], &g_previous_actions[i], nullptr);
  }
  g_taken = false;
}

int stop_request() {
  return g_stop_signal;
}

void clear_stop_request() {
  g_stop_signal = 0;
}

}  // namespace cscape
