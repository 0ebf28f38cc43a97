// Stop requests on Win32: the console's control events. Windows hands each one to the handlers
// registered with SetConsoleCtrlHandler, the last registered first, on a thread it starts for
// the event; each is known by the number of the POSIX signal it stands for, so that the host
// program tells of it in the same words on both systems:
//
//   CTRL_C_EVENT      Ctrl-C                                   SIGINT  (2)
//   CTRL_BREAK_EVENT  Ctrl-Break                               SIGTERM (15)
//   CTRL_CLOSE_EVENT  the console window is closed             SIGTERM (15)
//
// The logoff and shutdown events go on to the next handler. A process whose Ctrl-C is ignored
// (SetConsoleCtrlHandler(NULL, TRUE), inherited from its parent, as a process started with
// CREATE_NEW_PROCESS_GROUP has it) never gets CTRL_C_EVENT: Windows keeps it ignored, as POSIX
// keeps a signal ignored that the library leaves alone.
//
// Under Wine 8 only Ctrl-C comes as an event: Ctrl-C typed in the Unix terminal and SIGINT sent
// to the process both become CTRL_C_EVENT, but Wine implements neither a Ctrl-Break event
// (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT) fails) nor a close event; SIGTERM and SIGHUP, a
// closed terminal among them, end a Wine process at once, as on Linux without a handler.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/screen/backend.h"
#include "platform/screen/cscape_api.h"
#include "platform/screen/stop_requests.h"

namespace cscape {

namespace {

// The first request's number, 0 before one came; set on the event's thread, read and cleared
// on the host's.
std::atomic<int> g_stop_request{0};
// Whether the handler takes the events: it stays registered no longer than a backend is chosen,
// but a thread Windows started just before it was removed may still call it.
std::atomic<bool> g_taken{false};

// Set with the first request, for the console backend's wait; made once, on the host's thread,
// and kept for the life of the process.
HANDLE request_event() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

int signal_number(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      return SIGTERM;
    default:
      return 0;
  }
}

}  // namespace

// The first request is kept for the input loops to answer as the operator's Esc; the program then
// leaves the module the ordinary way. A second one means the operator will not wait for that:
// the console is put back and the process ends at once. TerminateProcess, not ExitProcess: as
// _exit on Linux, nothing else of the program runs after the console is put back, neither the
// libraries' detach code nor atexit functions, which the host's thread may be in the midst of.
int __stdcall console_control(unsigned long event) {
  const int number = signal_number(event);
  if (number == 0 || !g_taken.load()) {
    return FALSE;
  }
  int none = 0;
  if (!g_stop_request.compare_exchange_strong(none, number)) {
    restore_terminal_now();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + number));
  }
  SetEvent(request_event());
  if (event == CTRL_CLOSE_EVENT) {
    // Windows ends the process as soon as a handler returns from this event (and in any case
    // some seconds after it): the thread waits here while the program leaves the module, and
    // the process ends when the program ends it.
    for (;;) {
      Sleep(INFINITE);
    }
  }
  return TRUE;
}

void take_stop_requests() {
  if (g_taken.load()) {
    return;
  }
  request_event();
  g_taken = true;
  SetConsoleCtrlHandler(console_control, TRUE);
}

void release_stop_requests() {
  if (!g_taken.load()) {
    return;
  }
  SetConsoleCtrlHandler(console_control, FALSE);
  g_taken = false;
}

int stop_request() {
  return g_stop_request.load();
}

void clear_stop_request() {
  g_stop_request = 0;
  ResetEvent(request_event());
}

void* stop_request_event() {
  return request_event();
}

}  // namespace cscape
