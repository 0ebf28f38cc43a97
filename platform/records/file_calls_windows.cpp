// The record manager's calls of the platform on Windows, on the host's paths as the module hands
// them over: backslashes are native, and the texts are in the code page of the A functions, which
// these calls use. SQLite's win32 VFS takes UTF-8 names instead (sqlite_name_of).
//
// What the claims rely on here, as Windows and Wine both do it:
// - A claim is a LockFileEx lock on one byte at offset 2^62 (OffsetHigh 0x40000000), beyond any
//   data and far from SQLite's own locks just above 2^30; locks beyond the end of a file are
//   allowed, and a lock keeps others out of its own bytes only, so reads and writes of the data
//   go on. Locks belong to a handle: two handles opened apart in one process conflict as two
//   processes do. A conflict gives ERROR_LOCK_VIOLATION with LOCKFILE_FAIL_IMMEDIATELY.
// - Windows lets the locks of a closed handle go only some time after CloseHandle (Wine at once),
//   so every lock is unlocked before its handle is closed. Those of a process that ends go with
//   it, also after TerminateProcess.
// - The claim's handle is opened with every share mode: it never keeps another process from
//   reading, writing, removing or renaming the file. SQLite's own handle shares reading and
//   writing only, so while SQLite has a database open neither Windows nor Wine removes it or
//   renames it (ERROR_SHARING_VIOLATION), and no file is renamed over it (MoveFileEx with
//   MOVEFILE_REPLACE_EXISTING gives ERROR_ACCESS_DENIED over a file that any handle holds open,
//   whatever its share modes). A file open through the record manager is therefore never
//   replaced at its path; the check that it still is the file there stays all the same.
// - A file's identity is its volume serial number and file index (GetFileInformationByHandle).
//   Two open files are compared by their local volume's device and index where they have one
//   (compare_handles).
//   On NTFS the index carries a sequence number that changes when the index is used again, so a
//   file made anew at the path of a removed one has another identity. Wine gives the Unix inode
//   number as the index, which a Linux file system may give to the next file made; there a file
//   removed and made anew at its path may keep its identity, and so its journal (see
//   docs/record-files.md). Wine's creation times follow the last change of the file, so they
//   cannot tell the two apart either.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <random>
#include <string_view>

#include "platform/records/file_calls.h"

namespace records::file_calls {

namespace {

constexpr DWORD kLockOffsetHigh = 0x40000000;  // 2^62 = 0x40000000'00000000
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kUniqueTries = 100;

HANDLE handle_of(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// A function of ntdll.dll, or null. Looked up, not imported: the host's DLLs import nothing of
// ntdll.dll, which every process has loaded.
template <typename Function>
Function ntdll_function(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

OVERLAPPED lock_range() {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return at;
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ||
         error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH || error == ERROR_DIRECTORY;
}

Status status_of_error(DWORD error) {
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
    return Status::disk_full;
  }
  return is_missing(error) ? Status::file_not_found : Status::io_error;
}

// The code page of the A functions (the host may have set them to the OEM code page).
UINT host_code_page() {
  return AreFileApisANSI() ? CP_ACP : CP_OEMCP;
}

std::wstring wide_of(std::string_view text, UINT code_page) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
  }
  return wide;
}

std::string narrow_of(const std::wstring& wide, UINT code_page) {
  if (wide.empty()) {
    return {};
  }
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(code_page, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(code_page, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  }
  return text;
}

// Whether `name` begins with `prefix`, their cases apart, as the file system compares names.
bool begins_with_name(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) {
    return false;
  }
  const std::wstring head = wide_of(name.substr(0, prefix.size()), host_code_page());
  const std::wstring wanted = wide_of(prefix, host_code_page());
  return CompareStringOrdinal(head.c_str(), static_cast<int>(head.size()), wanted.c_str(),
                              static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
}

// The file at `path` (links followed), opened for nothing but its attributes: a directory too.
HANDLE open_to_examine(const std::string& path) {
  return CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

struct Identity {
  DWORD volume = 0;
  uint64_t index = 0;
  bool operator==(const Identity&) const = default;
};

bool identity_of_handle(HANDLE handle, Identity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    return false;
  }
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Where a file is, as cheaply as Wine tells it: the device of the local volume that it is on
// ("\Device\HarddiskVolume3", which is that volume's as long as a handle on it is open) and its
// index there (FileInternalInformation, the index GetFileInformationByHandle gives). False for a
// file on any other kind of volume (a network share, whose device all shares have in common).
struct Place {
  std::wstring device;
  uint64_t index = 0;
  bool operator==(const Place&) const = default;
};

bool place_of_handle(HANDLE handle, Place& place) {
  using QueryFile = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);
  static const auto query_file = ntdll_function<QueryFile>("NtQueryInformationFile");
  constexpr std::wstring_view kLocal = L"\\Device\\HarddiskVolume";
  if (query_file == nullptr) {
    return false;
  }
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                           VOLUME_NAME_NT);
  if (length >= name.size()) {
    name.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                       VOLUME_NAME_NT);
  }
  if (length == 0 || length >= name.size() || !name.starts_with(kLocal)) {
    return false;
  }
  const std::size_t end = name.find(L'\\', kLocal.size());
  if (end == kLocal.size() || end == std::wstring::npos) {
    return false;
  }
  IO_STATUS_BLOCK io{};
  FILE_INTERNAL_INFORMATION internal{};
  if (query_file(handle, &io, &internal, sizeof internal, FileInternalInformation) != 0) {
    return false;
  }
  place.device = name.substr(0, end);
  place.index = static_cast<uint64_t>(internal.IndexNumber.QuadPart);
  return true;
}

// Whether two open handles are of one file: ok, replaced (not), or io_error. Two files open at
// once are one when they are at one index of one local volume's device; only where that cannot
// be told are their identities compared. Under Wine the volume serial number of an identity is a
// request to Wine's mount manager, a process of its own (some twenty server requests, where a
// rebuild compares files some forty times); the device and the index are two requests.
Status compare_handles(HANDLE held, HANDLE named) {
  Place held_place;
  Place named_place;
  if (place_of_handle(held, held_place) && place_of_handle(named, named_place)) {
    return held_place == named_place ? Status::ok : Status::replaced;
  }
  Identity held_identity;
  Identity named_identity;
  if (!identity_of_handle(held, held_identity) || !identity_of_handle(named, named_identity)) {
    return Status::io_error;
  }
  return held_identity == named_identity ? Status::ok : Status::replaced;
}

// ok with the identity of the file at `path`; replaced when there is none; io_error.
Status identity_at(const std::string& path, Identity& identity) {
  const HANDLE named = open_to_examine(path);
  if (named == INVALID_HANDLE_VALUE) {
    return is_missing(GetLastError()) ? Status::replaced : Status::io_error;
  }
  const bool known = identity_of_handle(named, identity);
  CloseHandle(named);
  return known ? Status::ok : Status::io_error;
}

Status compare_handle_with_path(HANDLE handle, const std::string& path) {
  const HANDLE named = open_to_examine(path);
  if (named == INVALID_HANDLE_VALUE) {
    return is_missing(GetLastError()) ? Status::replaced : Status::io_error;
  }
  const Status status = compare_handles(handle, named);
  CloseHandle(named);
  return status;
}

std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator == std::string::npos) {
    return {".", path};
  }
  // "C:\FILE" and "\FILE": the root stays a root.
  const bool root = separator == 0 || (separator == 2 && path[1] == ':');
  return {path.substr(0, root ? separator + 1 : separator), path.substr(separator + 1)};
}

std::string joined(const std::string& directory, const std::string& name) {
  const char last = directory.empty() ? '\0' : directory.back();
  return last == '\\' || last == '/' ? directory + name : directory + "\\" + name;
}

// "VOLUME_INDEX": the volume serial number and the 64-bit file index, in decimal.
std::string identity_text(const Identity& identity) {
  char text[48];
  std::snprintf(text, sizeof text, "%lu_%llu", static_cast<unsigned long>(identity.volume),
                static_cast<unsigned long long>(identity.index));
  return text;
}

// The handle of the file that the win32 VFS holds open as `file`; null when it gives none.
HANDLE handle_of_database(sqlite3_file* file) {
  HANDLE handle = nullptr;
  if (file->pMethods->xFileControl(file, SQLITE_FCNTL_WIN32_GET_HANDLE, &handle) != SQLITE_OK ||
      handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  return handle;
}

}  // namespace

Handle open_for_claim(const std::string& path, Status& status) {
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    status = status_of_error(GetLastError());
    return kNoHandle;
  }
  status = Status::ok;
  return reinterpret_cast<Handle>(handle);
}

void close(Handle handle) {
  if (handle != kNoHandle) {
    CloseHandle(handle_of(handle));
  }
}

Status try_lock(Handle handle, Lock lock) {
  OVERLAPPED at = lock_range();
  const DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (lock == Lock::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(handle_of(handle), flags, 0, 1, 0, &at)) {
    return Status::ok;
  }
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Status::locked
                                                                    : Status::io_error;
}

void unlock(Handle handle) {
  OVERLAPPED at = lock_range();
  UnlockFileEx(handle_of(handle), 0, 1, 0, &at);
}

Status compare_with_path(Handle handle, const std::string& path) {
  return compare_handle_with_path(handle_of(handle), path);
}

std::string identity_of(const std::string& path) {
  Identity identity;
  return identity_at(path, identity) == Status::ok ? identity_text(identity) : "";
}

// Both files are open: when they are one file, its identity is read from the claim's handle,
// once. Read from the path it would have to be read before and after as well (under Wine each
// read is a request to the mount manager, a process of its own).
std::string identity_of_opened(sqlite3_file* file, Handle claim, const std::string&) {
  const HANDLE held = handle_of_database(file);
  Identity identity;
  if (held == nullptr || compare_handles(held, handle_of(claim)) != Status::ok ||
      !identity_of_handle(handle_of(claim), identity)) {
    return "";
  }
  return identity_text(identity);
}

// The win32 VFS knows no SQLITE_FCNTL_HAS_MOVED (it gives SQLITE_NOTFOUND); it hands out its
// handle instead, which is compared with the file at the path.
bool has_moved(sqlite3_file* file, const std::string& path) {
  int moved = 1;
  if (file->pMethods->xFileControl(file, SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK) {
    return moved != 0;
  }
  const HANDLE handle = handle_of_database(file);
  return handle == nullptr || compare_handle_with_path(handle, path) != Status::ok;
}

std::vector<Beside> files_beside(const std::string& path, std::string_view tail) {
  std::vector<Beside> found;
  const auto [directory, base] = split_path(path);
  const std::string prefix = base + std::string(tail);
  WIN32_FIND_DATAA entry{};
  const HANDLE listing = FindFirstFileA(joined(directory, "*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) {
    return found;
  }
  do {
    const std::string_view name = entry.cFileName;
    if (name.size() > prefix.size() && begins_with_name(name, prefix)) {
      found.push_back(
          {joined(directory, std::string(name)), std::string(name.substr(prefix.size()))});
    }
  } while (FindNextFileA(listing, &entry));
  FindClose(listing);
  return found;
}

bool remove_file(const std::string& path) {
  return DeleteFileA(path.c_str()) != 0;
}

namespace {

HANDLE WINAPI create_file_sharing_delete(LPCWSTR name, DWORD access, DWORD share,
                                         LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                         DWORD flags, HANDLE template_file) {
  return CreateFileW(name, access, share | FILE_SHARE_DELETE, security, disposition, flags,
                     template_file);
}

}  // namespace

// SQLite's win32 layer takes its system calls from a table that a program may change: its
// CreateFileW is replaced by one that adds FILE_SHARE_DELETE.
void prepare_root_vfs(sqlite3_vfs* root) {
  if (root->xSetSystemCall != nullptr) {
    root->xSetSystemCall(root, "CreateFileW",
                         reinterpret_cast<sqlite3_syscall_ptr>(&create_file_sharing_delete));
  }
}

Handle direct_handle(sqlite3_file* file) {
  const HANDLE handle = file->pMethods != nullptr ? handle_of_database(file) : nullptr;
  return handle != nullptr ? reinterpret_cast<Handle>(handle) : kNoHandle;
}

namespace {

// NtReadFile and NtWriteFile, which take the offset with the call (ReadFile and WriteFile take it
// only in an OVERLAPPED, and Wine then posts a completion to its server for each call: slower by
// far than the two calls it saves).
using TransferFile = LONG(WINAPI*)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*, void*, ULONG,
                                   LARGE_INTEGER*, ULONG*);

constexpr LONG kStatusPending = 0x103;

bool transfer_at(TransferFile call, Handle handle, void* buffer, std::size_t size, int64_t offset) {
  if (call == nullptr || size > MAXDWORD) {
    return false;
  }
  IO_STATUS_BLOCK io{};
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  LONG status = call(handle_of(handle), nullptr, nullptr, nullptr, &io, buffer,
                     static_cast<ULONG>(size), &at, nullptr);
  if (status == kStatusPending) {
    // Only a handle opened for overlapped calls returns before the transfer is done, and SQLite
    // opens none so; should one, the status block must not outlive this frame unfilled.
    WaitForSingleObject(handle_of(handle), INFINITE);
    status = io.Status;
  }
  return status == 0 && io.Information == size;
}

}  // namespace

bool read_at(Handle handle, std::span<std::byte> buffer, int64_t offset) {
  static const auto read_file = ntdll_function<TransferFile>("NtReadFile");
  return transfer_at(read_file, handle, buffer.data(), buffer.size(), offset);
}

bool write_at(Handle handle, std::span<const std::byte> buffer, int64_t offset) {
  static const auto write_file = ntdll_function<TransferFile>("NtWriteFile");
  // NtWriteFile takes the buffer as PVOID; it only reads it.
  return transfer_at(write_file, handle, const_cast<std::byte*>(buffer.data()), buffer.size(),
                     offset);
}

// Windows has no links that a record manager needs to keep apart: what is at the path is there.
Status nothing_at(const std::string& path) {
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return Status::file_exists;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) {
    return Status::ok;
  }
  return is_missing(error) ? Status::file_not_found : Status::io_error;
}

// A new file of its own is made with CREATE_NEW, which fails on any file at its name. New files
// can be read and written by whoever may do so in the directory: Windows has no mode for them.
Status make_unique_file(const std::string& stem, std::string& made) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < kUniqueTries; ++attempt) {
    made = stem;
    for (int i = 0; i < 6; ++i) {
      made.push_back(kLetters[letter(random)]);
    }
    made += kTemporaryEnding;
    const HANDLE handle = CreateFileA(made.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return Status::ok;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return status_of_error(error);
    }
  }
  return Status::io_error;
}

// MoveFileEx without MOVEFILE_REPLACE_EXISTING fails on any file at `to`; with
// MOVEFILE_WRITE_THROUGH the move is on disk when it returns, so the directory needs no flush of
// its own.
Status place_new_file(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return Status::ok;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return Status::file_exists;
  }
  return status_of_error(error);
}

void sync_directory(const std::string&) {}

void sync_directory_of(const std::string&) {}

void kill_self() {
  TerminateProcess(GetCurrentProcess(), kKilledExitCode);
  ExitProcess(kKilledExitCode);  // never reached
}

std::string sqlite_name_of(const std::string& path) {
  return narrow_of(wide_of(path, host_code_page()), CP_UTF8);
}

std::string host_path_of(const char* sqlite_name) {
  return narrow_of(wide_of(sqlite_name, CP_UTF8), host_code_page());
}

}  // namespace records::file_calls
