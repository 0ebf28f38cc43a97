// `qfix errors [DIR] [--json]`: the records modules posted to the host's error log.
#include "qfix/commands/errors_command.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "platform/hostcore/host_core.h"
#include "qfix/commands/command.h"
#include "qfix/json_output.h"
#include "qfix/tree/host_config.h"
#include "qfix/tree/tree_guard.h"
#include "report/error_log.h"

namespace qfix_tool {
namespace {

std::string trimmed(const std::string& text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

std::string hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

// A stored text as a terminal may show it: printable ASCII as it is, every other byte (control
// characters, and the host's 8-bit characters, which a terminal may take for controls) as \xNN.
std::string shown(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

std::optional<int> errno_of(uint32_t code) {
  const uint32_t number = code & ~kErrorCodeBit;
  if ((code & kErrorCodeBit) == 0 || number < kErrnoCodeBase || number - kErrnoCodeBase > 4095) {
    return std::nullopt;
  }
  return static_cast<int>(number - kErrnoCodeBase);
}

std::vector<PostedFailure> file_failures_posted(const std::filesystem::path& log,
                                                uintmax_t bytes_before) {
  hostcore::ErrorLogRead read;
  std::vector<PostedFailure> failures;
  if (!hostcore::read_error_log_into(log, read).empty()) {
    return failures;
  }
  const std::size_t first = bytes_before / sizeof(ErrorRecord);
  for (std::size_t i = first; i < read.records.size(); ++i) {
    const hostcore::LoggedError& logged = read.records[i];
    if (const std::optional<int> number = errno_of(logged.code);
        number && hostcore::plausible(logged)) {
      failures.push_back({*number, trimmed(logged.text)});
    }
  }
  return failures;
}

void add_errors_command(CLI::App& app, int& exit_code) {
  struct Options {
    std::string tree;
    bool json = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* errors = app.add_subcommand("errors", "List the host's error log, one record a line");
  errors->add_option("DIR", options->tree, kTreeHelp);
  errors->add_flag("--json", options->json,
                   "The records as one JSON array on standard output (on failure the error "
                   "object)");
  errors->callback([options, &exit_code] {
    const HostConfig config = enter_tree(tree_or_demo(options->tree));
    const std::filesystem::path& log = config.error_log;
    std::error_code error;
    const bool present =
        std::filesystem::symlink_status(log, error).type() != std::filesystem::file_type::not_found;
    hostcore::ErrorLogRead read;
    if (present) {
      try {
        read = hostcore::read_error_log(log);
      } catch (const std::runtime_error& e) {
        throw CommandError(e.what());
      }
    }
    std::size_t damaged = 0;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const hostcore::LoggedError& logged : read.records) {
      const bool sound = hostcore::plausible(logged);
      damaged += sound ? 0 : 1;
      // -1 for no system error number: an int rather than an optional, which GCC 12 takes for
      // uninitialized here when it inlines the JSON conversion.
      const int number = sound ? errno_of(logged.code).value_or(-1) : -1;
      if (options->json) {
        nlohmann::ordered_json entry = {{"code", hex(logged.code)},
                                        {"identity", trimmed(logged.identity)},
                                        {"text", trimmed(logged.text)}};
        if (number >= 0) {
          entry["errno"] = number;
          entry["errno_text"] = std::strerror(number);
        }
        if (!sound) {
          entry["damaged"] = true;
        }
        list.push_back(std::move(entry));
      } else {
        std::cout << hex(logged.code);
        if (number >= 0) {
          std::cout << " (errno " << number << ": " << std::strerror(number) << ")";
        }
        std::cout << "  " << shown(trimmed(logged.identity)) << "  " << shown(trimmed(logged.text));
        if (!sound) {
          std::cout << "  [damaged record]";
        }
        std::cout << "\n";
      }
    }
    if (options->json) {
      std::cout << json_text(list) << "\n";
    } else if (!present) {
      std::cout << "qfix: there is no error log " << log.string() << ": nothing has been posted\n";
    } else if (read.records.empty() && read.trailing_bytes == 0) {
      std::cout << "qfix: the error log " << log.string() << " is empty\n";
    }
    exit_code = kExitOk;
    if (damaged > 0 || read.trailing_bytes > 0) {
      std::cerr << "qfix: the error log " << log.string() << " is damaged:";
      if (damaged > 0) {
        std::cerr << " " << damaged << " of its " << read.records.size()
                  << " records are not of the form posters give them (marked)";
      }
      if (read.trailing_bytes > 0) {
        std::cerr << (damaged > 0 ? ";" : "") << " it ends in " << read.trailing_bytes
                  << " bytes that are no whole 148-byte record (not shown)";
      }
      std::cerr << "\n";
      exit_code = kExitFaults;
    }
  });
}

}  // namespace qfix_tool
