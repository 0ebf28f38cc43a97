// The qfix program on Windows: the module is loaded as the host loads it (LoadLibrary, then
// GetProcAddress of _Appstart@4), files are replaced by MoveFileEx, and a file's identity is its
// volume and file index. Paths are the host's 8-bit texts: the A functions take them.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "platform/records/file_calls.h"
#include "qfix/system/system.h"

namespace qfix_tool::system {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The system's text for the last error of this thread.
std::string reason(DWORD error = GetLastError()) {
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error) : message;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) {
      CloseHandle(handle_);
    }
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool copy_bytes(HANDLE in, HANDLE out) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return false;
    }
    if (got == 0) {
      return true;
    }
    DWORD put = 0;
    if (!WriteFile(out, buffer.data(), got, &put, nullptr) || put != got) {
      return false;
    }
  }
}

}  // namespace

const char* build_name() {
  return "Win32";
}

void binary_standard_streams() {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// A console: _isatty holds for every character device, the NUL device (and under Wine a Unix
// /dev/null) among them.
bool is_terminal(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  DWORD mode = 0;
  return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

std::filesystem::path program_directory() {
  char path[MAX_PATH * 4] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return length == 0 ? std::filesystem::current_path()
                     : std::filesystem::path(std::string(path, length)).parent_path();
}

const char* module_library_name() {
  return "qfix.dll";
}

ModuleLibrary::ModuleLibrary(const std::filesystem::path& path)
    : handle_(LoadLibraryA(path.string().c_str())) {
  if (handle_ == nullptr) {
    throw CommandError("cannot load the module " + path.string() + ": " + reason() +
                       " (build it with 'cmake --build build-win32')");
  }
  appstart_ = reinterpret_cast<int32_t(ENTRY_CALL*)(AppContext*)>(
      reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), "_Appstart@4")));
  if (appstart_ == nullptr) {
    FreeLibrary(static_cast<HMODULE>(handle_));
    throw CommandError(path.string() + " has no entry point _Appstart@4: not a qfix module");
  }
}

ModuleLibrary::~ModuleLibrary() {
  FreeLibrary(static_cast<HMODULE>(handle_));
}

int32_t ModuleLibrary::start(AppContext* context) const {
  return appstart_(context);
}

std::string file_state(const std::filesystem::path& path) {
  const Handle file(CreateFileA(path.string().c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) {
    return "";
  }
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
         ":" + std::to_string(info.nFileIndexLow) + ":" + std::to_string(info.nFileSizeHigh) + ":" +
         std::to_string(info.nFileSizeLow) + ":" +
         std::to_string(info.ftLastWriteTime.dwHighDateTime) + "." +
         std::to_string(info.ftLastWriteTime.dwLowDateTime);
}

// A name of the temporaries' family: `stem`, kCopyUniqueCharacters random characters and the
// temporaries' ending.
std::string temporary_name(const std::string& stem) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 random(std::random_device{}());
  std::string name = stem;
  for (std::size_t i = 0; i < kCopyUniqueCharacters; ++i) {
    name += kLetters[random() % (sizeof kLetters - 1)];
  }
  return name + std::string(records::file_calls::kTemporaryEnding);
}

// Makes a new file named by temporary_name(stem), with `attributes`, fills it by `fill` (false
// when a write failed) and flushes it. Gives its path; throws CommandError with `failure`
// and the system's reason, leaving nothing behind.
std::filesystem::path make_new_file(const std::string& stem, DWORD attributes,
                                    const std::function<bool(HANDLE)>& fill,
                                    const std::string& failure) {
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = temporary_name(stem);
    const Handle out(CreateFileA(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                 attributes, nullptr));
    if (!out.valid()) {
      if (GetLastError() == ERROR_FILE_EXISTS) {
        continue;
      }
      throw CommandError(failure + reason());
    }
    if (!fill(out.get()) || !FlushFileBuffers(out.get())) {
      const std::string why = reason();
      DeleteFileA(name.c_str());
      throw CommandError(failure + why);
    }
    return name;
  }
  throw CommandError(failure + "no free name");
}

std::filesystem::path copy_to_new(const std::filesystem::path& source, const std::string& stem,
                                  const std::filesystem::path&) {
  const Handle in(CreateFileA(source.string().c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.valid()) {
    throw CommandError("cannot be read: " + reason());
  }
  const DWORD attributes = GetFileAttributesA(source.string().c_str());
  return make_new_file(
      stem,
      attributes != INVALID_FILE_ATTRIBUTES ? attributes & ~FILE_ATTRIBUTE_READONLY
                                            : FILE_ATTRIBUTE_NORMAL,
      [&](HANDLE out) { return copy_bytes(in.get(), out); },
      "cannot make a working copy beside it: ");
}

std::filesystem::path write_to_new(const std::string& stem, std::string_view bytes) {
  return make_new_file(
      stem, FILE_ATTRIBUTE_NORMAL,
      [&](HANDLE out) {
        DWORD put = 0;
        return WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
               put == bytes.size();
      },
      "");
}

// Windows files have no owners or modes here; only the flush is left to do.
void take_attributes_and_flush(const std::filesystem::path& path, const std::filesystem::path&) {
  const Handle file(CreateFileA(path.string().c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || !FlushFileBuffers(file.get())) {
    throw CommandError(reason());
  }
}

long process_id() {
  return static_cast<long>(GetCurrentProcessId());
}

std::string written_at(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  SYSTEMTIME universal{};
  SYSTEMTIME local{};
  if (!GetFileAttributesExA(path.string().c_str(), GetFileExInfoStandard, &data) ||
      !FileTimeToSystemTime(&data.ftLastWriteTime, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    return "";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth,
                local.wDay, local.wHour, local.wMinute, local.wSecond);
  return text;
}

namespace {

// What a file moved aside by a replacement is named after its own name: a word, six characters
// and the temporaries' ending.
constexpr char kAsideWord[] = ".replaced-";

}  // namespace

// Every rename is written through: on disk when the call returns.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::string target = to.string();
  if (GetFileAttributesA(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!MoveFileExA(from.string().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      throw CommandError(reason());
    }
    return;
  }
  std::string aside;
  for (int tries = 0; tries < 100 && aside.empty(); ++tries) {
    const std::string name = temporary_name(target + kAsideWord);
    if (MoveFileExA(target.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH)) {
      aside = name;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) {
      throw CommandError(reason());
    }
  }
  if (aside.empty()) {
    throw CommandError("no free name to move it aside");
  }
  if (!MoveFileExA(from.string().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const std::string why = reason();
    MoveFileExA(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    throw CommandError(why);
  }
  // Deleted when its last reader closes it; one that stays is the next claimant's leftover.
  DeleteFileA(aside.c_str());
}

bool put_back_replaced(const std::filesystem::path& path) {
  const std::string live = path.string();
  if (GetFileAttributesA(live.c_str()) != INVALID_FILE_ATTRIBUTES ||
      GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  WIN32_FIND_DATAA found{};
  const std::string pattern = live + kAsideWord + std::string(kCopyUniqueCharacters, '?') +
                              std::string(records::file_calls::kTemporaryEnding);
  const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return false;
  }
  // Only the file the unfinished replacement moved aside can be moved: one deleted while a
  // reader held it is only waiting for that reader.
  bool put_back = false;
  do {
    const std::filesystem::path aside = path.parent_path() / found.cFileName;
    put_back = MoveFileExA(aside.string().c_str(), live.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  } while (!put_back && FindNextFileA(search, &found));
  FindClose(search);
  return put_back;
}

HeldForReplacing::HeldForReplacing(const std::filesystem::path& path) {
  const HANDLE handle = CreateFileA(path.string().c_str(), GENERIC_READ | DELETE, kShareAll,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    handle_ = handle;
  } else {
    in_use_ = GetLastError() == ERROR_SHARING_VIOLATION;
  }
}

HeldForReplacing::~HeldForReplacing() {
  if (handle_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(handle_));
  }
}

Tried<> make_hard_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!CreateHardLinkA(to.string().c_str(), from.string().c_str(), nullptr)) {
    return Tried<>::failed(reason());
  }
  return Done{};
}

Tried<> make_file_if_missing(const std::filesystem::path& path) {
  const Handle made(CreateFileA(path.string().c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (made.valid()) {
    return Done{};
  }
  const std::string why = reason();
  const DWORD attributes = GetFileAttributesA(path.string().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return Tried<>::failed(why);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Tried<>::failed("a directory, not a regular file");
  }
  return Done{};
}

void adopt_parent_owner(const std::filesystem::path&) {}

// Windows has no root to give up, and its access lists are not read here.
std::string become_owner_of(const std::filesystem::path&) {
  return "";
}

std::string folder_identity(const std::filesystem::path& path) {
  return records::file_calls::identity_of(path.string());
}

bool is_root() {
  return false;
}

std::string writable_by_others(const std::filesystem::path&) {
  return "";
}

Tried<> writable(const std::filesystem::path& file) {
  const DWORD attributes = GetFileAttributesA(file.string().c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // Windows' own words for it name an invalid directory.
      return Tried<>::failed(std::strerror(EISDIR));
    }
    const Handle log(CreateFileA(file.string().c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log.valid()) {
      return Tried<>::failed(reason());
    }
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return Tried<>::failed(reason());
  }
  ULARGE_INTEGER available{};
  if (GetDiskFreeSpaceExA(file.parent_path().string().c_str(), &available, nullptr, nullptr) &&
      available.QuadPart == 0) {
    return Tried<>::failed(reason(ERROR_DISK_FULL));
  }
  return Done{};
}

}  // namespace qfix_tool::system
