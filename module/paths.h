// Path rules: every path of the module is built by one of these, from the host's prefixes
// (asked afresh each time, never kept) and the names of the run's AppLocation. Paths keep the
// module's backslash form; the file layer turns them into native paths at the moment of a file
// call.
//
// Each rule builds one kind of module path into `out` (room for `size` characters with the
// NUL). Returns 1 when the whole path fits, 0 when it does not: `out` then holds as much as
// fitted, to be shown but never used as a path.
// REQUIRES: a run's module_state.context (module_state.h), for the location names.
#pragma once

#include <cstddef>
#include <cstdint>

// Every module path holds at most 259 characters and its NUL.
inline constexpr std::size_t kPathSize = 260;

// The names that the rules put after the host's prefixes, in the module's directory unless
// said otherwise. The qfix program reaches the same files by these names.
inline constexpr char kHelpSet[] = "HELP";
inline constexpr char kReportFile[] = "FIXLOG.TXT";
inline constexpr char kWorkFolder[] = "TEMP";
inline constexpr char kClaimFile[] = "QFIX.LCK";  // in the work directory
inline constexpr char kTemplateFolder[] = "EMPTY";
inline constexpr char kExitPopupSet[] = "CHKDOS";  // after the popup prefix
inline constexpr char kSetExtension[] = ".L";      // then the set number, at least 2 digits

// The main screen set: root, base, module, name, ".L" and the number with at least 2 digits.
int path_main_set(char* out, std::size_t size, int32_t set_number);
// The menu-bar definition: the module's path without extension.
int path_menu(char* out, std::size_t size);
// The help set HELP in the module's directory.
int path_help(char* out, std::size_t size);
// The run report FIXLOG.TXT in the module's directory.
int path_report(char* out, std::size_t size);
// The rebuild's work directory TEMP.
int path_work_dir(char* out, std::size_t size);
// The lock file of the tree claim, in the work directory.
int path_claim(char* out, std::size_t size);
// A rebuilt record file in the work directory.
int path_rebuilt(char* out, std::size_t size, const char* file_name);
// An empty template in the module's EMPTY directory.
int path_template(char* out, std::size_t size, const char* file_name);
// A live record file under the data prefix.
int path_live(char* out, std::size_t size, const char* file_name);
// A popup's screen set: its base path, ".L" and the number with at least 2 digits.
int path_popup_set(char* out, std::size_t size, const char* base, int32_t set_number);
// The exit confirmation's base path: popup_prefix and "CHKDOS".
int path_exit_popup_base(char* out, std::size_t size);
