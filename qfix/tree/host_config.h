// The host's configuration of a host tree (qfix.toml): what the host hands the module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "qfix/failure.h"
#include "qfix/tree/tree_layout.h"

namespace qfix_tool {

// A configuration that cannot be used; what() names the file, the line and how to fix it. A
// CommandError: the command cannot do its work.
class ConfigError : public CommandError {
 public:
  using CommandError::CommandError;
};

struct HostConfig {
  std::filesystem::path tree;  // the directory holding qfix.toml, absolute

  // Prefixes as the module receives them: absolute, ending with a separator.
  std::string root_prefix;
  std::string data_prefix;
  std::string popup_prefix;

  std::string base_dir = kDefaultBaseDir;
  std::string module_dir = kDefaultModuleDir;
  std::string module_name = kDefaultModuleName;
  int32_t set_number = 3;
  int16_t fallback_set = 1;

  std::string identity = "QFIXOPER";
  int32_t host_value = 1;
  std::filesystem::path error_log;       // absolute
  std::filesystem::path diagnostic_log;  // absolute

  // Display settings, named as the host's AppSettings names them. The colours' keys in
  // qfix.toml say what they colour instead; each is named beside its field.
  int16_t done_signal = 1;
  bool popup_signal_on = true;
  int16_t popup_signal = 2;
  uint8_t main_colour = 0x1E;     // main_selected_colour
  uint8_t main_colour2 = 0x70;    // main_title_colour
  uint8_t popup_colour_a = 0x4E;  // popup_selected_colour
  uint8_t popup_colour_b = 0x70;  // popup_title_colour
  uint8_t popup_colour_c = 0x4F;  // popup_text_colour
  uint8_t popup_colour_d = 0x4F;  // popup_frame_colour

  // Session backups (session_backup.h): how many sessions are kept (0: none), where, and
  // whether the live files are always copied instead of linked.
  int32_t backup_keep = 2;
  std::filesystem::path backup_directory;  // absolute
  // The folder was given as an absolute path: it is taken as written, links and all (one given
  // relative to the tree is the program's own, and reached through no link).
  bool backup_directory_as_written = false;
  bool backup_always_copy = false;

  // The paths of the tree's folders and files (tree_layout.h), as the fields give them now.
  TreeLayout layout() const { return TreeLayout(*this); }
};

// The name of the configuration file in a host tree.
inline constexpr char kConfigFile[] = "qfix.toml";

// Reads DIR/qfix.toml. Throws ConfigError for a missing or malformed file, a value out of range
// or a colour given under both its key and its old key, naming the file and line.
HostConfig load_host_config(const std::filesystem::path& tree);

// The text of a new, commented qfix.toml with the defaults above.
std::string default_config_text();

// The configuration that default_config_text gives a tree at `tree`.
HostConfig default_host_config(const std::filesystem::path& tree);

}  // namespace qfix_tool
