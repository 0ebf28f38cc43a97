// What the qfix program makes sure of before it works in a host tree or on record files, which
// are their owner's input: a command run as root (a nightly job, say) must not be led by what the
// owner put there to read, write or remove anything that the owner could not.
//
//   1. As root in a tree (or folder) that another user owns, the program becomes that user
//      (system::become_owner_of) before it opens a file there, and says so in one line on
//      standard error: it then reaches nothing that the owner could not, and what it makes is
//      theirs as any file they make.
//   2. As root in a tree of root's own, it refuses to start when anyone but root may write into
//      the tree's folder, qfix.toml, DATA, the module's folder, EMPTY, TEMP, the backup folder or a
//      live file (and, for the writing `records` commands, the folder of the file written):
//      whoever may write there could lead root's work anywhere, by a link in place of a live file
//      or by qfix.toml's prefixes.
//   3. The folders the program keeps for itself (the backup folder and its sessions, TEMP for the
//      tree's claim and the module's work) are never reached through a symbolic link:
//      expect_own_folder.
#pragma once

#include <filesystem>

#include "qfix/tree/host_config.h"

namespace qfix_tool {

// Steps 1 and 2 for the host tree at `tree`, and its configuration (load_host_config): every
// command on a tree opens it so. Throws CommandError naming what makes root refuse, or
// ConfigError.
HostConfig enter_tree(const std::filesystem::path& tree);

// Step 1 for a folder that a command works in without a tree's configuration (`qfix init`'s new
// tree, the folder of a file of `qfix records`), and step 2 for the folder itself (and `file` in
// it, when given) when the command `writes` there. Throws CommandError as enter_tree.
void enter_folder(const std::filesystem::path& folder, bool writes,
                  const std::filesystem::path& file = {});

// Throws CommandError naming `folder` when something other than a folder is there (a symbolic
// link to one among them); nothing there is fine.
void expect_own_folder(const std::filesystem::path& folder);

}  // namespace qfix_tool
