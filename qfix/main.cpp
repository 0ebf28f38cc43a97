// qfix: the project's command-line program. Each group of subcommands lives in a file of its own
// and adds itself to the application here.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <iostream>
#include <span>
#include <string_view>

#include "platform/records/format.h"
#include "qfix/commands/command.h"
#include "qfix/commands/errors_command.h"
#include "qfix/commands/init_command.h"
#include "qfix/commands/records_command.h"
#include "qfix/commands/recover_command.h"
#include "qfix/commands/restore_command.h"
#include "qfix/commands/run_commands.h"
#include "qfix/system/system.h"

namespace {

// Whether the subcommand the command line chose takes --json and was given it. Read from the
// words themselves, so that a command line that failed to parse after choosing the subcommand
// still gets its answer as JSON.
bool json_asked(const CLI::App& app, int argc, char** argv) {
  const CLI::App* chosen = &app;
  for (auto under = chosen->get_subcommands(); !under.empty(); under = chosen->get_subcommands()) {
    chosen = under.front();
  }
  if (chosen->get_option_no_throw("--json") == nullptr) {
    return false;
  }
  const auto words = std::span(argv + 1, static_cast<std::size_t>(std::max(argc - 1, 0)));
  const auto end = std::find(words.begin(), words.end(), std::string_view("--"));
  return std::find(words.begin(), end, std::string_view("--json")) != end;
}

}  // namespace

int main(int argc, char** argv) {
  qfix_tool::system::binary_standard_streams();
  CLI::App app{"Tools for the qfix maintenance module and its record files.", "qfix"};
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 when the command did its work, 1 when the work came out not whole (faults "
      "found, an operation that did not complete, a refused run), 2 when it could not be done "
      "(run also 3, 4 and 128 + a signal's number); "
      "with --json a failure is {\"error\": MESSAGE, \"exit_status\": N} on standard output "
      "(README.md: Exit statuses and JSON errors)");
  app.set_version_flag("--version", [] {
    return std::string("qfix ") + QFIX_VERSION + " (" + qfix_tool::system::build_name() +
           ", SQLite " + std::string(records::format::sqlite_version()) + ")";
  });
  // On Windows CLI11 would take a word starting with '/' for an option; it is a path here.
  app.allow_windows_style_options(false);
  int exit_code = qfix_tool::kExitOk;
  qfix_tool::add_init_command(app, exit_code);
  qfix_tool::add_run_commands(app, exit_code);
  qfix_tool::add_errors_command(app, exit_code);
  qfix_tool::add_records_command(app, exit_code);
  qfix_tool::add_restore_command(app, exit_code);
  qfix_tool::add_recover_command(app, exit_code);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      return app.exit(e);  // the help or the version asked for
    }
    return qfix_tool::command_failed(std::string(e.what()) + " (--help lists the options)",
                                     qfix_tool::kExitError, json_asked(app, argc, argv));
  } catch (const std::exception& e) {
    return qfix_tool::command_failed(e.what(), qfix_tool::exit_status_of(e),
                                     json_asked(app, argc, argv));
  }
  return exit_code;
}
