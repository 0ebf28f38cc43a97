// The backend interface: what shows the virtual screen and gives the keys. The library holds
// exactly one backend at a time (chosen through cscape_api.h) and calls it on the host's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/screen/key_script.h"
#include "platform/screen/virtual_screen.h"

namespace cscape {

class Backend {
 public:
  virtual ~Backend() = default;

  // True when showing a frame costs enough to be limited to some tens a second.
  virtual bool shows_frames() const = 0;
  // Brings what the operator sees up to date with `screen`.
  virtual void present(const VirtualScreen& screen) = 0;
  // Waits for the operator's next key, `screen` being what the operator sees meanwhile.
  // nullopt: no key will ever come (the script ran out, the terminal closed).
  virtual std::optional<int32_t> wait_key(const VirtualScreen& screen) = 0;
  // The poll, which never waits: true when a key is there for it.
  virtual bool key_ready() = 0;
  // Takes the key the poll sees; 0 when there is none.
  virtual int32_t take_ready_key() = 0;
  // The audible signal.
  virtual void bell() = 0;
  // True once the operator left at the notice that the terminal is too small for the screen
  // (Esc or F10 there): wait_key() then gives nullopt for good.
  virtual bool left_at_notice() const { return false; }
};

// Keys from a script; the screen written to `dump` (if not empty) at every wait for a key.
std::unique_ptr<Backend> make_headless_backend(std::vector<ScriptKey> keys,
                                               std::filesystem::path dump, bool attributes);

// The operator's terminal, chosen by the build: ncurses on standard input and output
// (terminal_backend.cpp), on Win32 the Windows console (console_backend.cpp). Throws
// std::runtime_error when the terminal cannot be set up. Its blocking wait returns nullopt once
// stop_signal() is not 0, also when the request comes during the wait.
std::unique_ptr<Backend> make_terminal_backend();

// Puts the terminal back as the terminal backend found it, for the handler of a second stop
// request that ends the process: with async-signal-safe calls only on Linux, from the event's
// own thread on Win32. Does nothing while that backend holds no terminal.
void restore_terminal_now();

}  // namespace cscape
