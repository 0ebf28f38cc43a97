// What the backends on a real device (the terminal, the Windows console) share: the keys the
// device gives, handed to the input loops' waits and to an operation's poll alike, the one the
// poll has looked at held back for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/screen/backend.h"
#include "platform/screen/cscape_api.h"

namespace cscape {

class DeviceBackend : public Backend {
 public:
  std::optional<int32_t> wait_key(const VirtualScreen& screen) final {
    present(screen);
    if (ready_ != 0) {
      return std::exchange(ready_, 0);
    }
    while (!ended_ && stop_signal() == 0) {
      const int32_t code = next_key(true);
      if (code == kResized) {
        resized();
        present(screen);
      } else if (code != 0 && code != kNoInput) {
        return code;
      }
    }
    return std::nullopt;
  }

  bool key_ready() final {
    while (ready_ == 0) {
      const int32_t code = next_key(false);
      if (code == kNoInput) {
        return false;
      }
      if (code == kResized) {
        resized();
      } else if (code != 0) {
        ready_ = code;
      }
    }
    return true;
  }

  int32_t take_ready_key() final { return key_ready() ? std::exchange(ready_, 0) : 0; }

 protected:
  static constexpr int32_t kNoInput = -1;
  static constexpr int32_t kResized = -2;

  // The device's next key: its code, 0 for input that is no key, kResized, or kNoInput when
  // nothing is there (without waiting), the input has ended (ended_ then set) or a stop was
  // requested (waiting).
  virtual int32_t next_key(bool wait) = 0;

  // The device's size changed: the next frame draws every cell.
  virtual void resized() { redraw_all_ = true; }

  // What a device of `columns` x `rows` too small for the screen shows instead of it.
  static std::string size_needed_text(int columns, int rows) {
    return "This needs a terminal of at least " + std::to_string(kColumns) + "x" +
           std::to_string(kRows) + " (this one is " + std::to_string(columns) + "x" +
           std::to_string(rows) + "): make it larger.";
  }

  bool redraw_all_ = true;  // the next frame draws every cell, not only those that changed
  bool ended_ = false;      // no key will come from the device any more

 private:
  int32_t ready_ = 0;  // the key the poll has looked at, 0 for none
};

}  // namespace cscape
