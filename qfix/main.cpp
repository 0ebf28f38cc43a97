// qfix: the project's command-line program. Each group of subcommands lives in a file of its own
// and adds itself to the application here.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

#include "platform/records/format.h"
#include "qfix/command.h"
#include "qfix/errors_command.h"
#include "qfix/init_command.h"
#include "qfix/records_command.h"
#include "qfix/recover_command.h"
#include "qfix/restore_command.h"
#include "qfix/run_commands.h"
#include "qfix/system.h"

int main(int argc, char** argv) {
  qfix_tool::system::binary_standard_streams();
  CLI::App app{"Tools for the qfix maintenance module and its record files.", "qfix"};
  app.require_subcommand(1);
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
    const int code = app.exit(e);  // prints the usage message, or the help asked for
    return code == 0 ? qfix_tool::kExitOk : qfix_tool::kExitError;
  } catch (const qfix_tool::RefusedError& e) {
    std::cerr << "qfix: " << e.what() << "\n";
    return qfix_tool::kExitFaults;
  } catch (const std::exception& e) {
    std::cerr << "qfix: " << e.what() << "\n";
    return qfix_tool::kExitError;
  }
  return exit_code;
}
