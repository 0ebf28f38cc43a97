// The library's one state: the virtual screen, the backend, the diagnostic sink and the counters
// behind cscape_api.h; the stop requests it takes while a backend is chosen (stop_requests.h).
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>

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

struct Library {
  VirtualScreen screen;
  std::unique_ptr<Backend> backend;
  DiagnosticSink sink;
  std::function<void()> observer;
  std::chrono::steady_clock::time_point last_frame{};
  int calls_since_clock = 0;
  int signals = 0;
  int last_signal = 0;
  int bells = 0;
  bool input_ended = false;
  bool stop_key_taken = false;  // the poll has had the Esc that a stop request gives it

  Backend& current() {
    if (!backend) {
      backend = make_headless_backend({}, {}, false);
    }
    return *backend;
  }

  template <typename Make>
  void choose(Make make) {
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
    last_frame = {};
  }

  void end_backend() {
    backend.reset();
    release_stop_requests();
    clear_stop();
  }

  void clear_stop() {
    clear_stop_request();
    stop_key_taken = false;
  }

  bool stop_key_waiting() const { return stop_request() != 0 && !stop_key_taken; }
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

void shutdown() {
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
    lib.last_frame = now;
    if (frames) {
      backend.present(lib.screen);
    }
    if (lib.observer) {
      lib.observer();
    }
  }
}

void set_frame_observer(std::function<void()> observer) {
  library().observer = std::move(observer);
}

void present_now() {
  Library& lib = library();
  lib.last_frame = std::chrono::steady_clock::now();
  lib.current().present(lib.screen);
}

std::optional<int32_t> read_key() {
  Library& lib = library();
  if (lib.input_ended || stop_request() != 0) {
    return std::nullopt;
  }
  lib.last_frame = std::chrono::steady_clock::now();
  const std::optional<int32_t> key = lib.current().wait_key(lib.screen);
  if (!key && stop_request() == 0) {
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

int stop_signal() {
  return stop_request();
}

void signal_operator(int setting) {
  Library& lib = library();
  lib.signals += 1;
  lib.last_signal = setting;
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
