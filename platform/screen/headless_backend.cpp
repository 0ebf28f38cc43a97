// The headless backend: keys from a script, the screen to a file. See key_script.h for what
// the poll may take.
#include <cstdio>
#include <deque>
#include <system_error>

#include "platform/regular_file.h"
#include "platform/screen/backend.h"

namespace cscape {

namespace {

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend(std::vector<ScriptKey> keys, std::filesystem::path dump, bool attributes)
      : keys_(keys.begin(), keys.end()), dump_(std::move(dump)), attributes_(attributes) {}

  bool shows_frames() const override { return false; }
  void present(const VirtualScreen&) override {}

  std::optional<int32_t> wait_key(const VirtualScreen& screen) override {
    write_dump(screen);
    if (keys_.empty()) {
      return std::nullopt;
    }
    const int32_t code = keys_.front().code;
    keys_.pop_front();
    return code;
  }

  bool key_ready() override { return !keys_.empty() && keys_.front().during_operation; }

  int32_t take_ready_key() override {
    if (!key_ready()) {
      return 0;
    }
    const int32_t code = keys_.front().code;
    keys_.pop_front();
    return code;
  }

  void bell() override {}

 private:
  // Written whole under a temporary name and renamed, so that a reader never sees half a dump.
  void write_dump(const VirtualScreen& screen) const {
    if (dump_.empty()) {
      return;
    }
    std::filesystem::path partial = dump_;
    partial += ".part";
    {
      // Never through a link, and no wait on a FIFO in its place.
      const platform::RegularFile out =
          platform::RegularFile::open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
      std::string text = screen.text_dump();
      if (attributes_) {
        text += "--- attributes ---\n";
        text += screen.attribute_dump();
      }
      if (!out.ok() || !out.write(text)) {
        return;
      }
    }
    std::error_code ignored;
    std::filesystem::rename(partial, dump_, ignored);
  }

  std::deque<ScriptKey> keys_;
  std::filesystem::path dump_;
  bool attributes_;
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend(std::vector<ScriptKey> keys,
                                               std::filesystem::path dump, bool attributes) {
  return std::make_unique<HeadlessBackend>(std::move(keys), std::move(dump), attributes);
}

}  // namespace cscape
