/*
 * Settles which user the process acts as before anything in a tree or folder is trusted. Both
 * entry functions first try to take on the folder's owner, and what follows depends on whether the
 * process is still root afterwards. Only then are paths tested for write access by others, and the
 * first one that fails ends the command through a thrown error.
 */
#include "qfix/tree/tree_guard.h"

#include <iostream>
#include <string>
#include <vector>

#include "qfix/failure.h"
#include "qfix/system/system.h"
#include "qfix/tree/live_files.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;

// Step 1.
void become_owner(const fs::path& folder) {
  std::string owner;
  try {
    owner = system::become_owner_of(folder);
  } catch (const CommandError& e) {
    fail(folder.string(), std::string("as root, qfix works as the folder's owner, and ") +
                              e.what() + "; nothing was done");
  }
  if (!owner.empty()) {
    std::cerr << "qfix: working in " << folder.string() << " as its owner, " << owner << "\n";
  }
}

// Step 2 for one file or folder.
void refuse_if_open_to_others(const fs::path& path) {
  const std::string who = system::writable_by_others(path);
  if (!who.empty()) {
    fail(path.string(), "may be written by " + who +
                            ", and qfix run as root works only where root alone may write (take "
                            "that right away, or run qfix as the tree's owner); nothing was done");
  }
}

}  // namespace

HostConfig enter_tree(const fs::path& tree) {
  become_owner(tree);
  // Asked after become_owner, so a process that has become the owner skips these checks. The
  // folder and the configuration file come before load_host_config, because the paths checked
  // below are built from what that file says.
  if (system::is_root()) {
    refuse_if_open_to_others(tree);
    refuse_if_open_to_others(tree / kConfigFile);
  }
  HostConfig config = load_host_config(tree);
  if (system::is_root()) {
    const TreeLayout layout = config.layout();
    std::vector<fs::path> paths = {layout.data_directory(), layout.module_directory(),
                                   layout.template_directory(), layout.work_directory(),
                                   config.backup_directory};
    for (std::string_view name : kLiveFileNames) {
      paths.push_back(layout.live_file(name));
    }
    for (const fs::path& path : paths) {
      refuse_if_open_to_others(path);
    }
  }
  return config;
}

void enter_folder(const fs::path& folder, bool writes, const fs::path& file) {
  become_owner(folder);
  // A command that only reads gets no write-access check, even as root.
  if (writes && system::is_root()) {
    refuse_if_open_to_others(folder);
    if (!file.empty()) {
      refuse_if_open_to_others(file);
    }
  }
}

void expect_own_folder(const fs::path& folder) {
  std::error_code error;
  // symlink_status does not follow a link, so a link to a folder is no directory here and ends in
  // the failure below as "a symbolic link".
  const fs::file_status status = fs::symlink_status(folder, error);
  if (error || !fs::exists(status) || fs::is_directory(status)) {
    return;
  }
  const std::string what = fs::is_symlink(status)        ? "a symbolic link"
                           : fs::is_regular_file(status) ? "a file"
                                                         : "something else";
  fail(folder.string(), what +
                            " where qfix keeps a folder of its own, which it reaches through no "
                            "link; nothing was done");
}

}  // namespace qfix_tool
