// The module's file layer: every call the module makes into the C library's file interface
// (open, read, write, close, sync, rename, remove, make directory, lock, owners and links, a
// stream on an open file), its copy buffer and its one console read go through here.
//
// Paths given to the file layer are the module's own, backslash-separated, exactly as they were
// built and as people see them; the layer turns each into the platform's native form at the
// moment of the call (on POSIX every backslash becomes '/'). Results and errno are those of the
// C library: -1 (or null) on failure with errno set.
//
// The calls go through the table `file_calls`, so that tests can watch them or make the Nth of
// them fail; nothing else in the module calls the C library's file functions directly.
//
// The table is the platform's own: file_calls_posix.cpp or file_calls_windows.cpp, chosen by the
// build. On Windows the module's backslash paths are native already, there are no owners or
// links, locks are LockFileEx ranges, and a rename over a file is MoveFileEx (see that file).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

#if defined(_WIN32)
// What the Windows C library lacks: these flags mean nothing there (a Windows file is made anew
// by O_EXCL whatever is at its name, and opens do not wait), the lock operations are those of
// flock(2), and no file is a link.
#define O_NOFOLLOW 0
#define O_NONBLOCK 0
#define O_DIRECTORY 0
#define O_CLOEXEC _O_NOINHERIT
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
#define S_ISLNK(mode) 0
using uid_t = short;
using gid_t = short;
// Opens a file that is about to be replaced with the right to delete it: the open fails with
// EBUSY while a handle that does not share deletion holds the file (one that would make its
// replacement fail), and no such handle can be opened while this one stays open.
#define O_FOR_REPLACING 0x20000000
#else
#include <sys/file.h>
// A POSIX rename replaces a file whoever holds it open.
#define O_FOR_REPLACING 0
#endif

// The platform's calls, on native paths.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*write)(int fd, const void* buffer, std::size_t count);
  ssize_t (*pread)(int fd, void* buffer, std::size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t count, off_t offset);
  int (*close)(int fd);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fstat)(int fd, struct stat* info);
  int (*flock)(int fd, int operation);  // advisory whole-file lock of an open file
  int (*stat)(const char* path, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  ssize_t (*readlink)(const char* path, char* buffer, std::size_t size);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  // 1 when the file open as `fd` is the file at `path` now, 0 when another (or none) is, -1
  // with errno when that cannot be told.
  int (*same_file)(int fd, const char* path);
  // Flushes the directory at `path`, so that names made, removed or renamed in it last.
  int (*sync_directory)(const char* path);
  // When nothing is at `path` and the file that a replacement of it moved aside is still there
  // (the process died between its two renames; only on Windows, see file_calls_windows.cpp),
  // puts that file back: 1 when it did, 0 when there was nothing to do, -1 with errno.
  int (*put_back_replaced)(const char* path);
  std::FILE* (*fdopen)(int fd, const char* mode);  // a buffered stream on an open file
  void* (*allocate)(std::size_t size);
  void (*release)(void* block);
  int (*read_console)(void);  // one character from standard input, or EOF
  int (*process_id)(void);    // this process's number, as other processes see it
};

// The table in use; starts as the platform's own.
extern FileCalls file_calls;

// Puts the platform's own calls back into file_calls (for tests).
void file_calls_reset();

// Converts a module path to the native form into `out` (room for `size` characters with the
// NUL): on POSIX every backslash becomes '/', on Windows it stays as it is. Returns 1, or 0
// with errno ENAMETOOLONG when it does not fit.
int file_native_path(const char* path, char* out, std::size_t size);

// open(2) on a module path.
int file_open(const char* path, int flags, mode_t mode);
// file_open that never waits on what is no file: a FIFO in the place of a template, the report
// or the lock file would hold the run up for ever. What is neither a regular file nor a directory
// (a FIFO, a device, a socket) fails the open with EINVAL; a directory opens as with file_open,
// and its reads fail.
int file_open_file(const char* path, int flags, mode_t mode);
// stat(2) on a module path.
int file_stat(const char* path, struct stat* info);
// lstat(2) on a module path: a symbolic link itself, not the file it names.
int file_lstat(const char* path, struct stat* info);
// readlink(2) on a module path: the link's text (native, not NUL-terminated) into `buffer`.
ssize_t file_readlink(const char* path, char* buffer, std::size_t size);
// rename(2) of one module path to another.
int file_rename(const char* from, const char* to);
// unlink(2) of a module path.
int file_remove(const char* path);
// mkdir(2) of a module path.
int file_mkdir(const char* path, mode_t mode);
// Flushes the directory that holds the module path `path` to disk, so that a rename into it
// lasts. Returns 0, or -1 with errno set.
int file_sync_parent(const char* path);
// put_back_replaced of the file calls on a module path.
int file_put_back_replaced(const char* path);
// Whether the file open as `fd` is still the file at the module path `path`: 1 yes, 0 no, -1
// with errno when that cannot be told.
int file_same_file(int fd, const char* path);
// stat(2) of the directory that holds the module path `path`.
int file_stat_parent(const char* path, struct stat* info);

// The path of the file that `path` finally names, into `out` (room for `size` characters with
// the NUL): `path` itself unless it is a symbolic link, else the target of the link, and of that
// target if it is a link too (a relative target read from the link's own directory). A path
// that names nothing is its own file. Returns 1, or 0 with errno set (ELOOP, ENAMETOOLONG, or
// that of a link that cannot be read).
int file_resolve_links(const char* path, char* out, std::size_t size);

// Gives the file or directory open as `fd`, just made at `path` by this process, the owner and
// group of the directory it was made in, where the process may (as root): a run made on
// another user's tree leaves that user a tree they can go on using. Failures are ignored; the
// file then keeps the process's own owner.
void file_adopt_parent_owner(int fd, const char* path);

// Calls on open descriptors and memory, passed through the table unchanged.
inline ssize_t file_read(int fd, void* buffer, std::size_t count) {
  return file_calls.read(fd, buffer, count);
}
inline ssize_t file_write(int fd, const void* buffer, std::size_t count) {
  return file_calls.write(fd, buffer, count);
}
inline int file_close(int fd) {
  return file_calls.close(fd);
}
inline int file_sync(int fd) {
  return file_calls.fsync(fd);
}
inline ssize_t file_pread(int fd, void* buffer, std::size_t count, off_t offset) {
  return file_calls.pread(fd, buffer, count, offset);
}
inline ssize_t file_pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  return file_calls.pwrite(fd, buffer, count, offset);
}
inline int file_chmod(int fd, mode_t mode) {
  return file_calls.fchmod(fd, mode);
}
inline int file_chown(int fd, uid_t owner, gid_t group) {
  return file_calls.fchown(fd, owner, group);
}
inline int file_stat_fd(int fd, struct stat* info) {
  return file_calls.fstat(fd, info);
}
inline int file_lock(int fd, int operation) {
  return file_calls.flock(fd, operation);
}
inline std::FILE* file_attach_stream(int fd, const char* mode) {
  return file_calls.fdopen(fd, mode);
}
inline void* file_allocate(std::size_t size) {
  return file_calls.allocate(size);
}
inline void file_release(void* block) {
  file_calls.release(block);
}
inline int console_getchar() {
  return file_calls.read_console();
}
inline int process_id() {
  return file_calls.process_id();
}
