/*
 * Sends failure messages and progress text to standard error, leaving standard output to the JSON
 * error object when one is asked for.
 */
#include "qfix/commands/command.h"

#include <cstdio>
#include <iostream>

#include "qfix/json_output.h"

namespace qfix_tool {

int command_failed(std::string_view message, int exit_status, bool json) {
  std::cerr << "qfix: " << message << "\n";
  if (json) {
    std::cout << json_text(error_json(message, exit_status)) << "\n";
  }
  return exit_status;
}

void show_progress(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace qfix_tool
