// The host's configuration of a host tree (qfix.toml): what the host hands the module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "qfix/failure.h"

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

  std::string base_dir = "MODULES";
  std::string module_dir = "QFIX";
  std::string module_name = "QFIX";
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

  // The module's directory (below the root prefix, as the module builds its paths) and the live
  // data directory, natively.
  std::filesystem::path module_directory() const {
    return std::filesystem::path(root_prefix) / base_dir / module_dir;
  }
  std::filesystem::path data_directory() const { return data_prefix; }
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

// The module's paths hold at most this many characters (the host's limit); a longer one is
// never opened cut short, so the file it names cannot be used.
inline constexpr std::size_t kModulePathLimit = 259;

// The length of the longest path of a tree of `config` that must fit kModulePathLimit: the
// longest the module builds (an empty template's, with the default names); on Windows, which
// holds every path to that limit, the longest file made in the tree (the record manager's
// journal of a new template).
std::size_t longest_module_path(const HostConfig& config);

}  // namespace qfix_tool
