// The host core stand-in: the host's prefixes, identity, clock, console, error log and
// diagnostic log, behind the C functions of host/hostcore.h. The host program configures it
// before it starts a module; the record manager's two calls live beside it (record_calls.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hostcore/export.h"

namespace hostcore {

struct Config {
  std::string root_prefix;               // put directly before base_dir in module paths
  std::string data_prefix;               // put directly before a live record file's name
  std::string identity;                  // at most 8 characters; empty: hc_identity gives null
  std::filesystem::path error_log;       // ErrorRecords posted by modules, appended
  std::filesystem::path diagnostic_log;  // the host's own text log, appended
  // Directories whose record files are work files of the record manager: filled, then copied
  // elsewhere with a flush of the copy, so that their commits are not flushed themselves
  // (records::set_work_directories).
  std::vector<std::filesystem::path> record_work_directories;
};

// Sets what the C functions answer. Until it is called, the prefixes are empty, there is no
// identity and the logs go nowhere (diagnostics to standard error).
HOSTCORE_API void configure(const Config& config);

// Appends one time-stamped line to the diagnostic log (standard error when there is none, or
// when it cannot be appended to).
HOSTCORE_API void diagnostic(std::string_view line);

// Appends one time-stamped line to the diagnostic log only; false when there is none or it
// cannot be appended to. For a host that tells the operator itself.
HOSTCORE_API bool log_line(std::string_view line);

// Where hc_message shows its text; by default standard output. The host program routes it
// around a full-screen terminal.
HOSTCORE_API void set_console(std::function<void(std::string_view text)> console);

// What the module did through the host core since configure.
struct Activity {
  int messages = 0;     // hc_message calls: a module shows these only when it cannot start
  int module_ends = 0;  // hc_module_end calls
  int posts = 0;        // error records accepted by hc_post
  int refused_posts = 0;
  int failed_posts = 0;  // error records hc_post could not append to the error log
  // The last of those failures: "PATH: the system's reason". A plain array, as the structure is
  // read across the library's boundary.
  char post_failure[320] = {};
};
HOSTCORE_API const Activity& activity();

// One record of the error log, decoded.
struct LoggedError {
  uint16_t kind;
  std::string identity;  // 8 characters as stored
  uint32_t code;
  std::string tag;   // 4 characters as stored
  std::string text;  // 128 characters as stored
};

// Whether a record has the form every poster gives it: the code's top bit set, and the identity,
// tag and text padded texts without control characters. A record without it is damage (or
// bytes another program wrote into the log).
HOSTCORE_API bool plausible(const LoggedError& error);

// What reading an error log gave.
struct ErrorLogRead {
  std::vector<LoggedError> records;  // every whole 148-byte record, in order
  std::size_t trailing_bytes = 0;    // bytes after the last whole record: a log cut short
};

// The error log file: 148-byte records back to back. Reads the records of a whole log into
// `read`; gives "", or the reason naming the file when it cannot be read at all (a directory,
// no permission, an I/O error), `read` then empty.
HOSTCORE_API std::string read_error_log_into(const std::filesystem::path& path, ErrorLogRead& read);

// As read_error_log_into; throws std::runtime_error with the reason when the log cannot be read.
// Inline, so that the exception is thrown in the caller's module: on Win32 an exception does not
// cross out of a DLL that carries its own runtime.
inline ErrorLogRead read_error_log(const std::filesystem::path& path) {
  ErrorLogRead read;
  const std::string problem = read_error_log_into(path, read);
  if (!problem.empty()) {
    throw std::runtime_error(problem);
  }
  return read;
}

}  // namespace hostcore
