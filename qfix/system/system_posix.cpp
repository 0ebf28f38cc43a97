/*
 * Carries out the program's file, module-loading and process-identity work with POSIX and Linux
 * calls. New contents go into a uniquely named temporary that gets its mode and is flushed before
 * its path is returned; replace_file can then rename such a file over a live one in a single step.
 * Failures reach the caller as a CommandError, a failed Tried<> or, for queries, an empty string.
 * The message is usually errno's text, so it is taken before any cleanup call that could change
 * errno.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/records/file_calls.h"
#include "platform/regular_file.h"
#include "qfix/system/system.h"

namespace qfix_tool::system {

namespace {

std::string reason() {
  return std::strerror(errno);
}

// Copies from the current offset of `in` to its end, in pieces of up to 64 KiB; an empty source
// succeeds with nothing written.
bool copy_bytes(int in, int out) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got == 0) {
      return true;
    }
    if (got < 0) {
      return false;
    }
    // A write may take fewer bytes than offered: if 65536 were read and the first write took
    // 40000, the next offers the remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put <= 0) {
        return false;
      }
      done += put;
    }
  }
}

// Gives `out` the owner and group of `from`; or, when the caller may not give a file away (it is
// not root), the group only; or, outside that group too, neither: the copy then stays the
// caller's, as any file it writes would.
void copy_owner(int out, const struct stat& from) {
  if (::fchown(out, from.st_uid, from.st_gid) != 0 && errno == EPERM) {
    // An owner of -1 tells fchown to leave the owner as it is. The result is dropped because a
    // copy that stays the caller's is acceptable.
    const int ignored = ::fchown(out, static_cast<uid_t>(-1), from.st_gid);
    (void)ignored;
  }
}

}  // namespace

const char* build_name() {
  return "Linux i386";
}

// POSIX streams make no difference between text and binary, so there is nothing to switch.
void binary_standard_streams() {}

bool is_terminal(int fd) {
  return ::isatty(fd) != 0;
}

std::filesystem::path program_directory() {
  std::error_code error;
  // The link names the running executable, so the answer does not depend on the working directory
  // or on how the program was started.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : self.parent_path();
}

const char* module_library_name() {
  return "libqfix.so";
}

// RTLD_NOW resolves the module's functions at load, so a missing one fails here and not in the
// middle of a session. RTLD_LOCAL keeps its symbols from satisfying libraries loaded later.
ModuleLibrary::ModuleLibrary(const std::filesystem::path& path)
    : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) {
    throw CommandError("cannot load the module " + path.string() + ": " + ::dlerror() +
                       " (build it with 'cmake --build build')");
  }
  appstart_ = reinterpret_cast<int32_t(ENTRY_CALL*)(AppContext*)>(::dlsym(handle_, "Appstart"));
  // A destructor does not run for an object whose constructor throws, so the library is closed
  // here by hand.
  if (appstart_ == nullptr) {
    ::dlclose(handle_);
    throw CommandError(path.string() + " has no entry point Appstart: not a qfix module");
  }
}

ModuleLibrary::~ModuleLibrary() {
  ::dlclose(handle_);
}

int32_t ModuleLibrary::start(AppContext* context) const {
  return appstart_(context);
}

// A text to compare for equality: a replacement shows in the inode, a rewrite in the size or time.
// The nanoseconds are not padded, so 5 ns after second 100 reads "100.5". Any failure of stat
// gives the empty text, not only a missing file.
std::string file_state(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return "";
  }
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
         std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + "." +
         std::to_string(status.st_mtim.tv_nsec);
}

namespace {

// A new file named `stem`, kCopyUniqueCharacters characters and the temporaries' ending.
int make_temporary(std::string& path, const std::string& stem) {
  const std::string_view ending = records::file_calls::kTemporaryEnding;
  path = stem + std::string(kCopyUniqueCharacters, 'X') + std::string(ending);
  // mkstemps writes the chosen characters over the X's in `path` itself, so `path` then holds the
  // real name. It needs six X's directly before the ending, whose length it is told, and creates
  // the file with mode 0600.
  return ::mkstemps(path.data(), static_cast<int>(ending.size()));
}

}  // namespace

std::filesystem::path copy_to_new(const std::filesystem::path& source, const std::string& stem,
                                  const std::filesystem::path& attributes_of) {
  platform::RegularFile source_file = platform::RegularFile::open(source, O_RDONLY);
  if (!source_file.ok()) {
    throw CommandError("cannot be read: " + source_file.error());
  }
  // From here the descriptor is this function's own, and every way out must close it.
  const int in = source_file.release();
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    const std::string why = reason();
    ::close(in);
    throw CommandError("cannot be read: " + why);
  }
  // An empty `attributes_of`, or one that cannot be reached, leaves the source's own owner and
  // mode in force.
  if (struct stat like{}; !attributes_of.empty() && ::stat(attributes_of.c_str(), &like) == 0) {
    info = like;
  }
  std::string path;
  const int out = make_temporary(path, stem);
  if (out < 0) {
    const std::string why = reason();
    ::close(in);
    throw CommandError("cannot make a working copy beside it: " + why);
  }
  // The owner before the mode: a change of owner may clear set-user-id and set-group-id bits.
  copy_owner(out, info);
  // The mode is widened from 0600 only after all the bytes are in. The mask drops the file type
  // and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
  const bool copied =
      copy_bytes(in, out) && ::fchmod(out, info.st_mode & 07777) == 0 && ::fsync(out) == 0;
  const std::string why = reason();
  ::close(in);
  // The close stands first so that it happens even when the copy failed; its result counts because
  // some file systems report a failed write only then.
  if (::close(out) != 0 || !copied) {
    ::unlink(path.c_str());
    throw CommandError("cannot make a working copy beside it: " + why);
  }
  return path;
}

std::filesystem::path write_to_new(const std::string& stem, std::string_view bytes) {
  std::string path;
  const int out = make_temporary(path, stem);
  if (out < 0) {
    throw CommandError(reason());
  }
  // The mask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Gives the mode an ordinary new file would have in place of mkstemps' 0600: with a mask of 022,
  // 0666 becomes 0644.
  bool written = ::fchmod(out, 0666 & ~mask) == 0;
  // Empty `bytes` skip the loop and leave a valid empty file.
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t put = ::write(out, bytes.data() + done, bytes.size() - done);
    written = put > 0;
    done += written ? static_cast<std::size_t>(put) : 0;
  }
  written = written && ::fsync(out) == 0;
  const std::string why = reason();
  if (::close(out) != 0 || !written) {
    ::unlink(path.c_str());
    throw CommandError(why);
  }
  return path;
}

void take_attributes_and_flush(const std::filesystem::path& path,
                               const std::filesystem::path& like) {
  // Reading rights are enough: changing owner and mode and flushing all work on a read-only
  // descriptor.
  platform::RegularFile file = platform::RegularFile::open(path, O_RDONLY);
  if (!file.ok()) {
    throw CommandError(file.error());
  }
  const int fd = file.release();
  struct stat info {};
  bool done = true;
  // When `like` cannot be reached, the file keeps its attributes and is only flushed.
  if (::stat(like.c_str(), &info) == 0) {
    copy_owner(fd, info);
    done = ::fchmod(fd, info.st_mode & 07777) == 0;
  }
  done = done && ::fsync(fd) == 0;
  const std::string why = reason();
  ::close(fd);
  if (!done) {
    throw CommandError(why);
  }
}

long process_id() {
  return static_cast<long>(::getpid());
}

std::string written_at(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return "";
  }
  std::tm local{};
  const std::time_t when = info.st_mtim.tv_sec;
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Both paths must be on one file system, or rename fails. `to` names either the old file or the
// new one at every moment, and a reader that has the old one open keeps it.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw CommandError(reason());
  }
  // The rename lasts once the directory is on disk.
  records::file_calls::sync_directory_of(to.string());
}

// A rename leaves no moment at which the target is missing, so there is never a file moved aside
// to restore.
bool put_back_replaced(const std::filesystem::path&) {
  return false;
}

// Nothing needs holding: a rename succeeds even while others have the target open.
HeldForReplacing::HeldForReplacing(const std::filesystem::path&) {}

HeldForReplacing::~HeldForReplacing() = default;

// Fails when `to` exists, never replacing it. Both names then share one file, so a write in place
// through either shows in both.
Tried<> make_hard_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    return Tried<>::failed(reason());
  }
  return Done{};
}

Tried<> make_file_if_missing(const std::filesystem::path& path) {
  // O_EXCL joins the check and the creation: of two processes racing here one creates the file,
  // and the other gets EEXIST and goes on to check what is there.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return Done{};
  }
  struct stat info {};
  // lstat looks at the name itself, so a symbolic link is refused even when it leads to a regular
  // file.
  if (errno != EEXIST || ::lstat(path.c_str(), &info) != 0) {
    return Tried<>::failed(reason());
  }
  if (!S_ISREG(info.st_mode)) {
    return Tried<>::failed(platform::kind_of_mode(info.st_mode) + ", not a regular file");
  }
  return Done{};
}

// Gives up root for the folder's owner, for the rest of the process. The empty text means nothing
// changed: the caller was not root, or root owns the folder.
std::string become_owner_of(const std::filesystem::path& folder) {
  if (::geteuid() != 0) {
    return "";
  }
  std::filesystem::path at = std::filesystem::absolute(folder);
  struct stat info {};
  // The folder need not exist yet: for /srv/a/b with only /srv present, the owner of /srv is
  // taken. The path was made absolute so that the climb ends at the root, which is its own parent.
  while (::stat(at.c_str(), &info) != 0) {
    if (errno != ENOENT || at == at.parent_path()) {
      throw CommandError("cannot find its owner: " + reason());
    }
    at = at.parent_path();
  }
  if (info.st_uid == 0) {
    return "";
  }
  const uid_t uid = info.st_uid;
  gid_t gid = info.st_gid;
  std::string name = "user " + std::to_string(uid);
  // The owner's own groups when the system knows the owner; else only the folder's group.
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    gid = found->pw_gid;
    name = found->pw_name;
    // Replaces root's supplementary groups, which a change of user and group ids alone would leave
    // in place.
    if (::initgroups(found->pw_name, gid) != 0) {
      throw CommandError("cannot take on the groups of " + name + ": " + reason());
    }
  } else if (::setgroups(1, &gid) != 0) {
    throw CommandError("cannot take on group " + std::to_string(gid) + ": " + reason());
  }
  // The group first: once the user is no longer root, it could not be changed.
  if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
    throw CommandError("cannot become " + name + ": " + reason());
  }
  // Root must be gone for good.
  if (::setuid(0) == 0 || ::geteuid() != uid || ::getuid() != uid || ::getegid() != gid) {
    // Here a setuid(0) that succeeds is the failure: it shows that root could still be regained.
    throw CommandError("root's rights did not go when becoming " + name);
  }
  return name + " (user " + std::to_string(uid) + ", group " + std::to_string(gid) + ")";
}

std::string folder_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return "";
  }
  // The file number alone is given again to the next file made once a folder is removed.
  return std::to_string(info.st_dev) + ":" + records::file_calls::identity_of(path.string());
}

bool is_root() {
  return ::geteuid() == 0;
}

std::string writable_by_others(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return "";
  }
  if ((info.st_mode & S_IWOTH) != 0) {
    return "anyone";
  }
  // Group 0 is left out. Mode 0775 with group 100 gives "the group 100", while 0777 has already
  // given "anyone".
  if ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0) {
    return "the group " + std::to_string(info.st_gid);
  }
  return "";
}

void adopt_parent_owner(const std::filesystem::path& path) {
  if (::geteuid() != 0) {
    return;
  }
  // A bare file name has no parent path, so the current directory stands in.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  struct stat folder {};
  if (::stat(parent.c_str(), &folder) == 0) {
    // lchown changes a symbolic link itself, not the file it leads to.
    const int ignored = ::lchown(path.c_str(), folder.st_uid, folder.st_gid);
    (void)ignored;
  }
}

Tried<> writable(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      return Tried<>::failed(std::strerror(EISDIR));
    }
    // Not made, and no wait on a FIFO in its place.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    // The probe neither creates nor truncates, so existing contents stay. A FIFO without a reader
    // fails here at once.
    if (fd < 0) {
      return Tried<>::failed(reason());
    }
    ::close(fd);
  } else if (errno != ENOENT) {
    return Tried<>::failed(reason());
  } else if (::access(file.parent_path().c_str(), W_OK | X_OK) != 0) {
    // A missing file is acceptable if its directory allows a new entry, which takes both write and
    // search permission.
    return Tried<>::failed(reason());
  }
  struct statvfs space {};
  // f_bavail counts the blocks open to unprivileged users, so space reserved for root does not
  // count. If statvfs itself fails, the file still passes.
  if (::statvfs(file.parent_path().c_str(), &space) == 0 && space.f_bavail == 0) {
    return Tried<>::failed(std::strerror(ENOSPC));
  }
  return Done{};
}

}  // namespace qfix_tool::system
