// The host core's C functions (all but the record manager's) and their configuration.
#include "platform/hostcore/host_core.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "host/hostcore.h"
#include "platform/hostcore/log_file.h"
#include "platform/records/record_file.h"
#include "platform/regular_file.h"

namespace hostcore {
namespace {

// The request as the host receives it: the fields it checks and the record it points to.
constexpr std::size_t kRecordSize = 148;
// Byte positions inside the request block. With a 4-byte address the record pointer fills bytes 16
// to 19 and the 16-bit length follows directly at 20.
constexpr std::size_t kLengthOffset = 20;
constexpr std::size_t kMarkerOffset = 44;
constexpr std::size_t kRecordAddressOffset = 16;
constexpr uint16_t kMarker = 0xFFFF;

// One instance serves the whole library. `identity` is padded with NULs, but 8 characters fill it
// and leave no terminator; `has_identity` tells an unset identity from a set one.
struct State {
  Config config;
  std::array<char, 8> identity{};
  bool has_identity = false;
  std::function<void(std::string_view)> console;
  Activity activity;
};

// Built on first use, so the C functions also work before `configure` has run.
State& state() {
  static State instance;
  return instance;
}

// Copied bytewise because the field's address need not be aligned for a 16-bit read.
uint16_t read_u16(const uint8_t* bytes) {
  uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The two platform calls take their arguments in opposite order.
std::tm local_time(std::time_t time) {
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &time);
#else
  localtime_r(&time, &local);
#endif
  return local;
}

}  // namespace

// Replaces the settings and zeroes the activity counts, but keeps the console set by
// `set_console`.
void configure(const Config& config) {
  State& s = state();
  s.config = config;
  // Cleared first, so that a shorter identity leaves no tail of the previous one.
  s.identity.fill('\0');
  s.has_identity = !config.identity.empty();
  // Anything past 8 characters is cut off: of 10 characters the first 8 are kept.
  std::memcpy(s.identity.data(), config.identity.data(),
              std::min(config.identity.size(), s.identity.size()));
  s.activity = Activity{};
  std::vector<std::string> work_directories;
  for (const std::filesystem::path& directory : config.record_work_directories) {
    work_directories.push_back(directory.string());
  }
  records::set_work_directories(work_directories);
}

namespace {

// The stamp takes 20 characters with its trailing blank, well within the buffer. Line and newline
// are joined to it here so that a single append writes them all.
std::string stamped(std::string_view line) {
  char stamp[32];
  const std::tm local = local_time(std::time(nullptr));
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  std::string text = stamp;
  text.append(line);
  text.push_back('\n');
  return text;
}

}  // namespace

// `append_to_log` gives an empty string on success, hence the `empty()` test.
bool log_line(std::string_view line) {
  const std::string text = stamped(line);
  const std::filesystem::path& path = state().config.diagnostic_log;
  return !path.empty() && append_to_log(path, text.data(), text.size()).empty();
}

void diagnostic(std::string_view line) {
  if (!log_line(line)) {
    const std::string text = stamped(line);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

// An empty function brings back standard output, as `hc_message` tests for one before calling it.
void set_console(std::function<void(std::string_view)> console) {
  state().console = std::move(console);
}

// A reference to the live counts: later calls change what the caller sees, and `configure` resets
// it.
const Activity& activity() {
  return state().activity;
}

bool plausible(const LoggedError& error) {
  const auto is_text = [](const std::string& text) {
    for (const char c : text) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would
      // count as control characters.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) {
        return false;
      }
    }
    return true;
  };
  return (error.code & 0x80000000u) != 0 && is_text(error.identity) && is_text(error.tag) &&
         is_text(error.text);
}

std::string read_error_log_into(const std::filesystem::path& path, ErrorLogRead& read) {
  read = {};
  std::error_code error;
  // A path that does not exist is no directory either, so it goes on to the read below, which
  // supplies the reason.
  if (std::filesystem::is_directory(path, error)) {
    return path.string() + ": is a directory, not an error log";
  }
  std::string bytes;
  if (const std::string why = platform::read_regular_file(path, bytes); !why.empty()) {
    return path.string() + ": cannot read the error log: " + why;
  }
  // A log of 300 bytes holds two records and 4 trailing bytes; the loop stops at 296, where no
  // whole record fits.
  read.trailing_bytes = bytes.size() % kRecordSize;
  auto& records = read.records;
  for (std::size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) {
    const char* record = bytes.data() + at;
    LoggedError error;
    // Bytes 10 and 11 of a record are skipped. The texts are taken by length, so padding and any
    // NULs stay in them.
    std::memcpy(&error.kind, record, 2);
    error.identity.assign(record + 2, 8);
    std::memcpy(&error.code, record + 12, 4);
    error.tag.assign(record + 16, 4);
    error.text.assign(record + 20, 128);
    records.push_back(std::move(error));
  }
  return "";
}

}  // namespace hostcore

using hostcore::state;

extern "C" {

// The pointer holds only until the next `configure`, which may move the string.
const char* HOST_CALL hc_root_prefix(void) {
  return state().config.root_prefix.c_str();
}

const char* HOST_CALL hc_data_prefix(void) {
  return state().config.data_prefix.c_str();
}

hc_time HOST_CALL hc_now(void) {
  return static_cast<hc_time>(std::time(nullptr));
}

void HOST_CALL hc_message(const char* format, const char* text) {
  // The format is the module's own and holds one "%s"; anything else in it is shown as it is.
  std::string shown;
  const std::string_view pattern(format == nullptr ? "" : format);
  const std::size_t at = pattern.find("%s");
  if (at == std::string_view::npos) {
    shown = pattern;
  } else {
    // Plain substitution, never a printf call, so other percent signs do no harm. "Error: %s!"
    // with "disk" becomes "Error: disk!"; a second "%s" stays as written.
    shown.append(pattern.substr(0, at));
    shown.append(text == nullptr ? "" : text);
    shown.append(pattern.substr(at + 2));
  }
  hostcore::State& s = state();
  s.activity.messages += 1;
  // Leading newlines are dropped for the log line only; the console gets the text unchanged.
  const std::size_t first = shown.find_first_not_of('\n');
  hostcore::diagnostic("module message: " +
                       (first == std::string::npos ? "" : shown.substr(first)));
  if (s.console) {
    s.console(shown);
  } else {
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
  }
}

// Callers must read at most 8 characters, since a full identity has no terminator.
const char* HOST_CALL hc_identity(void) {
  return state().has_identity ? state().identity.data() : nullptr;
}

// Gives 0 when the record was appended, 1 when the request was refused and 2 when the log could
// not take it.
int32_t HOST_CALL hc_post(const void* request) {
  hostcore::State& s = state();
  const auto* bytes = static_cast<const uint8_t*>(request);
  const uint16_t length =
      bytes == nullptr ? 0 : hostcore::read_u16(bytes + hostcore::kLengthOffset);
  const uint16_t marker =
      bytes == nullptr ? 0 : hostcore::read_u16(bytes + hostcore::kMarkerOffset);
  const void* record = nullptr;
  if (bytes != nullptr) {
    // Copies the address held in the request; the record itself is not touched until the checks
    // below have passed.
    std::memcpy(&record, bytes + hostcore::kRecordAddressOffset, sizeof record);
  }
  if (bytes == nullptr || length != hostcore::kRecordSize || marker != hostcore::kMarker ||
      record == nullptr) {
    s.activity.refused_posts += 1;
    hostcore::diagnostic("hc_post: refused a request (length " + std::to_string(length) +
                         ", marker " + std::to_string(marker) + ")");
    return 1;
  }
  // A missing log setting counts as a failed post, not a refused one.
  const std::string failure =
      s.config.error_log.empty()
          ? std::string("no error log is configured")
          : hostcore::append_to_log(s.config.error_log, record, hostcore::kRecordSize);
  if (!failure.empty()) {
    s.activity.failed_posts += 1;
    // A longer message is cut to fit the array, terminator included.
    std::snprintf(s.activity.post_failure, sizeof s.activity.post_failure, "%s: %s",
                  s.config.error_log.string().c_str(), failure.c_str());
    hostcore::diagnostic("hc_post: cannot append to the error log " + s.config.error_log.string() +
                         ": " + failure);
    return 2;
  }
  s.activity.posts += 1;
  return 0;
}

// Only counts and logs the call; stopping the module is not done here.
void HOST_CALL hc_module_end(void) {
  state().activity.module_ends += 1;
  hostcore::diagnostic("module ended");
}

}  // extern "C"
