#include "qfix/failure.h"

namespace qfix_tool {

int exit_status_of(const std::exception& error) {
  return dynamic_cast<const RefusedError*>(&error) != nullptr ? kExitFaults : kExitError;
}

}  // namespace qfix_tool
