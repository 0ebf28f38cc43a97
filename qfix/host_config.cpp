/*
 * Turns a host tree's directory and the kConfigFile in it into one HostConfig with absolute paths,
 * and supplies the text of a new configuration file. load_host_config parses the file, takes each
 * section as a table and hands its keys to small typed readers, which leave the default standing
 * when a key is absent and throw ConfigError with file and line when a value does not fit.
 * Prefixes and log paths are resolved against the tree last, once their texts are settled.
 * longest_module_path measures a finished configuration, so the prefixes it gets must already be
 * absolute.
 */
#include "qfix/host_config.h"

#include <toml++/toml.h>

#include <algorithm>
#include <limits>
#include <sstream>

namespace qfix_tool {
namespace {

// Gives "FILE:LINE", the start of a message about a value or a syntax error, from the position
// toml++ keeps with each node and parse error.
std::string where(const std::filesystem::path& file, const toml::source_region& source) {
  return file.string() + ":" + std::to_string(source.begin.line);
}

// Reads one value of `table`, keeping `value` when the key is absent.
template <typename T>
void read_integer(const toml::table& table, const char* key, T& value,
                  const std::filesystem::path& file, long long low, long long high) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    return;
  }
  // Only an integer: a float would be converted, and one out of range is undefined behaviour.
  const auto* number = node->as_integer();
  if (number == nullptr || number->get() < low || number->get() > high) {
    throw ConfigError(where(file, node->source()) + ": " + key + " must be a whole number from " +
                      std::to_string(low) + " to " + std::to_string(high));
  }
  // The cast does not check anything itself: low and high must lie within T's range, so that a
  // number that passed the test above fits.
  value = static_cast<T>(number->get());
}

// An empty text passes here; a name that must not be empty goes through check_name afterwards.
void read_text(const toml::table& table, const char* key, std::string& value,
               const std::filesystem::path& file, std::size_t longest) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    return;
  }
  // value_exact converts nothing, so an unquoted 8 is refused rather than read as "8".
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

// A section that is absent reads as an empty table, so its keys all keep their defaults. Otherwise
// the result refers into root, which must outlive it.
const toml::table& section(const toml::table& root, const char* name,
                           const std::filesystem::path& file) {
  // Static, because the function returns a reference to it.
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
  // An absolute prefix replaces the tree, as operator/ does with an absolute right side. With the
  // tree /srv/h, "./" normalises to "/srv/h/", while "DATA" gives "/srv/h/DATA" and gets its
  // separator below.
  std::filesystem::path path = prefix.empty() ? tree : tree / prefix;
  std::string text = path.lexically_normal().string();
  // The system's own separator: '/', or on Windows '\\', as the module's paths go on.
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  // The test for empty comes first, since back() on an empty string is undefined.
  if (text.empty() || (text.back() != '/' && text.back() != separator)) {
    text.push_back(separator);
  }
  return text;
}

// A name of the location: at most 8 characters and no separators, since it becomes a directory
// or file name between backslashes.
void check_name(const std::string& name, const char* key, const std::filesystem::path& file) {
  // Length is not tested here: read_text has already held the name to 8, so it must run first.
  if (name.empty() || name.find_first_of("\\/") != std::string::npos) {
    throw ConfigError(file.string() + ": " + key + " must be a plain name of 1 to 8 characters");
  }
}

}  // namespace

// The configuration of a tree without reading any file from it; fields not set here keep the
// initial values of HostConfig. The prefixes and log names repeat the defaults in load_host_config
// and default_config_text, so a change to one belongs in all three.
HostConfig default_host_config(const std::filesystem::path& tree) {
  HostConfig config;
  config.tree = std::filesystem::absolute(tree).lexically_normal();
  config.root_prefix = absolute_prefix(config.tree, "./");
  config.data_prefix = absolute_prefix(config.tree, "DATA/");
  config.popup_prefix = absolute_prefix(config.tree, "POPUPS/");
  config.error_log = config.tree / "ERRORS.LOG";
  config.diagnostic_log = config.tree / "HOST.LOG";
  return config;
}

// With the tree /srv/h, the default prefixes and the names MODULES and QFIX, the template takes 7
// + 7 + 1 + 4 + 16 = 35 characters, the live file 12 + 9 = 21 and the popup 14 + 10 = 24, so the
// result is 35 where no suffix is added. Each "- 1" drops the terminating null that sizeof counts.
std::size_t longest_module_path(const HostConfig& config) {
  // ROOT base\module\EMPTY\QHEAD.DBF (a template) is the longest below the root, a live
  // QHEAD.DBF below the data prefix, CHKDOS.L03 below the popups'.
  const std::size_t module = config.root_prefix.size() + config.base_dir.size() + 1 +
                             config.module_dir.size() + sizeof "\\EMPTY\\QHEAD.DBF" - 1;
  const std::size_t live = config.data_prefix.size() + sizeof "QHEAD.DBF" - 1;
  const std::size_t popup = config.popup_prefix.size() + sizeof "CHKDOS.L03" - 1;
#if defined(_WIN32)
  // Windows holds every path it opens to the same limit, and the record manager makes files
  // beside a record file: a new file first as NAME.new-XXXXXX, a journal as
  // NAME-journal_VOLUME_INDEX (up to 10 and 20 digits). The longest is the journal of the new
  // template that init makes.
  constexpr std::size_t kEngineSuffix = sizeof ".new-XXXXXX-journal__" - 1 + 10 + 20;
  // The suffix is 21 + 10 + 20 = 51 characters, which makes a 35-character template path 86. The
  // popup's screen set is no record file and gets none.
  return std::max({module + kEngineSuffix, live + kEngineSuffix, popup});
#else
  return std::max({module, live, popup});
#endif
}

// Throws ConfigError at the first value that does not fit, so a caller never gets a half-read
// configuration. Keys that are not looked up here pass without a message.
HostConfig load_host_config(const std::filesystem::path& tree_in) {
  const std::filesystem::path tree = std::filesystem::absolute(tree_in).lexically_normal();
  const std::filesystem::path file = tree / kConfigFile;
  // Tested before parsing, so that a missing file is answered with the command that makes one; the
  // hint repeats the path as the caller gave it, not the absolute one.
  if (!std::filesystem::exists(file)) {
    throw ConfigError(file.string() +
                      ": no host configuration here; make a host tree with "
                      "'qfix init " +
                      tree_in.string() + "'");
  }
  // Declared outside the try block because the section references below point into it until the
  // last key is read.
  toml::table root;
  try {
    root = toml::parse_file(file.string());
  } catch (const toml::parse_error& error) {
    throw ConfigError(where(file, error.source()) + ": " + std::string(error.description()));
  }
  HostConfig config;
  config.tree = tree;
  // Held as written until the end: the limit of 200 applies to these texts, before the tree is put
  // in front.
  std::string root_prefix = "./", data_prefix = "DATA/", popup_prefix = "POPUPS/";
  const toml::table& prefixes = section(root, "prefixes", file);
  read_text(prefixes, "root", root_prefix, file, 200);
  read_text(prefixes, "data", data_prefix, file, 200);
  read_text(prefixes, "popup", popup_prefix, file, 200);

  const toml::table& location = section(root, "location", file);
  read_text(location, "base_dir", config.base_dir, file, 8);
  read_text(location, "module_dir", config.module_dir, file, 8);
  read_text(location, "module_name", config.module_name, file, 8);
  // Checked after reading, so a name left at its default is tested as well.
  check_name(config.base_dir, "base_dir", file);
  check_name(config.module_dir, "module_dir", file);
  check_name(config.module_name, "module_name", file);

  const toml::table& sets = section(root, "screen_sets", file);
  read_integer(sets, "set_number", config.set_number, file, 0, 999);
  read_integer(sets, "fallback_set", config.fallback_set, file, 0, 999);

  std::string error_log = "ERRORS.LOG", diagnostic_log = "HOST.LOG";
  const toml::table& host = section(root, "host", file);
  read_text(host, "identity", config.identity, file, 8);
  // The bounds of int32_t are compared as long long, so 2147483648 is refused instead of wrapping
  // to a negative number.
  read_integer(host, "host_value", config.host_value, file, std::numeric_limits<int32_t>::min(),
               std::numeric_limits<int32_t>::max());
  read_text(host, "error_log", error_log, file, 200);
  read_text(host, "diagnostic_log", diagnostic_log, file, 200);

  const toml::table& settings = section(root, "settings", file);
  read_integer(settings, "done_signal", config.done_signal, file, 0, 32767);
  read_flag(settings, "popup_signal_on", config.popup_signal_on, file);
  read_integer(settings, "popup_signal", config.popup_signal, file, 0, 32767);
  // A colour fills one byte: 0x1E is background 1 and foreground 14, 1 * 16 + 14 = 30.
  read_integer(settings, "main_colour", config.main_colour, file, 0, 255);
  read_integer(settings, "main_colour2", config.main_colour2, file, 0, 255);
  read_integer(settings, "popup_colour_a", config.popup_colour_a, file, 0, 255);
  read_integer(settings, "popup_colour_b", config.popup_colour_b, file, 0, 255);
  read_integer(settings, "popup_colour_c", config.popup_colour_c, file, 0, 255);
  read_integer(settings, "popup_colour_d", config.popup_colour_d, file, 0, 255);

  config.root_prefix = absolute_prefix(tree, root_prefix);
  config.data_prefix = absolute_prefix(tree, data_prefix);
  config.popup_prefix = absolute_prefix(tree, popup_prefix);
  // A log is a file, so its path gets no trailing separator; an absolute path in the configuration
  // replaces the tree here too.
  config.error_log = (tree / error_log).lexically_normal();
  config.diagnostic_log = (tree / diagnostic_log).lexically_normal();
  return config;
}

// Names each key that load_host_config reads, with values that pass its checks; "QFIXOPER" just
// fills the 8 allowed. The raw string is the file's content to the letter, its # lines included,
// so a note for maintainers placed inside it would end up in the user's file.
std::string default_config_text() {
  return R"(# Host configuration of a qfix host tree: what the host hands the module when it
# starts it. Relative paths are taken from the directory of this file.

[prefixes]
# Put directly in front of base_dir in every path of the module (its screen set, menu bar,
# help, run report, templates and work directory).
root = "./"
# Put directly in front of the live record files' names, QHEAD.DBF and QREP.DBF.
data = "DATA/"
# Put directly in front of CHKDOS, the exit confirmation popup's screen set.
popup = "POPUPS/"

[location]
# The module's files live in ROOT/base_dir/module_dir. Each name has at most 8 characters.
base_dir = "MODULES"
module_dir = "QFIX"
# Base name of the module's screen set (QFIX.Lnn) and menu bar (QFIX.MNU).
module_name = "QFIX"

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
error_log = "ERRORS.LOG"
# The host's own log: start-up messages, screen-set and menu problems.
diagnostic_log = "HOST.LOG"

[settings]
# The signal given when a rebuild or an empty has completed: 0 is silent, any other value
# rings the terminal's bell once.
done_signal = 1
# Whether a signal is given each time a popup opens, and which (0 silent, any other the bell).
popup_signal_on = true
popup_signal = 2
# Colours are text-mode attributes: background in the high nibble, foreground in the low.
# Second and extra colour of the main screen.
main_colour = 0x1E
main_colour2 = 0x70
# Second, extra, first and third colour of popups.
popup_colour_a = 0x4E
popup_colour_b = 0x70
popup_colour_c = 0x4F
popup_colour_d = 0x4F
)";
}

}  // namespace qfix_tool
