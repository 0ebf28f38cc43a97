// `qfix errors [DIR] [--json]`: the records modules posted to the host's error log.
#include "qfix/errors_command.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "platform/hostcore/host_core.h"
#include "qfix/command.h"
#include "qfix/host_config.h"

namespace qfix_tool {
namespace {

constexpr uint32_t kTopBit = 0x80000000u;
constexpr uint32_t kErrnoBase = 100000000u;

// Only trailing spaces go; leading and inner ones stay. For "AB  " the last non-space is at index
// 1, so two characters are kept, and a text of nothing but spaces becomes "".
std::string trimmed(const std::string& text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// The errno a file call's code carries, when it carries one.
std::optional<int> errno_of(uint32_t code) {
  const uint32_t number = code & ~kTopBit;
  // The lower bound is tested before the subtraction, which is unsigned and would wrap for a
  // smaller number. Code 0x85F5E102 has the top bit set and leaves 100000002, so it gives errno 2;
  // offsets 0 to 4095 are accepted.
  if ((code & kTopBit) == 0 || number < kErrnoBase || number - kErrnoBase > 4095) {
    return std::nullopt;
  }
  return static_cast<int>(number - kErrnoBase);
}

// Eight padded digits, the prefix and the terminator take 11 bytes of the buffer.
std::string hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

}  // namespace

void add_errors_command(CLI::App& app, int& exit_code) {
  struct Options {
    std::string tree;
    bool json = false;
  };
  // The callback runs while the command line is parsed, after this function has returned, so it
  // shares ownership of the options. It holds exit_code by reference, which must therefore outlive
  // the parse.
  auto options = std::make_shared<Options>();
  CLI::App* errors = app.add_subcommand("errors", "List the host's error log, one record a line.");
  errors->add_option("DIR", options->tree, "The host tree (default: ./qfix-demo)");
  errors->add_flag("--json", options->json, "As JSON");
  errors->callback([options, &exit_code] {
    const std::filesystem::path tree = options->tree.empty() ? "qfix-demo" : options->tree;
    HostConfig config;
    try {
      config = load_host_config(tree);
    } catch (const ConfigError& e) {
      throw CommandError(e.what());
    }
    std::vector<hostcore::LoggedError> logged;
    // A log file that does not exist leaves the list empty and is reported like an empty log, with
    // kExitOk.
    if (std::filesystem::exists(config.error_log)) {
      try {
        logged = hostcore::read_error_log(config.error_log);
      } catch (const std::runtime_error& e) {
        throw CommandError(e.what());
      }
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const hostcore::LoggedError& error : logged) {
      const std::optional<int> number = errno_of(error.code);
      if (options->json) {
        nlohmann::ordered_json entry = {{"code", hex(error.code)},
                                        {"identity", trimmed(error.identity)},
                                        {"text", trimmed(error.text)}};
        if (number) {
          entry["errno"] = *number;
          entry["errno_text"] = std::strerror(*number);
        }
        list.push_back(std::move(entry));
      } else {
        std::cout << hex(error.code);
        if (number) {
          std::cout << " (errno " << *number << ": " << std::strerror(*number) << ")";
        }
        std::cout << "  " << trimmed(error.identity) << "  " << trimmed(error.text) << "\n";
      }
    }
    if (options->json) {
      // With the default handler, dump throws on bytes that are not valid UTF-8; replace puts
      // U+FFFD in their place, so one odd record cannot stop the listing.
      std::cout << list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                << "\n";
    } else if (logged.empty()) {
      std::cout << "qfix: the error log " << config.error_log.string() << " is empty\n";
    }
    exit_code = kExitOk;
  });
}

}  // namespace qfix_tool
