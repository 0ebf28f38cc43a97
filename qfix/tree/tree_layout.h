// The layout of a host tree: where the program finds each folder and file of the tree and of the
// module's directory in it, natively, from the tree's configuration. Every path that the program
// builds in a tree comes from here, with the names the module's own path rules put in its paths
// (module/paths.h) and the live files' names (maintenance/record_files.h), so that the program
// and the module always mean the same files. The host's files that the configuration names whole
// (the error log, the host's log, the backup folder) are the configuration's own fields.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "maintenance/record_files.h"
#include "module/paths.h"

namespace qfix_tool {

struct HostConfig;

// What the configuration of a new tree gives (default_config_text, default_host_config): the
// prefixes and the host's files relative to the tree, and the module's location names.
inline constexpr char kDefaultRootPrefix[] = "./";
inline constexpr char kDefaultDataPrefix[] = "DATA/";
inline constexpr char kDefaultPopupPrefix[] = "POPUPS/";
inline constexpr char kDefaultBaseDir[] = "MODULES";
inline constexpr char kDefaultModuleDir[] = "QFIX";
inline constexpr char kDefaultModuleName[] = "QFIX";
inline constexpr char kDefaultErrorLog[] = "ERRORS.LOG";
inline constexpr char kDefaultDiagnosticLog[] = "HOST.LOG";
inline constexpr char kDefaultBackupFolder[] = "BACKUP/";

// The header file, then the detail file: the names the module rebuilds.
inline constexpr std::array<std::string_view, 2> kLiveFileNames = {kHeaderFile, kDetailFile};

class TreeLayout {
 public:
  // The layout of the tree of `config`: its paths are as absolute as the configuration's
  // prefixes.
  explicit TreeLayout(const HostConfig& config);

  // The layout that the default configuration gives a new tree at `tree`, each path starting
  // with `tree` as written (as the operator named it, for the messages about it).
  static TreeLayout of_new_tree(const std::filesystem::path& tree);

  // ROOT/base_dir/module_dir: the module's directory, with its screen set, menu bar and help.
  const std::filesystem::path& module_directory() const { return module_; }
  // The run report in the module's directory, to which every run appends.
  std::filesystem::path report_file() const;
  // The module's work directory, where a rebuild lays its rebuilt files; a folder that the
  // program and the module reach through no link.
  std::filesystem::path work_directory() const;
  // The lock file of the tree's claim, in the work directory: the module's runs and the
  // program's commands take the same one.
  std::filesystem::path claim_lock_file() const;
  // The folder of the empty templates in the module's directory, and the template of the live
  // file `name` there, which a rebuild fills and an empty copies over the live file.
  std::filesystem::path template_directory() const;
  std::filesystem::path template_file(std::string_view name) const;
  // The folder that the data prefix names (without its trailing separator), and the live file
  // `name` in it: the data prefix followed by the name, as the module builds it.
  const std::filesystem::path& data_directory() const { return data_; }
  std::filesystem::path live_file(std::string_view name) const;
  // The folder that the popup prefix names, which holds the exit confirmation's screen set.
  const std::filesystem::path& popup_directory() const { return popups_; }

 private:
  std::filesystem::path module_;
  std::filesystem::path data_;
  std::filesystem::path popups_;
};

// The module's paths hold at most this many characters (its path buffer, less the NUL); a
// longer one is never opened cut short, so the file it names cannot be used.
inline constexpr std::size_t kModulePathLimit = kPathSize - 1;

// The length of the longest path of a tree of `config` that must fit kModulePathLimit: the
// longest the module builds (an empty template's, with the default names); on Windows, which
// holds every path to that limit, the longest file made in the tree (the record manager's
// journal of a new template).
std::size_t longest_module_path(const HostConfig& config);

}  // namespace qfix_tool
