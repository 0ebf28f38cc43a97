// The host's live record files of a tree, as the program looks at them from outside the module.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "maintenance/record_files.h"
#include "qfix/tree/host_config.h"

namespace qfix_tool {

// The header file, then the detail file: the names the module rebuilds.
inline constexpr std::array<std::string_view, 2> kLiveFileNames = {kHeaderFile, kDetailFile};

// The live file `name` of the tree of `config`.
std::filesystem::path live_file(const HostConfig& config, std::string_view name);

// The empty template of the live file `name`, which a rebuild lays in TEMP and fills and an
// empty operation copies over the live file: MODULES/QFIX/EMPTY/<name> of the tree.
std::filesystem::path template_file(const HostConfig& config, std::string_view name);

// Where the path of the live file `name` leads (links followed), as the module replaces it; the
// path itself when nothing is there or it cannot be followed.
std::filesystem::path live_target(const HostConfig& config, std::string_view name);

// The number of records of the record file at `path`; nothing when it cannot be counted. When
// `read_only`, nothing of the file or beside it changes (a hot journal is not played back).
std::optional<uint64_t> record_count(const std::filesystem::path& path, bool read_only = false);

}  // namespace qfix_tool
