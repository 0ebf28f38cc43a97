// The record manager's calls of the platform: the handles its claims are held through and their
// locks, the identity of a file, the files beside one, and the making and placing of new files.
// One implementation per platform, chosen by the build: file_calls_posix.cpp (descriptors,
// flock, inode numbers and birth times) and file_calls_windows.cpp (handles opened with every
// share mode, LockFileEx at 2^62, volume serial numbers and file indexes).
//
// Paths are native paths in the host's 8-bit texts, as the module hands them over. SQLite's own
// names for files (UTF-8 on Windows) are turned into such paths by host_path_of, and paths into
// SQLite's names by sqlite_name_of.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/records/status.h"

namespace records::file_calls {

// An open file of the platform: a descriptor, or a Windows HANDLE.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// Opens the file at `path` (links followed) for reading, to hold a claim through; never waits
// (a FIFO there is not opened). Gives kNoHandle when it cannot, with `status` file_not_found,
// not_record_file (no regular file is there) or io_error.
Handle open_for_claim(const std::string& path, Status& status);
void close(Handle handle);

enum class Lock { shared, exclusive };

// Tries once to take the claim's lock through `handle`: ok, locked (another handle holds one that
// conflicts), or io_error.
Status try_lock(Handle handle, Lock lock);

// Lets go of the lock try_lock took through `handle`.
void unlock(Handle handle);

// Whether the file open as `handle` is the file at `path` (links followed): ok when it is,
// replaced when another file or none is there, io_error when that cannot be told.
Status compare_with_path(Handle handle, const std::string& path);

// Readies the root VFS that record files are opened through. On Windows its files are opened
// sharing deletion as well as reading and writing (SQLite's win32 layer shares only those two):
// a reader must never keep a maintenance run from renaming a new file over the one it reads
// (the old one goes when its last reader closes it). Nothing to do elsewhere.
void prepare_root_vfs(sqlite3_vfs* root);

// The root VFS's file `file` as a handle that read_at and write_at reach its bytes through, where
// that takes one call of the system for each read or write in place of the root VFS's two: on
// Windows, where the win32 VFS sets the file pointer before each ReadFile and WriteFile, and
// under Wine each of those is a call into Wine's own layer. kNoHandle elsewhere (the unix VFS
// reads and writes with pread and pwrite already) and when the file has no handle to give.
Handle direct_handle(sqlite3_file* file);

// Reads `buffer.size()` bytes at `offset` through `handle` in one call; false when fewer came
// (the file ends before) or the call failed: the caller then leaves the read to the root VFS,
// which zero-fills a short read and retries or reports a failure as it does for its own.
bool read_at(Handle handle, std::span<std::byte> buffer, int64_t offset);

// Writes `buffer` at `offset` through `handle` in one call; false when not all of it was
// written, which the caller then leaves, whole, to the root VFS.
bool write_at(Handle handle, std::span<const std::byte> buffer, int64_t offset);

// The identity of the file at `path`, as the name of a journal made for it ends (digits, '_'
// and letters only); "" when there is no file there or it cannot be examined.
std::string identity_of(const std::string& path);

// The identity (as identity_of gives it) of the database file that the root VFS holds open as
// `file` and `claim` holds open too, both opened by `path`; "" when the two are not one file, when
// another file took its place at `path` while they were opened, or when it cannot be examined.
std::string identity_of_opened(sqlite3_file* file, Handle claim, const std::string& path);

// Whether the database file that the root VFS holds open as `file` is no longer the file at
// `path`: renamed, removed, or another file put in its place. A file that cannot be told of
// counts as moved.
bool has_moved(sqlite3_file* file, const std::string& path);

// A file beside another whose name begins with that file's name.
struct Beside {
  std::string path;  // the directory of the other file joined to the name
  std::string rest;  // what follows the other file's name and `tail` in the name
};

// The files in the directory of `path` whose names are the name of `path`, then `tail`, then at
// least one character more (names compared as the file system compares them).
std::vector<Beside> files_beside(const std::string& path, std::string_view tail);

// Removes the file at `path`; false when it could not (or there was none).
bool remove_file(const std::string& path);

// Gives ok when nothing is at `path` (a link counts as something), file_exists when something
// is, file_not_found when a directory on the way is not one, or io_error.
Status nothing_at(const std::string& path);

// What ends the name of every temporary file made beside a record file, as the qfix module's own
// copies end ("QREP.DBF.qfix-new"): the leftover of a process killed while it worked is known by
// its name, and the next process that claims the file removes it.
inline constexpr std::string_view kTemporaryEnding = ".qfix-new";

// Makes a new empty file named `stem`, six characters more and kTemporaryEnding, into `made`,
// with the mode new files get here. Gives ok, file_not_found (no such directory) or io_error.
Status make_unique_file(const std::string& stem, std::string& made);

// Puts the closed file at `from` at `to` too, never replacing a file at `to` (which gives
// file_exists); the name `from` may stay or go, and is removed by the caller. Gives ok,
// file_exists, file_not_found or io_error.
Status place_new_file(const std::string& from, const std::string& to);

// Makes the names made and removed in `directory` last a system crash (nothing on Windows,
// where renames and links are written through).
void sync_directory(const std::string& directory);

// sync_directory of the directory that `path` is in.
void sync_directory_of(const std::string& path);

// Ends the process at once, as SIGKILL does, without any cleanup of its own. On Windows the exit
// code is kKilledExitCode.
[[noreturn]] void kill_self();
inline constexpr unsigned kKilledExitCode = 137;  // 128 + SIGKILL, as shells report a kill

// The name SQLite is to open the file at `path` by, and the path of a file SQLite names.
std::string sqlite_name_of(const std::string& path);
std::string host_path_of(const char* sqlite_name);

}  // namespace records::file_calls
