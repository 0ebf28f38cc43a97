// The screen library's C++ interface, for the other stand-ins (menu bar, help) and the host
// program. The module itself sees only the C interface of host/cscape.h.
//
// One backend at a time shows the virtual screen and gives the keys: the terminal (ncurses on
// Linux, the Windows console on Win32) or the headless one (keys from a script, the screen to a
// file). The host program chooses it once, before anything is shown; a program that chooses none
// gets a headless backend without keys, on which nothing ever waits. Every call is made on the
// host's thread.
//
// While a backend is chosen, SIGINT, SIGTERM and SIGHUP are the operator's Esc (on Win32 the
// console's control events: Ctrl-C as SIGINT, Ctrl-Break and the console's closing as SIGTERM):
// the first asks the program to stop (see stop_signal()), the poll sees one Esc and every
// blocking read ends, so that an operation that polls stops as on Esc and every input loop ends.
// A second one ends the process at once with 128 and its number, the terminal put back first.
//
// No exception leaves the library: on Win32 each DLL carries its own copy of the compiler's
// runtime (-static), whose unwinder knows only that DLL's frames, so that an exception thrown in
// one DLL and caught in another ends the program. What throws here is inline, compiled into the
// caller, around an exported function that gives the failure as text.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/export.h"
#include "platform/screen/virtual_screen.h"

namespace cscape {

namespace detail {
// use_terminal() and use_headless() without exceptions: "" when the backend was chosen, else
// what went wrong.
CSCAPE_API std::string choose_terminal();
CSCAPE_API std::string choose_headless(std::string_view script, const std::filesystem::path& dump,
                                       bool attributes);

#if defined(_WIN32)
// Puts the terminal back as the terminal backend found it, if that backend holds it.
CSCAPE_API void restore_terminal();

// The caller's own terminate handler (each DLL and the program have their own on Win32), set by
// use_terminal(): an exception nobody catches in the caller puts the console back before the
// message about it is written, so that the message stays to be read. The library's own handler
// and its SIGABRT handler do the same for the library and for whatever else ends in abort().
inline std::terminate_handler& previous_terminate() {
  static std::terminate_handler previous = nullptr;
  return previous;
}
inline void restore_then_terminate() {
  restore_terminal();
  if (previous_terminate() != nullptr) {
    previous_terminate()();
  }
  std::abort();
}
#endif
}  // namespace detail

// Chooses the terminal backend on standard input and output (on Win32 the console they are),
// on a blank screen, with no stop requested, and handles the stop signals. Throws
// std::runtime_error when the terminal cannot be set up (no TERM, an unknown terminal, no
// console); the library then acts as if none was chosen.
inline void use_terminal() {
  if (std::string failure = detail::choose_terminal(); !failure.empty()) {
    throw std::runtime_error(failure);
  }
#if defined(_WIN32)
  if (std::get_terminate() != detail::restore_then_terminate) {
    detail::previous_terminate() = std::set_terminate(detail::restore_then_terminate);
  }
#endif
}

// Chooses the headless backend, on a blank screen, with no stop requested, and handles the stop
// signals: its keys are those of `script` (syntax in key_script.h). When `dump` is not empty,
// the screen is written there each time a blocking read waits for a key, with the attributes
// after it when `attributes` is true. Throws std::invalid_argument for a script that does not
// parse; the backend is then unchanged.
inline void use_headless(std::string_view script, const std::filesystem::path& dump = {},
                         bool attributes = false) {
  if (std::string failure = detail::choose_headless(script, dump, attributes); !failure.empty()) {
    throw std::invalid_argument(failure);
  }
}

// Ends the backend, restoring the terminal, and gives the stop signals back their earlier
// handling (a signal ignored at the start stays ignored throughout). Afterwards the library acts
// as if none was chosen: no stop is requested.
CSCAPE_API void shutdown();

// The host's thread holds the library while it runs in it: in its functions, and in the menu
// bar's and the help's, which draw on its screen. On the terminal backend (not on Win32's
// console), a thread of the library's own shows a frame that drawing left waiting (drawn less than
// a thirtieth of a second after the last one) once that time has passed, when the host is outside:
// in its own code, which may pause (a long file copy) before it calls the library again. Every
// function that reaches the virtual screen or the backend holds an InLibrary; a call out to the
// host's code from inside (a field's function, a key hook, the menu bar's command) holds a CallOut
// around it.
CSCAPE_API void enter_library();
CSCAPE_API void leave_library();
// Lets go of the library for a call out; gives what return_from_call_out takes back.
CSCAPE_API int leave_library_for_call_out();
CSCAPE_API void return_from_call_out(int depth);

class InLibrary {
 public:
  InLibrary() { enter_library(); }
  ~InLibrary() { leave_library(); }
  InLibrary(const InLibrary&) = delete;
  InLibrary& operator=(const InLibrary&) = delete;
};

class CallOut {
 public:
  CallOut() : depth_(leave_library_for_call_out()) {}
  ~CallOut() { return_from_call_out(depth_); }
  CallOut(const CallOut&) = delete;
  CallOut& operator=(const CallOut&) = delete;

 private:
  int depth_;
};

// The virtual screen, always current; drawing on it shows at the next present. Reached inside
// the library only (see InLibrary).
CSCAPE_API VirtualScreen& screen();

// Shows the virtual screen, unless it was shown less than a thirtieth of a second ago (then the
// library's thread shows it once that time has passed, unless a call does first): cheap enough
// to call after every small change.
CSCAPE_API void present();
// Shows the virtual screen now.
CSCAPE_API void present_now();

// Called whenever a frame is due while the virtual screen changes (at most some tens of times
// a second, from present()), on every backend: for a progress line beside a headless run.
// An empty function removes it.
CSCAPE_API void set_frame_observer(std::function<void()> observer);

// Called at every audible signal (signal_operator), before the module goes on: the module gives
// its completion signal while it still holds what it worked on. An empty function removes it.
CSCAPE_API void set_signal_observer(std::function<void()> observer);

// The texts of the fields of the screen shown on top, in field order; empty when none shows.
CSCAPE_API std::vector<std::string> top_screen_fields();

// Waits for the next key (showing the screen first), for nested input loops. nullopt: no key
// will ever come (input_ended() is then true), a stop is requested (stop_signal() is not 0) or
// the operator left at the size notice (left_at_size_notice()); the caller's loop is to end.
CSCAPE_API std::optional<int32_t> read_key();
// The poll, which never waits: true when a key is there for it (a headless script's next key
// only when marked as typed during an operation), and after a stop request until it has taken
// the Esc that the request gives it.
CSCAPE_API bool key_ready();
// Takes the key the poll sees; 0 when there is none. After a stop request Esc (0x011B), once.
CSCAPE_API int32_t poll_key();
// True once a blocking read found that no key will ever come; a stop request does not make it.
CSCAPE_API bool input_ended();
// True once the operator left with Esc or F10 while the terminal was too small for the screen
// and showed the size notice instead (on the terminal backend only): every blocking read then
// ends, as after a stop request, and input_ended() stays false.
CSCAPE_API bool left_at_size_notice();
// The number of the first stop signal (SIGINT, SIGTERM, SIGHUP) since the backend was chosen;
// 0 when none came. On Win32 the number of the signal the control event stands for: 2 for
// Ctrl-C, 15 for Ctrl-Break and the console's closing.
CSCAPE_API int stop_signal();

#if defined(_WIN32)
// The library's console control handler (a PHANDLER_ROUTINE: BOOL WINAPI (DWORD)), registered
// with SetConsoleCtrlHandler while a backend is chosen; Windows calls it on a thread of its own
// for each event. Exported for a host that takes the console's events itself and hands them on.
// Gives non-zero when it took the event: CTRL_C_EVENT, CTRL_BREAK_EVENT or CTRL_CLOSE_EVENT while
// a backend is chosen. It returns from CTRL_CLOSE_EVENT only when the process ends, as Windows
// ends the process once a handler returns from that event.
CSCAPE_API int __stdcall console_control(unsigned long event);
#endif

// The audible signal: counted whatever its setting; setting 0 is silent, any other rings the
// terminal's bell once (the console's Beep on Windows).
CSCAPE_API void signal_operator(int setting);
// Number of signals given since the backend was chosen, and the setting of the last one.
CSCAPE_API int signals_given();
CSCAPE_API int last_signal();
// Number of those that rang the bell.
CSCAPE_API int bells_rung();

// Where the libraries' diagnostics go ("FILE:LINE: reason"); standard error by default. An
// empty function restores the default.
using DiagnosticSink = std::function<void(std::string_view)>;
CSCAPE_API void set_diagnostic_sink(DiagnosticSink sink);
CSCAPE_API void diagnostic(std::string_view message);

// The native form of a module path: every backslash becomes '/' (on Win32 the path as it is).
CSCAPE_API std::string native_path(std::string_view module_path);

}  // namespace cscape
