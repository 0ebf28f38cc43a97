/*
 * Picks the program's exit status from the dynamic type of a caught exception.
 */
#include "qfix/failure.h"

namespace qfix_tool {

int exit_status_of(const std::exception& error) {
  const auto* failure = dynamic_cast<const CommandError*>(&error);
  return failure != nullptr ? failure->exit_status() : kExitError;
}

}  // namespace qfix_tool
