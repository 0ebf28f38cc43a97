#include "qfix/commands/command.h"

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

}  // namespace qfix_tool
