// What the platform files of the program runner share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "tests/e2e/support/program.h"

namespace program_internal {

std::string slurp(const std::string& path);

// Runs `start` (which gives the process it started, writing to the two paths it is given) in a
// directory of its own and collects the process's exit status and output. With a `limit`, a
// process that has not ended by then is killed, and the run marked timed out.
ProgramRun collect(const std::function<pid_t(const std::string&, const std::string&)>& start,
                   std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace program_internal
