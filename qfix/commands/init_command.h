// `qfix init`: makes a host tree.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>

#include "qfix/tree/sample_data.h"

namespace qfix_tool {

// Makes a host tree in `tree` (refusing a directory that is not empty unless `force`): the
// configuration, the module's files, the exit popup, the empty templates and live files
// filled with `counts` sample records. Throws CommandError naming what failed.
void make_host_tree(const std::filesystem::path& tree, const SampleCounts& counts, uint32_t seed,
                    bool force);

// Adds `qfix init` to `app`: it sets `exit_code` to kExitOk once the tree is made, and throws
// CommandError when it cannot be.
void add_init_command(CLI::App& app, int& exit_code);

}  // namespace qfix_tool
