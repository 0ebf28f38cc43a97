#include "platform/records/journal_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/records/file_calls.h"
#include "platform/records/record_file.h"
#include "platform/records/status.h"
#include "platform/records/write_claim.h"

namespace records::journal_vfs {

namespace {

constexpr std::string_view kJournalSuffix = "-journal";
constexpr char kIdentitySeparator = '_';
// Enough for the identities of file_calls::identity_of.
constexpr std::size_t kIdentitySize = 64;
// Opens of a database file that another file replaced at its path while it was being opened.
constexpr int kOpenTries = 3;

std::atomic<int> writes_before_kill{0};

// What a database file opened through the VFS carries. SQLite allocates it (szOsFile bytes) and
// never constructs it: it stays plain data, with the root VFS's file right after it.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  // The root VFS's file as file_calls::direct_handle gives it, to read and write through.
  file_calls::Handle direct;
  bool database;                 // a main database file, whose writes are commits
  char identity[kIdentitySize];  // of a main database file, as its journal's name ends
  // The name the root VFS opened a journal under (sqlite3_malloc'd, freed at close): the unix and
  // win32 VFSes keep the pointer they were opened with (unix reads it again at the journal's
  // first sync).
  char* root_name;
  // Of a main database file: its path (sqlite3_malloc'd, freed at close), a handle of its own for
  // the writer's claim (write_claim.h), whether the claim is held, and the connection's busy
  // handler, which the claim waits through.
  char* path;
  file_calls::Handle claim;
  bool claimed;
  int (*busy)(void*);
  void* busy_argument;
};

constexpr std::size_t kRealOffset = (sizeof(File) + 7) & ~std::size_t{7};

sqlite3_vfs* root() {
  static sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
  return vfs;
}

// The journals beside `path` (as journals_of), except the one of `keep` ("" keeps none).
std::vector<std::string> journals_except(const std::string& path, std::string_view keep) {
  std::vector<std::string> found;
  const std::string tail = std::string(kJournalSuffix) + kIdentitySeparator;
  for (file_calls::Beside& beside : file_calls::files_beside(path, tail)) {
    if (beside.rest != keep) {
      found.push_back(std::move(beside.path));
    }
  }
  return found;
}

// --- The database and journal files ---------------------------------------------------------

File* file_of(sqlite3_file* file) {
  return reinterpret_cast<File*>(file);
}

sqlite3_file* real_of(sqlite3_file* file) {
  return file_of(file)->real;
}

void release_claim(File* ours) {
  if (ours->claimed) {
    claim::release(ours->claim);
    ours->claimed = false;
  }
}

void close_claim_handle(File* ours) {
  release_claim(ours);
  file_calls::close(ours->claim);
  ours->claim = file_calls::kNoHandle;
}

int file_close(sqlite3_file* file) {
  File* ours = file_of(file);
  close_claim_handle(ours);
  sqlite3_file* real = ours->real;
  const int result = real->pMethods->xClose(real);
  file->pMethods = nullptr;
  ours->direct = file_calls::kNoHandle;
  sqlite3_free(ours->root_name);
  ours->root_name = nullptr;
  sqlite3_free(ours->path);
  ours->path = nullptr;
  return result;
}

int file_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  File* ours = file_of(file);
  if (ours->direct != file_calls::kNoHandle && amount >= 0 &&
      file_calls::read_at(
          ours->direct,
          std::span(static_cast<std::byte*>(buffer), static_cast<std::size_t>(amount)), offset)) {
    return SQLITE_OK;
  }
  sqlite3_file* real = ours->real;
  return real->pMethods->xRead(real, buffer, amount, offset);
}

int file_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  if (file_of(file)->database && writes_before_kill.load(std::memory_order_relaxed) > 0 &&
      writes_before_kill.fetch_sub(1) == 1) {
    file_calls::kill_self();
  }
  File* ours = file_of(file);
  if (ours->direct != file_calls::kNoHandle && amount >= 0 &&
      file_calls::write_at(
          ours->direct,
          std::span(static_cast<const std::byte*>(buffer), static_cast<std::size_t>(amount)),
          offset)) {
    return SQLITE_OK;
  }
  sqlite3_file* real = ours->real;
  return real->pMethods->xWrite(real, buffer, amount, offset);
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xTruncate(real, size);
}

int file_sync(sqlite3_file* file, int flags) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xSync(real, flags);
}

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xFileSize(real, size);
}

// Takes the writer's claim on a main database file as a write transaction begins. Gives
// SQLITE_OK holding it; SQLITE_BUSY when a maintenance run held the file for the whole wait;
// SQLITE_READONLY_DBMOVED, SQLite's own code for "the database file was moved since it was
// opened", when another file replaced it at its path; or SQLITE_IOERR_LOCK.
int take_claim(File* ours) {
  // Through the connection's busy handler the claim waits as long as SQLite waits for its own
  // locks, and once in a statement: when a write transaction that begins without a read
  // transaction is refused, SQLite calls the handler itself and tries again, and a handler that
  // has given up gives up at once until the statement ends. A wait of the claim's own would
  // start over at every such try.
  const claim::Wait wait =
      ours->busy != nullptr ? claim::Wait([ours] { return ours->busy(ours->busy_argument) != 0; })
                            : claim::waiting_up_to(kBusyMilliseconds);
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    const Status status = claim::take_shared(ours->claim, ours->path, wait);
    if (status == Status::locked) {
      return SQLITE_BUSY;
    }
    if (status != Status::ok && status != Status::replaced) {
      return SQLITE_IOERR_LOCK;
    }
    if (file_calls::has_moved(ours->real, ours->path)) {
      if (status == Status::ok) {
        claim::release(ours->claim);
      }
      return SQLITE_READONLY_DBMOVED;
    }
    if (status == Status::ok) {
      ours->claimed = true;
      return SQLITE_OK;
    }
    // SQLite's descriptor is of the file at the path but the claim's is not: the claim's was
    // opened across a replacement. It is opened again, on the file SQLite writes.
    file_calls::close(ours->claim);
    Status opened = Status::ok;
    ours->claim = file_calls::open_for_claim(ours->path, opened);
    if (ours->claim == file_calls::kNoHandle) {
      return SQLITE_IOERR_LOCK;
    }
  }
  return SQLITE_BUSY;  // the file at the path keeps changing
}

int file_lock(sqlite3_file* file, int lock) {
  File* ours = file_of(file);
  sqlite3_file* real = ours->real;
  // A write transaction begins with RESERVED. The playback of a hot journal at open goes from
  // SHARED to EXCLUSIVE without it and claims nothing: it only brings the file back to its last
  // commit, and must be possible while a maintenance run that reads the file holds it.
  const bool claims = ours->database && lock == SQLITE_LOCK_RESERVED && !ours->claimed;
  if (claims) {
    const int claimed = take_claim(ours);
    if (claimed != SQLITE_OK) {
      return claimed;
    }
  }
  const int result = real->pMethods->xLock(real, lock);
  if (result != SQLITE_OK && claims) {
    release_claim(ours);
  }
  return result;
}

int file_unlock(sqlite3_file* file, int lock) {
  File* ours = file_of(file);
  sqlite3_file* real = ours->real;
  const int result = real->pMethods->xUnlock(real, lock);
  // Below RESERVED the transaction has been committed or rolled back (SQLite counts its lock as
  // dropped whatever the root VFS gave).
  if (lock < SQLITE_LOCK_RESERVED) {
    release_claim(ours);
  }
  return result;
}

int file_check_reserved_lock(sqlite3_file* file, int* reserved) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xCheckReservedLock(real, reserved);
}

int file_control(sqlite3_file* file, int op, void* argument) {
  File* ours = file_of(file);
  if (op == SQLITE_FCNTL_BUSYHANDLER && argument != nullptr) {
    void** handler = static_cast<void**>(argument);
    ours->busy = reinterpret_cast<int (*)(void*)>(handler[0]);
    ours->busy_argument = handler[1];
  }
  sqlite3_file* real = ours->real;
  return real->pMethods->xFileControl(real, op, argument);
}

int file_sector_size(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xSectorSize(real);
}

int file_device_characteristics(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->xDeviceCharacteristics(real);
}

// Shared memory and memory mapping belong to WAL mode and mmap_size, which record files do not
// use; they are passed on all the same so that the VFS opens whatever the root VFS opens.
int file_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** memory) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->iVersion >= 2 ? real->pMethods->xShmMap(real, region, size, extend, memory)
                                       : SQLITE_IOERR_SHMMAP;
}

int file_shm_lock(sqlite3_file* file, int offset, int count, int flags) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->iVersion >= 2 ? real->pMethods->xShmLock(real, offset, count, flags)
                                       : SQLITE_IOERR_SHMLOCK;
}

void file_shm_barrier(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  if (real->pMethods->iVersion >= 2) {
    real->pMethods->xShmBarrier(real);
  }
}

int file_shm_unmap(sqlite3_file* file, int remove) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->iVersion >= 2 ? real->pMethods->xShmUnmap(real, remove) : SQLITE_OK;
}

int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pages) {
  sqlite3_file* real = real_of(file);
  if (real->pMethods->iVersion >= 3) {
    return real->pMethods->xFetch(real, offset, amount, pages);
  }
  *pages = nullptr;
  return SQLITE_OK;
}

int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pages) {
  sqlite3_file* real = real_of(file);
  return real->pMethods->iVersion >= 3 ? real->pMethods->xUnfetch(real, offset, pages) : SQLITE_OK;
}

const sqlite3_io_methods kMethods = {
    3,
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved_lock,
    file_control,
    file_sector_size,
    file_device_characteristics,
    file_shm_map,
    file_shm_lock,
    file_shm_barrier,
    file_shm_unmap,
    file_fetch,
    file_unfetch,
};

// --- The VFS --------------------------------------------------------------------------------

// The name the root VFS is to use for `name`: a main database's journal gets the identity of
// that database file. Other names are kept.
const char* name_for_root(const char* name, std::string& storage) {
  if (name == nullptr || !std::string_view(name).ends_with(kJournalSuffix)) {
    return name;
  }
  // SQLite hands journal names out of the pager's own block, which leads back to the database
  // file they belong to.
  sqlite3_file* database = sqlite3_database_file_object(name);
  if (database == nullptr || database->pMethods != &kMethods || !file_of(database)->database) {
    return name;
  }
  storage = name;
  storage += kIdentitySeparator;
  storage += file_of(database)->identity;
  // Names SQLite hands to a VFS end with two NULs (an empty list of URI parameters).
  storage.push_back('\0');
  return storage.c_str();
}

// Opens the database file that SQLite names `name` (at `path`) into `real`, and into `claim` for
// its claim, and finds its identity, opening both again when another file took its place
// meanwhile. Gives the SQLite result; on success `identity` holds the identity and `claim` the
// handle.
int open_database(sqlite3_vfs* under, const char* name, const std::string& path, sqlite3_file* real,
                  int flags, int* out_flags, std::string& identity, file_calls::Handle& claim) {
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    const int opened = under->xOpen(under, name, real, flags, out_flags);
    if (opened != SQLITE_OK) {
      return opened;
    }
    Status claim_opened = Status::ok;
    claim = file_calls::open_for_claim(path, claim_opened);
    identity = claim != file_calls::kNoHandle ? file_calls::identity_of_opened(real, claim, path)
                                              : std::string();
    if (!identity.empty() && identity.size() < kIdentitySize) {
      return SQLITE_OK;
    }
    file_calls::close(claim);
    claim = file_calls::kNoHandle;
    real->pMethods->xClose(real);
    real->pMethods = nullptr;
  }
  return SQLITE_CANTOPEN;
}

int vfs_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
  File* ours = file_of(file);
  ours->base.pMethods = nullptr;
  ours->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  ours->real->pMethods = nullptr;
  ours->direct = file_calls::kNoHandle;
  ours->database = (flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr;
  ours->identity[0] = '\0';
  ours->root_name = nullptr;
  ours->path = nullptr;
  ours->claim = file_calls::kNoHandle;
  ours->claimed = false;
  ours->busy = nullptr;
  ours->busy_argument = nullptr;
  int result = SQLITE_OK;
  if (ours->database) {
    const std::string path = file_calls::host_path_of(name);
    ours->path = static_cast<char*>(sqlite3_malloc64(path.size() + 1));
    if (ours->path == nullptr) {
      return SQLITE_NOMEM;
    }
    std::memcpy(ours->path, path.c_str(), path.size() + 1);
    std::string identity;
    result = open_database(under, name, path, ours->real, flags, out_flags, identity, ours->claim);
    if (result == SQLITE_OK) {
      std::memcpy(ours->identity, identity.c_str(), identity.size() + 1);
      // Journals made for files that were at this path before are no file's any more; a reader
      // leaves them to the next writer, changing nothing.
      if ((flags & SQLITE_OPEN_READWRITE) != 0) {
        for (const std::string& stale : journals_except(path, identity)) {
          file_calls::remove_file(stale);
        }
      }
    }
  } else {
    std::string storage;
    const char* mapped = name_for_root(name, storage);
    if (mapped != name) {
      // Both NULs of the name's end go with it.
      ours->root_name = static_cast<char*>(sqlite3_malloc64(storage.size() + 1));
      if (ours->root_name == nullptr) {
        return SQLITE_NOMEM;
      }
      std::memcpy(ours->root_name, storage.data(), storage.size() + 1);
      mapped = ours->root_name;
    }
    result = under->xOpen(under, mapped, ours->real, flags, out_flags);
  }
  if (result != SQLITE_OK) {
    if (ours->real->pMethods != nullptr) {
      ours->real->pMethods->xClose(ours->real);
    }
    sqlite3_free(ours->root_name);
    ours->root_name = nullptr;
    sqlite3_free(ours->path);
    ours->path = nullptr;
    return result;
  }
  ours->direct = file_calls::direct_handle(ours->real);
  ours->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs* vfs, const char* name, int sync_directory) {
  sqlite3_vfs* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
  std::string storage;
  const char* mapped = name_for_root(name, storage);
  const int result = under->xDelete(under, mapped, sync_directory);
  // A journal that is gone already (removed as stale by the open of a file that replaced its
  // own) is what deleting it was for.
  return mapped != name && result == SQLITE_IOERR_DELETE_NOENT ? SQLITE_OK : result;
}

int vfs_access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  sqlite3_vfs* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
  std::string storage;
  return under->xAccess(under, name_for_root(name, storage), flags, result);
}

int vfs_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  sqlite3_vfs* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return under->xFullPathname(under, name, size, out);
}

void* vfs_dl_open(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return under->xDlOpen(under, name);
}

void vfs_dl_error(sqlite3_vfs* vfs, int size, char* message) {
  sqlite3_vfs* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
  under->xDlError(under, size, message);
}

void (*vfs_dl_sym(sqlite3_vfs* vfs, void* library, const char* symbol))() {
  sqlite3_vfs* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return under->xDlSym(under, library, symbol);
}

void vfs_dl_close(sqlite3_vfs* vfs, void* library) {
  sqlite3_vfs* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
  under->xDlClose(under, library);
}

int vfs_randomness(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return under->xRandomness(under, size, out);
}

int vfs_sleep(sqlite3_vfs* vfs, int microseconds) {
  sqlite3_vfs* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return under->xSleep(under, microseconds);
}

int vfs_current_time(sqlite3_vfs* vfs, double* now) {
  sqlite3_vfs* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return under->xCurrentTime(under, now);
}

int vfs_get_last_error(sqlite3_vfs* vfs, int size, char* message) {
  sqlite3_vfs* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
  return under->xGetLastError != nullptr ? under->xGetLastError(under, size, message) : 0;
}

int vfs_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  sqlite3_vfs* under = static_cast<sqlite3_vfs*>(vfs->pAppData);
  if (under->iVersion >= 2 && under->xCurrentTimeInt64 != nullptr) {
    return under->xCurrentTimeInt64(under, now);
  }
  double days = 0;
  const int result = under->xCurrentTime(under, &days);
  *now = static_cast<sqlite3_int64>(days * 86400000.0);
  return result;
}

// A process may hold more than one copy of the record engine (a program linked with it, and
// hostcore loaded beside it): each registers a VFS of its own name, so that every file opened by
// one copy is served by that copy's VFS.
struct Registration {
  char name[48] = {};
  sqlite3_vfs vfs{};
  bool registered = false;

  Registration() {
    sqlite3_vfs* under = root();
    if (under == nullptr) {
      return;
    }
    file_calls::prepare_root_vfs(under);
    std::snprintf(name, sizeof name, "qfix-records-%p", static_cast<void*>(this));
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(kRealOffset) + under->szOsFile;
    vfs.mxPathname = under->mxPathname;
    vfs.zName = name;
    vfs.pAppData = under;
    vfs.xOpen = vfs_open;
    vfs.xDelete = vfs_delete;
    vfs.xAccess = vfs_access;
    vfs.xFullPathname = vfs_full_pathname;
    vfs.xDlOpen = vfs_dl_open;
    vfs.xDlError = vfs_dl_error;
    vfs.xDlSym = vfs_dl_sym;
    vfs.xDlClose = vfs_dl_close;
    vfs.xRandomness = vfs_randomness;
    vfs.xSleep = vfs_sleep;
    vfs.xCurrentTime = vfs_current_time;
    vfs.xGetLastError = vfs_get_last_error;
    vfs.xCurrentTimeInt64 = vfs_current_time_int64;
    registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  }
};

}  // namespace

const char* name() {
  // Registered for the life of the process (connections may still be closing at its end); the
  // registration has nothing to destroy.
  static Registration registration;
  return registration.registered ? registration.name : nullptr;
}

std::string journal_path(const std::string& path) {
  const std::string identity = file_calls::identity_of(path);
  if (identity.empty()) {
    return "";
  }
  return path + std::string(kJournalSuffix) + kIdentitySeparator + identity;
}

std::vector<std::string> journals_of(const std::string& path) {
  return journals_except(path, "");
}

void remove_journals(const std::string& path) {
  for (const std::string& journal : journals_of(path)) {
    file_calls::remove_file(journal);
  }
}

void kill_before_database_write(int writes) {
  writes_before_kill.store(writes > 0 ? writes : 0);
}

}  // namespace records::journal_vfs
