// The host's live record files of a tree, as the program looks at them from outside the module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "qfix/tree/host_config.h"

namespace qfix_tool {

// Where the path of the live file `name` leads (links followed), as the module replaces it; the
// path itself when nothing is there or it cannot be followed.
std::filesystem::path live_target(const HostConfig& config, std::string_view name);

// The number of records of the record file at `path`; nothing when it cannot be counted. When
// `read_only`, nothing of the file or beside it changes (a hot journal is not played back).
std::optional<uint64_t> record_count(const std::filesystem::path& path, bool read_only = false);

}  // namespace qfix_tool
