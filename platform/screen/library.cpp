// The library's one state: the virtual screen, the backend, the diagnostic sink and the counters
// behind cscape_api.h; the stop requests it takes while a backend is chosen (stop_requests.h).
#if defined(_WIN32)
#include <pthread.h>
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/native_path.h"
#include "platform/screen/backend.h"
#include "platform/screen/cscape_api.h"
#include "platform/screen/pc_keys.h"
#include "platform/screen/stop_requests.h"

namespace cscape {

namespace {

// The terminal is written at most this often from present().
constexpr std::chrono::milliseconds kFrameInterval{33};
// present() looks at the clock only at every this many calls: a count drawn for every record
// then costs next to nothing, and the frames still come on time at any likely record rate.
constexpr int kCallsPerClockLook = 8;

// Held by the host's thread while it is inside the library (see InLibrary); the frame keeper
// only tries it, so that it never waits for the host.
std::mutex& library_mutex() {
  static std::mutex mutex;
  return mutex;
}
int g_depth = 0;  // how deep the host's thread is inside the library; only that thread uses it

struct Library;
Library& library();

struct Library {
  // The keeper may still be running at exit, when the program ended without shutdown().
  ~Library() { stop_keeper(); }

  VirtualScreen screen;
  std::unique_ptr<Backend> backend;
  DiagnosticSink sink;
  std::function<void()> observer;
  std::function<void()> signal_observer;
  std::chrono::steady_clock::time_point last_frame{};
  int calls_since_clock = 0;
  int signals = 0;
  int last_signal = 0;
  int bells = 0;
  bool input_ended = false;
  bool left_at_notice = false;     // the operator left at the backend's size notice
  bool stop_key_taken = false;     // the poll has had the Esc that a stop request gives it
  uint64_t presented_version = 0;  // the virtual screen's version the backend was last handed

  // The frame keeper: a thread that, while a backend that shows frames is chosen, looks every
  // frame interval for a frame that drawing left waiting and shows it when the host is outside
  // the library.
  std::thread keeper;
  std::mutex keeper_mutex;
  std::condition_variable keeper_wake;
  bool keeper_stop = false;

  // Under library_mutex(): the backend shows the virtual screen, and the time is noted.
  void show_frame(std::chrono::steady_clock::time_point now) {
    last_frame = now;
    presented_version = screen.version();
    backend->present(screen);
  }

  void start_keeper() {
#if !defined(_WIN32)
    // The stop signals and SIGWINCH are for the host's thread, whose waits they interrupt: the
    // keeper is made with every signal held, and keeps them so.
    sigset_t all;
    sigset_t usual;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &usual);
#endif
    // Registered after the backend's own handlers, so run before them at exit: no frame is
    // being shown while the terminal is put back.
    static const bool stopped_at_exit = std::atexit([] { library().stop_keeper(); }) == 0;
    (void)stopped_at_exit;
    keeper_stop = false;
    keeper = std::thread([this] { keep_frames(); });
#if !defined(_WIN32)
    ::pthread_sigmask(SIG_SETMASK, &usual, nullptr);
#endif
  }

  void stop_keeper() {
    if (!keeper.joinable()) {
      return;
    }
#if defined(_WIN32)
    // When the process ends without shutdown(), Windows cuts the keeper off before this DLL's
    // end runs, perhaps while it held a lock: a thread that is already gone is only let go.
    if (::WaitForSingleObject(::pthread_gethandle(keeper.native_handle()), 0) == WAIT_OBJECT_0) {
      keeper.detach();
      return;
    }
#endif
    {
      const std::lock_guard<std::mutex> lock(keeper_mutex);
      keeper_stop = true;
    }
    keeper_wake.notify_all();
    keeper.join();
  }

  void keep_frames() {
    std::unique_lock<std::mutex> wait(keeper_mutex);
    while (!keeper_stop) {
      keeper_wake.wait_for(wait, kFrameInterval);
      if (keeper_stop) {
        break;
      }
      const std::unique_lock<std::mutex> inside(library_mutex(), std::try_to_lock);
      const auto now = std::chrono::steady_clock::now();
      if (inside.owns_lock() && backend && screen.version() != presented_version &&
          now - last_frame >= kFrameInterval) {
        show_frame(now);
      }
    }
  }

  Backend& current() {
    if (!backend) {
      backend = make_headless_backend({}, {}, false);
    }
    return *backend;
  }

  template <typename Make>
  void choose(Make make) {
    stop_keeper();
    backend.reset();  // the old one gives the terminal back before a new one takes it
    clear_stop();
    // Before the new backend takes the terminal, so that a request meanwhile finds the handler
    // and the terminal is put back whenever it has been taken.
    take_stop_requests();
    try {
      backend = make();
    } catch (...) {
      release_stop_requests();
      throw;
    }
    screen.clear();
    signals = 0;
    last_signal = 0;
    bells = 0;
    input_ended = false;
    left_at_notice = false;
    last_frame = {};
    presented_version = screen.version();
    if (backend->shows_frames()) {
      start_keeper();
    }
  }

  void end_backend() {
    stop_keeper();
    backend.reset();
    release_stop_requests();
    clear_stop();
  }

  void clear_stop() {
    clear_stop_request();
    stop_key_taken = false;
  }

  bool stop_key_waiting() const {
    return stop_request() != 0 && !stop_key_taken;
  }
};

Library& library() {
  static Library instance;
  return instance;
}

}  // namespace

namespace detail {

// No exception leaves the library (see cscape_api.h): what would be thrown is given as text.
std::string choose_terminal() {
  try {
    library().choose([] { return make_terminal_backend(); });
    return {};
  } catch (const std::exception& error) {
    return error.what();
  }
}

std::string choose_headless(std::string_view script, const std::filesystem::path& dump,
                            bool attributes) {
  std::string failure;
  auto keys = read_key_script(script, failure);
  if (!failure.empty()) {
    return failure;
  }
  try {
    library().choose([&] { return make_headless_backend(std::move(keys), dump, attributes); });
    return {};
  } catch (const std::exception& error) {
    return error.what();
  }
}

#if defined(_WIN32)
void restore_terminal() {
  restore_terminal_now();
}
#endif

}  // namespace detail

void enter_library() {
  if (g_depth++ == 0) {
    library_mutex().lock();
  }
}

void leave_library() {
  if (--g_depth == 0) {
    library_mutex().unlock();
  }
}

int leave_library_for_call_out() {
  const int depth = g_depth;
  if (depth > 0) {
    g_depth = 0;
    library_mutex().unlock();
  }
  return depth;
}

void return_from_call_out(int depth) {
  if (depth > 0) {
    library_mutex().lock();
    g_depth = depth;
  }
}

void shutdown() {
  // Not inside the library: the keeper, which is stopped first, may be showing a frame.
  library().end_backend();
}

VirtualScreen& screen() {
  return library().screen;
}

void present() {
  Library& lib = library();
  Backend& backend = lib.current();
  const bool frames = backend.shows_frames();
  if ((!frames && !lib.observer) || ++lib.calls_since_clock < kCallsPerClockLook) {
    return;
  }
  lib.calls_since_clock = 0;
  const auto now = std::chrono::steady_clock::now();
  if (now - lib.last_frame >= kFrameInterval) {
    if (frames) {
      lib.show_frame(now);
    } else {
      lib.last_frame = now;
    }
    if (lib.observer) {
      lib.observer();
    }
  }
}

void set_signal_observer(std::function<void()> observer) {
  library().signal_observer = std::move(observer);
}

void set_frame_observer(std::function<void()> observer) {
  library().observer = std::move(observer);
}

void present_now() {
  Library& lib = library();
  lib.current();
  lib.show_frame(std::chrono::steady_clock::now());
}

std::optional<int32_t> read_key() {
  Library& lib = library();
  if (lib.input_ended || lib.left_at_notice || stop_request() != 0) {
    return std::nullopt;
  }
  lib.last_frame = std::chrono::steady_clock::now();
  lib.presented_version = lib.screen.version();  // the wait shows the screen first
  Backend& backend = lib.current();
  const std::optional<int32_t> key = backend.wait_key(lib.screen);
  if (!key && backend.left_at_notice()) {
    lib.left_at_notice = true;
  } else if (!key && stop_request() == 0) {
    lib.input_ended = true;
  }
  return key;
}

bool key_ready() {
  Library& lib = library();
  return lib.stop_key_waiting() || lib.current().key_ready();
}

int32_t poll_key() {
  Library& lib = library();
  if (lib.stop_key_waiting()) {
    lib.stop_key_taken = true;
    return key::esc;
  }
  return lib.current().take_ready_key();
}

bool input_ended() {
  return library().input_ended;
}

bool left_at_size_notice() {
  return library().left_at_notice;
}

int stop_signal() {
  return stop_request();
}

void signal_operator(int setting) {
  Library& lib = library();
  lib.signals += 1;
  lib.last_signal = setting;
  if (lib.signal_observer) {
    lib.signal_observer();
  }
  if (setting != 0) {
    lib.bells += 1;
    lib.current().bell();
  }
}

int bells_rung() {
  return library().bells;
}

int signals_given() {
  return library().signals;
}

int last_signal() {
  return library().last_signal;
}

void set_diagnostic_sink(DiagnosticSink sink) {
  library().sink = std::move(sink);
}

void diagnostic(std::string_view message) {
  const DiagnosticSink& sink = library().sink;
  if (sink) {
    sink(message);
  } else {
    std::cerr << message << '\n';
  }
}

std::string native_path(std::string_view module_path) {
  return platform::native_path(module_path);
}

}  // namespace cscape
