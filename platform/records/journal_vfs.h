// The SQLite VFS that record files are opened through: the default VFS (unix, or win32 on
// Windows), except that a database's rollback journal is named after the identity of the database
// file it was made for, so that SQLite only ever plays a journal back onto that very file.
//
// SQLite names a journal after the database's path alone ("FILE-journal"). A file replaced at
// that path (removed and made anew, or another file renamed over it) would have the dead
// process's hot journal played back onto it at its next open. Here the journal of the file at
// PATH is "PATH-journal_IDENTITY", IDENTITY being the file's inode number and birth time (on
// Windows its volume serial number and file index), taken when SQLite opens it; a replaced file
// has another identity and never sees the old journal, which is removed when the new file is
// opened. docs/record-files.md tells the rest.
//
// The VFS also takes the writer's claim on a database file (write_claim.h) when SQLite begins a
// write transaction in it (its RESERVED lock), and lets go when SQLite drops below RESERVED. A
// claim that a maintenance run keeps out for the connection's busy timeout fails the lock with
// SQLITE_BUSY; a file replaced at its path since it was opened fails it with
// SQLITE_READONLY_DBMOVED, which sqlite3_step then gives.
//
// Where the root VFS takes two system calls for a read or a write at an offset (win32: the file
// pointer, then ReadFile or WriteFile), the VFS makes it in one through the root VFS's handle
// (file_calls::direct_handle), and leaves to the root VFS whatever that call does not finish.
#pragma once

#include <string>
#include <vector>

namespace records::journal_vfs {

// The name of the VFS to hand to sqlite3_open_v2; registered (not as the default VFS) on the
// first call. Null when SQLite has no default VFS to build on.
const char* name();

// The path the journal of the database file now at `path` has while that file stays there;
// empty when the file cannot be examined.
std::string journal_path(const std::string& path);

// The journals beside `path` that the VFS may have made for files at that path, of whatever
// identity (for tests and for removing a file with everything SQLite left beside it).
std::vector<std::string> journals_of(const std::string& path);

// Removes every journal of journals_of(path).
void remove_journals(const std::string& path);

// Test hook: the process kills itself with SIGKILL (on Windows TerminateProcess, with exit code
// file_calls::kKilledExitCode) right before its `writes`th write, counted
// from this call, to any database file opened through the VFS; writes to a database file only
// happen while a transaction commits. 0 turns the hook off.
void kill_before_database_write(int writes);

}  // namespace records::journal_vfs
