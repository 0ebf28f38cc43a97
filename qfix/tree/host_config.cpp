#include "qfix/tree/host_config.h"

#include <toml++/toml.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/regular_file.h"

namespace qfix_tool {
namespace {

std::string where(const std::filesystem::path& file, const toml::source_region& source) {
  return file.string() + ":" + std::to_string(source.begin.line);
}

// A key of `table` as it was found: the name it is given under, for the messages.
struct Found {
  const toml::node* node = nullptr;
  std::string_view key;
};

// The value of `key`, or of `old_key` (the name earlier trees wrote for it, or null) when only
// that is given; no node when neither is. Both given is an error: which should win is not clear.
Found find_key(const toml::table& table, std::string_view key, const char* old_key,
               const std::filesystem::path& file) {
  const toml::node* node = table.get(key);
  const toml::node* old_node = old_key != nullptr ? table.get(old_key) : nullptr;
  if (node != nullptr && old_node != nullptr) {
    throw ConfigError(where(file, old_node->source()) + ": " + old_key + " is the old name of " +
                      std::string(key) + ", which line " +
                      std::to_string(node->source().begin.line) + " gives as well; keep only " +
                      std::string(key));
  }
  if (old_node != nullptr) {
    return {old_node, old_key};
  }
  return {node, key};
}

// Reads one value of `table` (see find_key for `old_key`), keeping `value` when the key is
// absent.
template <typename T>
void read_integer(const toml::table& table, std::string_view key, T& value,
                  const std::filesystem::path& file, long long low, long long high,
                  const char* old_key = nullptr) {
  const Found found = find_key(table, key, old_key, file);
  if (found.node == nullptr) {
    return;
  }
  // Only an integer: a float would be converted, and one out of range is undefined behaviour.
  const auto* number = found.node->as_integer();
  if (number == nullptr || number->get() < low || number->get() > high) {
    throw ConfigError(where(file, found.node->source()) + ": " + std::string(found.key) +
                      " must be a whole number from " + std::to_string(low) + " to " +
                      std::to_string(high));
  }
  value = static_cast<T>(number->get());
}

void read_text(const toml::table& table, const char* key, std::string& value,
               const std::filesystem::path& file, std::size_t longest) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    return;
  }
  const auto text = node->value_exact<std::string>();
  if (!text || text->size() > longest) {
    throw ConfigError(where(file, node->source()) + ": " + key + " must be a text of at most " +
                      std::to_string(longest) + " characters");
  }
  value = *text;
}

void read_flag(const toml::table& table, const char* key, bool& value,
               const std::filesystem::path& file) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    return;
  }
  const auto flag = node->value_exact<bool>();  // no number taken for a flag
  if (!flag) {
    throw ConfigError(where(file, node->source()) + ": " + key + " must be true or false");
  }
  value = *flag;
}

const toml::table& section(const toml::table& root, const char* name,
                           const std::filesystem::path& file) {
  static const toml::table empty;
  const toml::node* node = root.get(name);
  if (node == nullptr) {
    return empty;
  }
  if (!node->is_table()) {
    throw ConfigError(where(file, node->source()) + ": [" + name + "] must be a table");
  }
  return *node->as_table();
}

// A prefix relative to the tree becomes absolute; the module puts names directly after it, so
// it keeps (or gets) its trailing separator.
std::string absolute_prefix(const std::filesystem::path& tree, const std::string& prefix) {
  std::filesystem::path path = prefix.empty() ? tree : tree / prefix;
  std::string text = path.lexically_normal().string();
  // The system's own separator: '/', or on Windows '\\', as the module's paths go on.
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  if (text.empty() || (text.back() != '/' && text.back() != separator)) {
    text.push_back(separator);
  }
  return text;
}

// A folder given relative to the tree (or absolute), without a trailing separator.
std::filesystem::path folder_path(const std::filesystem::path& tree, const std::string& folder) {
  std::filesystem::path path = (tree / folder).lexically_normal();
  return path.has_filename() ? path : path.parent_path();
}

// A name of the location: at most 8 characters and no separators, since it becomes a directory
// or file name between backslashes.
void check_name(const std::string& name, const char* key, const std::filesystem::path& file) {
  if (name.empty() || name.find_first_of("\\/") != std::string::npos) {
    throw ConfigError(file.string() + ": " + key + " must be a plain name of 1 to 8 characters");
  }
}

// The colours of [settings]. Their keys say what each colours on the screen (a screen's first
// colour is its window and text, the second a field under the cursor, the third the border, the
// extra one the title: docs/screen-library.md); the old keys, named after the host's fields, are
// what earlier trees wrote.
struct ColourKey {
  const char* key;
  const char* old_key;
  uint8_t HostConfig::*field;
};

constexpr ColourKey kColourKeys[] = {
    {"main_selected_colour", "main_colour", &HostConfig::main_colour},
    {"main_title_colour", "main_colour2", &HostConfig::main_colour2},
    {"popup_text_colour", "popup_colour_c", &HostConfig::popup_colour_c},
    {"popup_selected_colour", "popup_colour_a", &HostConfig::popup_colour_a},
    {"popup_frame_colour", "popup_colour_d", &HostConfig::popup_colour_d},
    {"popup_title_colour", "popup_colour_b", &HostConfig::popup_colour_b},
};

// Every table and key that load_host_config reads; anything else in the file is a mistake (a
// misspelt key would otherwise leave its default in place, silently).
struct KnownTable {
  const char* name;
  std::vector<std::string_view> keys;
};

const std::vector<KnownTable>& known_tables() {
  static const std::vector<KnownTable> tables = [] {
    std::vector<KnownTable> known = {
        {"prefixes", {"root", "data", "popup"}},
        {"location", {"base_dir", "module_dir", "module_name"}},
        {"screen_sets", {"set_number", "fallback_set"}},
        {"host", {"identity", "host_value", "error_log", "diagnostic_log"}},
        {"backup", {"keep", "folder", "always_copy"}},
        {"settings", {"done_signal", "popup_signal_on", "popup_signal"}},
    };
    for (const ColourKey& colour : kColourKeys) {
      known.back().keys.push_back(colour.key);
      known.back().keys.push_back(colour.old_key);
    }
    return known;
  }();
  return tables;
}

// The edit distance between two names (insertions, removals and changes of one character).
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The one of `names` nearest to `name` (the first of equals).
template <typename Names>
std::string nearest(std::string_view name, const Names& names) {
  std::string best;
  std::size_t best_distance = std::numeric_limits<std::size_t>::max();
  for (const auto& candidate : names) {
    const std::size_t d = distance(name, candidate);
    if (d < best_distance) {
      best_distance = d;
      best = std::string(candidate);
    }
  }
  return best;
}

// The table that reads `key`, or null.
const char* table_of(std::string_view key) {
  for (const KnownTable& table : known_tables()) {
    if (std::find(table.keys.begin(), table.keys.end(), key) != table.keys.end()) {
      return table.name;
    }
  }
  return nullptr;
}

// Refuses a table or key that is not read, naming its line and the nearest known name (or, for
// a key of another table, that table).
void check_known(const toml::table& root, const std::filesystem::path& file) {
  std::vector<std::string_view> table_names;
  for (const KnownTable& table : known_tables()) {
    table_names.push_back(table.name);
  }
  for (const auto& [name, node] : root) {
    const std::string_view table_name = name.str();  // clang 14 captures no structured binding
    const auto known = std::find_if(known_tables().begin(), known_tables().end(),
                                    [&](const KnownTable& t) { return table_name == t.name; });
    if (known == known_tables().end() && !node.is_table() && table_of(name.str()) != nullptr) {
      throw ConfigError(where(file, node.source()) + ": '" + std::string(name.str()) +
                        "' belongs in [" + table_of(name.str()) + "]");
    }
    if (known == known_tables().end()) {
      const std::string kind = node.is_table() ? "table [" : "key '";
      const std::string close = node.is_table() ? "]" : "'";
      throw ConfigError(where(file, node.source()) + ": unknown " + kind + std::string(name.str()) +
                        close + "; the nearest known table is [" +
                        nearest(name.str(), table_names) + "]");
    }
    const toml::table* table = node.as_table();
    if (table == nullptr) {
      continue;  // section() says it must be a table
    }
    for (const auto& [key, value] : *table) {
      if (std::find(known->keys.begin(), known->keys.end(), key.str()) != known->keys.end()) {
        continue;
      }
      if (const char* other = table_of(key.str())) {
        throw ConfigError(where(file, value.source()) + ": '" + std::string(key.str()) +
                          "' belongs in [" + other + "], not in [" + known->name + "]");
      }
      throw ConfigError(where(file, value.source()) + ": unknown key '" + std::string(key.str()) +
                        "' in [" + known->name + "]; the nearest known key is '" +
                        nearest(key.str(), known->keys) + "'");
    }
  }
}

}  // namespace

HostConfig default_host_config(const std::filesystem::path& tree) {
  HostConfig config;
  config.tree = std::filesystem::absolute(tree).lexically_normal();
  config.root_prefix = absolute_prefix(config.tree, kDefaultRootPrefix);
  config.data_prefix = absolute_prefix(config.tree, kDefaultDataPrefix);
  config.popup_prefix = absolute_prefix(config.tree, kDefaultPopupPrefix);
  config.error_log = config.tree / kDefaultErrorLog;
  config.diagnostic_log = config.tree / kDefaultDiagnosticLog;
  config.backup_directory = folder_path(config.tree, kDefaultBackupFolder);
  return config;
}

HostConfig load_host_config(const std::filesystem::path& tree_in) {
  const std::filesystem::path tree = std::filesystem::absolute(tree_in).lexically_normal();
  const std::filesystem::path file = tree / kConfigFile;
  if (!std::filesystem::exists(file)) {
    throw ConfigError(file.string() +
                      ": no host configuration here; make a host tree with "
                      "'qfix init " +
                      tree_in.string() + "'");
  }
  std::string text;
  if (const std::string why = platform::read_regular_file(file, text); !why.empty()) {
    throw ConfigError(file.string() + ": cannot be read: " + why);
  }
  toml::table root;
  try {
    root = toml::parse(text, file.string());
  } catch (const toml::parse_error& error) {
    throw ConfigError(where(file, error.source()) + ": " + std::string(error.description()));
  }
  check_known(root, file);
  HostConfig config;
  config.tree = tree;
  std::string root_prefix = kDefaultRootPrefix, data_prefix = kDefaultDataPrefix,
              popup_prefix = kDefaultPopupPrefix;
  const toml::table& prefixes = section(root, "prefixes", file);
  read_text(prefixes, "root", root_prefix, file, 200);
  read_text(prefixes, "data", data_prefix, file, 200);
  read_text(prefixes, "popup", popup_prefix, file, 200);

  const toml::table& location = section(root, "location", file);
  read_text(location, "base_dir", config.base_dir, file, 8);
  read_text(location, "module_dir", config.module_dir, file, 8);
  read_text(location, "module_name", config.module_name, file, 8);
  check_name(config.base_dir, "base_dir", file);
  check_name(config.module_dir, "module_dir", file);
  check_name(config.module_name, "module_name", file);

  const toml::table& sets = section(root, "screen_sets", file);
  read_integer(sets, "set_number", config.set_number, file, 0, 999);
  read_integer(sets, "fallback_set", config.fallback_set, file, 0, 999);

  std::string error_log = kDefaultErrorLog, diagnostic_log = kDefaultDiagnosticLog;
  const toml::table& host = section(root, "host", file);
  read_text(host, "identity", config.identity, file, 8);
  read_integer(host, "host_value", config.host_value, file, std::numeric_limits<int32_t>::min(),
               std::numeric_limits<int32_t>::max());
  read_text(host, "error_log", error_log, file, 200);
  read_text(host, "diagnostic_log", diagnostic_log, file, 200);

  std::string backup_folder = kDefaultBackupFolder;
  const toml::table& backup = section(root, "backup", file);
  read_integer(backup, "keep", config.backup_keep, file, 0, 1000);
  read_text(backup, "folder", backup_folder, file, 200);
  read_flag(backup, "always_copy", config.backup_always_copy, file);
  if (backup_folder.empty()) {
    throw ConfigError(file.string() + ": folder in [backup] must name a folder");
  }

  const toml::table& settings = section(root, "settings", file);
  read_integer(settings, "done_signal", config.done_signal, file, 0, 32767);
  read_flag(settings, "popup_signal_on", config.popup_signal_on, file);
  read_integer(settings, "popup_signal", config.popup_signal, file, 0, 32767);
  for (const ColourKey& colour : kColourKeys) {
    read_integer(settings, colour.key, config.*colour.field, file, 0, 255, colour.old_key);
  }

  config.root_prefix = absolute_prefix(tree, root_prefix);
  config.data_prefix = absolute_prefix(tree, data_prefix);
  config.popup_prefix = absolute_prefix(tree, popup_prefix);
  config.error_log = (tree / error_log).lexically_normal();
  config.diagnostic_log = (tree / diagnostic_log).lexically_normal();
  config.backup_directory = folder_path(tree, backup_folder);
  config.backup_directory_as_written = std::filesystem::path(backup_folder).is_absolute();
  return config;
}

namespace {

// The text of a new qfix.toml, with @KEY@ where the default of that key goes.
constexpr char kDefaultConfigText[] =
    R"(# Host configuration of a qfix host tree: what the host hands the module when it
# starts it. Relative paths are taken from the directory of this file.

[prefixes]
# Put directly in front of base_dir in every path of the module (its screen set, menu bar,
# help, run report, templates and work directory).
root = "@root@"
# Put directly in front of the live record files' names, QHEAD.DBF and QREP.DBF.
data = "@data@"
# Put directly in front of CHKDOS, the exit confirmation popup's screen set.
popup = "@popup@"

[location]
# The module's files live in ROOT/base_dir/module_dir. Each name has at most 8 characters.
base_dir = "@base_dir@"
module_dir = "@module_dir@"
# Base name of the module's screen set (QFIX.Lnn) and menu bar (QFIX.MNU).
module_name = "@module_name@"

[screen_sets]
# Screen-set files end in .L and this number with at least two digits: 3 opens QFIX.L03.
set_number = 3
# Tried only when the file with set_number does not open.
fallback_set = 1

[host]
# The poster's identity in the error records the module posts (at most 8 characters).
identity = "QFIXOPER"
# A value of the host's that the module keeps in the detail file's key table.
host_value = 1
# ErrorRecords posted by the module, 148 bytes each ('qfix errors' lists them).
error_log = "@error_log@"
# The host's own log: start-up messages, screen-set and menu problems.
diagnostic_log = "@diagnostic_log@"

[backup]
# Before each session ('qfix run', 'rebuild', 'empty', 'restore') the live files are kept in a
# folder of their own here, named by the session's start time; 'qfix restore' puts them back.
# A second name for each file (a hard link) where the file system allows it, which costs no disk
# until the session replaces the live file; else a copy. A session that changed nothing keeps
# nothing.
folder = "@folder@"
# How many sessions of runs, rebuilds, empties and recoveries are kept, with the restores'
# sessions made since the oldest of them; older ones are removed. 0 keeps none.
keep = 2
# Copies even where a link could be made.
always_copy = false

[settings]
# The signal given when a rebuild or an empty has completed: 0 is silent, any other value
# rings the terminal's bell once.
done_signal = 1
# Whether a signal is given each time a popup opens, and which (0 silent, any other the bell).
popup_signal_on = true
popup_signal = 2
# Colours are text-mode attributes: background in the high nibble, foreground in the low.
# Earlier trees name them as in brackets: those names are still read, but not beside these.
# The main screen: a field under the cursor, when the field has no colours of its own (the
# module gives its action fields their own) [main_colour]; its title [main_colour2].
main_selected_colour = 0x1E
main_title_colour = 0x70
# The exit confirmation popup: its window, its text and the fields not under the cursor
# [popup_colour_c]; the field under the cursor [popup_colour_a]; its frame [popup_colour_d];
# its title [popup_colour_b].
popup_text_colour = 0x4F
popup_selected_colour = 0x4E
popup_frame_colour = 0x4F
popup_title_colour = 0x70
)";

}  // namespace

std::string default_config_text() {
  // The defaults are tree_layout.h's, written as they are.
  static constexpr std::pair<std::string_view, std::string_view> kDefaults[] = {
      {"@root@", kDefaultRootPrefix},      {"@data@", kDefaultDataPrefix},
      {"@popup@", kDefaultPopupPrefix},    {"@base_dir@", kDefaultBaseDir},
      {"@module_dir@", kDefaultModuleDir}, {"@module_name@", kDefaultModuleName},
      {"@error_log@", kDefaultErrorLog},   {"@diagnostic_log@", kDefaultDiagnosticLog},
      {"@folder@", kDefaultBackupFolder},
  };
  std::string text = kDefaultConfigText;
  for (const auto& [mark, value] : kDefaults) {
    text.replace(text.find(mark), mark.size(), value);
  }
  return text;
}

}  // namespace qfix_tool
