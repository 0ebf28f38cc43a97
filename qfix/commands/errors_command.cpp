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

namespace {

// The error log of a tree as `qfix errors` lists it.
struct ErrorLogListing {
  struct Entry {
    uint32_t code = 0;
    std::string identity;  // trimmed, as stored
    std::string text;      // trimmed, as stored
    // The system error number the code carries, -1 for none: an int rather than an optional,
    // which GCC 12 takes for uninitialized when it inlines the JSON conversion.
    int error_number = -1;
    bool sound = true;  // of the form posters give a record
  };
  std::filesystem::path log;
  bool present = false;  // false: there is no log, nothing has been posted
  std::vector<Entry> entries;
  std::size_t damaged = 0;       // the entries that are not sound
  uintmax_t trailing_bytes = 0;  // past the last whole record
};

// The records of the error log of `config`, in order; a log that is not there lists none.
// Throws CommandError when the log is there but cannot be read.
ErrorLogListing error_log_listing(const HostConfig& config) {
  ErrorLogListing listing;
  listing.log = config.error_log;
  std::error_code error;
  listing.present = std::filesystem::symlink_status(listing.log, error).type() !=
                    std::filesystem::file_type::not_found;
  if (!listing.present) {
    return listing;
  }
  hostcore::ErrorLogRead read;
  try {
    read = hostcore::read_error_log(listing.log);
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
  listing.trailing_bytes = read.trailing_bytes;
  for (const hostcore::LoggedError& logged : read.records) {
    const bool sound = hostcore::plausible(logged);
    listing.damaged += sound ? 0 : 1;
    listing.entries.push_back({logged.code, trimmed(logged.identity), trimmed(logged.text),
                               sound ? errno_of(logged.code).value_or(-1) : -1, sound});
  }
  return listing;
}

// One line a record, the system error explained; or, for no record, why there is none.
void print_listing(const ErrorLogListing& listing) {
  for (const ErrorLogListing::Entry& entry : listing.entries) {
    std::cout << hex(entry.code);
    if (entry.error_number >= 0) {
      std::cout << " (errno " << entry.error_number << ": " << std::strerror(entry.error_number)
                << ")";
    }
    std::cout << "  " << shown(entry.identity) << "  " << shown(entry.text);
    if (!entry.sound) {
      std::cout << "  [damaged record]";
    }
    std::cout << "\n";
  }
  if (!listing.present) {
    std::cout << "qfix: there is no error log " << listing.log.string()
              << ": nothing has been posted\n";
  } else if (listing.entries.empty() && listing.trailing_bytes == 0) {
    std::cout << "qfix: the error log " << listing.log.string() << " is empty\n";
  }
}

// The records as one JSON array.
void print_listing_json(const ErrorLogListing& listing) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ErrorLogListing::Entry& entry : listing.entries) {
    nlohmann::ordered_json item = {
        {"code", hex(entry.code)}, {"identity", entry.identity}, {"text", entry.text}};
    if (entry.error_number >= 0) {
      item["errno"] = entry.error_number;
      item["errno_text"] = std::strerror(entry.error_number);
    }
    if (!entry.sound) {
      item["damaged"] = true;
    }
    list.push_back(std::move(item));
  }
  std::cout << json_text(list) << "\n";
}

// Says on standard error how the log is damaged, whatever form the listing took; gives whether
// it is.
bool print_damage(const ErrorLogListing& listing) {
  if (listing.damaged == 0 && listing.trailing_bytes == 0) {
    return false;
  }
  std::cerr << "qfix: the error log " << listing.log.string() << " is damaged:";
  if (listing.damaged > 0) {
    std::cerr << " " << listing.damaged << " of its " << counted(listing.entries.size(), "record")
              << (listing.damaged == 1 ? " is" : " are")
              << " not of the form posters give them (marked)";
  }
  if (listing.trailing_bytes > 0) {
    std::cerr << (listing.damaged > 0 ? ";" : "") << " it ends in " << listing.trailing_bytes
              << " bytes that are no whole 148-byte record (not shown)";
  }
  std::cerr << "\n";
  return true;
}

struct ErrorsOptions {
  std::string tree;
  bool json = false;
};

// `qfix errors`: the listing of the tree's log; kExitFaults when the log is damaged.
int errors_command(const ErrorsOptions& options) {
  const ErrorLogListing listing = error_log_listing(enter_tree(tree_or_demo(options.tree)));
  if (options.json) {
    print_listing_json(listing);
  } else {
    print_listing(listing);
  }
  return print_damage(listing) ? kExitFaults : kExitOk;
}

}  // namespace

void add_errors_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<ErrorsOptions>();
  CLI::App* errors = app.add_subcommand("errors", "List the host's error log, one record a line");
  errors->add_option("DIR", options->tree, kTreeHelp);
  errors->add_flag("--json", options->json,
                   "The records as one JSON array on standard output (on failure the error "
                   "object)");
  run_on_choice(errors, options, exit_code, errors_command);
}

}  // namespace qfix_tool
