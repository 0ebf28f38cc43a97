// What the qfix program asks of the system it runs on, in one place: system_posix.cpp or
// system_windows.cpp, chosen by the build. Failures as failure.h says: work that cannot be done
// throws CommandError with the system's reason alone (the caller names the file); a probe or a
// way with another beside it gives a Tried.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/host_abi.h"
#include "qfix/failure.h"

struct AppContext;

namespace qfix_tool::system {

// The numbers by which the screen library names the stop request that ended a session
// (cscape::stop_signal): POSIX's on every platform (on Windows Ctrl-C is 2, Ctrl-Break and the
// console's closing 15).
inline constexpr int kStopHangUp = 1;
inline constexpr int kStopInterrupt = 2;
inline constexpr int kStopTerminate = 15;

// Makes standard output and error carry the program's bytes as they are: on Windows they are
// text streams that would write CR LF for every line feed (and spoil a raw dump); a console
// shows a line feed as a new line all the same. Elsewhere nothing to do.
void binary_standard_streams();

// The build, as --version names it: "Linux i386" or "Win32".
const char* build_name();

// Whether the descriptor `fd` (standard input, output or error, say) is a terminal (on Windows
// a console; the null device is none).
bool is_terminal(int fd);

// The directory the running program was loaded from.
std::filesystem::path program_directory();

// The module library's file name: libqfix.so, or on Windows qfix.dll.
const char* module_library_name();

// The module library, loaded into the process as the host loads it and found by its one entry
// (Appstart, or on Windows the name _Appstart@4); unloaded when this goes.
class ModuleLibrary {
 public:
  // Throws CommandError naming the library and why it cannot be had.
  explicit ModuleLibrary(const std::filesystem::path& path);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  // Calls the module's entry with `context`.
  int32_t start(AppContext* context) const;

 private:
  void* handle_ = nullptr;
  int32_t(ENTRY_CALL* appstart_)(AppContext*) = nullptr;
};

// What tells a file from one put in its place or written since: its identity on its volume
// (device and inode; volume and file index), size and time of its last change. Empty when there
// is no file at `path`.
std::string file_state(const std::filesystem::path& path);

// Makes a copy of `source` under the name `stem`, characters that make it new and the ending of
// every temporary (records::file_calls::kTemporaryEnding), with the owner and group (where the
// process may) and mode of the file at `attributes_of` (of `source` when that is empty or
// missing), flushed to disk. Gives its path; throws CommandError with the reason when it cannot
// (nothing is left behind then).
std::filesystem::path copy_to_new(const std::filesystem::path& source, const std::string& stem,
                                  const std::filesystem::path& attributes_of = {});

// Writes `bytes` to a new file named as copy_to_new names one (never through a link), with the
// mode new files get, flushed to disk. Gives its path; throws CommandError with the reason when
// it cannot (nothing is left behind then).
std::filesystem::path write_to_new(const std::string& stem, std::string_view bytes);

// Gives the file at `path` the owner and group (where the process may) and mode of the file at
// `like`, when there is one, and flushes it to disk. Throws CommandError with the reason.
void take_attributes_and_flush(const std::filesystem::path& path,
                               const std::filesystem::path& like);

// Gives the file at `from` the second name `to` (a hard link; nothing may be at `to`). Done when
// it has it, else the system's reason (another file system, no links there, no right): the
// caller then copies.
Tried<> make_hard_link(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes an empty file at `path` when nothing is there, never through a link. Done when a regular
// file is there afterwards, else what stands in the way ("a symbolic link, not a regular file",
// or the system's reason).
Tried<> make_file_if_missing(const std::filesystem::path& path);

// Gives the file or folder at `path`, which this process has just made, the owner and group of
// the folder it is in, when the process may (as root): a tree of another user's stays theirs.
// Nothing on Windows, where files have no such owners.
void adopt_parent_owner(const std::filesystem::path& path);

// Puts the file at `from` in the place of `to`, by renames that last; readers of `to` go on
// reading the old file. On Windows, which renames nothing over an open file, the old file is
// first moved aside (to a free name of the temporaries' family, "...replaced-Ab12Cd.qfix-new")
// and deleted once the new one is in place; a process that dies in between leaves it for
// put_back_replaced. Throws CommandError with the reason when it cannot; `to` is then as it
// was.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// When nothing is at `path` and the file that a replacement of it moved aside is there (its
// process died between the two renames; only on Windows), puts that file back. True when it did.
bool put_back_replaced(const std::filesystem::path& path);

// A hold on a file about to be replaced. On Windows a handle with the right to delete it: taking
// it fails while a handle that does not share deletion holds the file (one that would make the
// replacement fail), and no such handle can be opened while it is held. Nothing to hold
// elsewhere, where a rename replaces a file whoever holds it open.
class HeldForReplacing {
 public:
  // Holds the file at `path`; in_use() when another handle keeps it from being replaced.
  explicit HeldForReplacing(const std::filesystem::path& path);
  ~HeldForReplacing();
  HeldForReplacing(const HeldForReplacing&) = delete;
  HeldForReplacing& operator=(const HeldForReplacing&) = delete;

  bool in_use() const { return in_use_; }

 private:
  void* handle_ = nullptr;
  bool in_use_ = false;
};

// Whether the process could append to `file` (or make it, when it is missing), without doing
// either: done when nothing stands in the way that the system can tell, else why, in its words
// (no permission, a read-only file system, a directory in its place, a full disk).
Tried<> writable(const std::filesystem::path& file);

// As root, becomes the owner of the folder at `folder` (or of the nearest folder above it, when
// there is none yet): that user's group list, group and user, real, effective and saved, so that
// nothing the process does afterwards can reach what the owner could not. Gives the owner's
// name ("bob (user 1000, group 1000)") when it switched; "" when it had nothing to do: not root,
// a folder of root's, or on Windows. Throws CommandError with the reason when it cannot switch
// (the process must not go on as root then). Call it before any thread starts.
std::string become_owner_of(const std::filesystem::path& folder);

// What tells the folder at `path` from any other, for as long as it exists, wherever it is moved
// on its volume: its volume and file number (and on Linux its birth time); "" when there is no
// folder there.
std::string folder_identity(const std::filesystem::path& path);

// Whether the process works with root's rights (on Windows: never, as far as qfix is concerned).
bool is_root();

// Who besides root may write into the file or folder at `path`, links followed: "anyone", "the
// group N", or "" when nobody else may (or nothing is there). Always "" on Windows.
std::string writable_by_others(const std::filesystem::path& path);

// How many characters copy_to_new puts between the stem and the ending.
inline constexpr std::size_t kCopyUniqueCharacters = 6;

// This process's number, as other processes see it.
long process_id();

// When the file at `path` was last written, "YYYY-MM-DD HH:MM:SS" in local time; "" when there is
// no file there.
std::string written_at(const std::filesystem::path& path);

}  // namespace qfix_tool::system
