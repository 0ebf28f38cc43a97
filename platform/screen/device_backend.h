// What the backends on a real device (the terminal, the Windows console) share: the keys the
// device gives, handed to the input loops' waits and to an operation's poll alike, the one the
// poll has looked at held back for it, and the way out while the device is too small.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/screen/backend.h"
#include "platform/screen/cscape_api.h"
#include "platform/screen/pc_keys.h"

namespace cscape {

class DeviceBackend : public Backend {
 public:
  // While the device is too small for the screen, the operator sees the size notice instead of
  // the form, and a key would act on what they cannot see: Esc or F10 leaves (every read then
  // ends), any other key is dropped.
  std::optional<int32_t> wait_key(const VirtualScreen& screen) final {
    present(screen);
    while (!left_at_notice_ && !ended_ && stop_signal() == 0) {
      const int32_t code = ready_ != 0 ? std::exchange(ready_, 0) : next_key(true);
      if (code == kResized) {
        resized();
        present(screen);
      } else if (code == 0 || code == kNoInput) {
        continue;
      } else if (!notice_shown_) {
        return code;
      } else {
        left_at_notice_ = code == key::esc || code == key::f10;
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

  bool left_at_notice() const final { return left_at_notice_; }

 protected:
  static constexpr int32_t kNoInput = -1;
  static constexpr int32_t kResized = -2;

  // The device's next key: its code, 0 for input that is no key, kResized, or kNoInput when
  // nothing is there (without waiting), the input has ended (ended_ then set) or a stop was
  // requested (waiting).
  virtual int32_t next_key(bool wait) = 0;

  // The device's size changed: the next frame draws every cell.
  virtual void resized() { redraw_all_ = true; }

  bool redraw_all_ = true;     // the next frame draws every cell, not only those that changed
  bool ended_ = false;         // no key will come from the device any more
  bool notice_shown_ = false;  // the device shows the size notice (size_notice.h), not the screen

 private:
  int32_t ready_ = 0;            // the key the poll has looked at, 0 for none
  bool left_at_notice_ = false;  // Esc or F10 came while the size notice was shown
};

}  // namespace cscape
