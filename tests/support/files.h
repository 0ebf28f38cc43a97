// Small helpers for tests that work on real files.
#pragma once

#include <sys/stat.h>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  // Under `base`, by default the system's temporary directory.
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int tries = 0; tries < 100; ++tries) {
      const std::filesystem::path candidate = base / ("qfix-test-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot make a temporary directory");
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The native path of `name` inside the directory.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // Writes `content` to `name` under the directory (making its folders) and gives its path.
  std::filesystem::path write(const std::string& name, std::string_view content) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
      throw std::runtime_error("cannot write " + file.string());
    }
    return file;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives the first line of the qfix.toml at `path` that sets `key` the value `value` (TOML text:
// a quoted string, a number); throws when no line sets it.
inline void set_config_value(const std::string& path, const std::string& key,
                             const std::string& value) {
  std::string text = read_bytes(path);
  const std::size_t at = text.find("\n" + key + " = ");
  if (at == std::string::npos) {
    throw std::runtime_error(path + " sets no " + key);
  }
  const std::size_t end = text.find('\n', at + 1);
  text.replace(at + 1, end - at - 1, key + " = " + value);
  write_bytes(path, text);
}

inline bool file_exists(const std::string& path) {
  return std::filesystem::exists(path);
}

inline unsigned file_mode(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// What tells the file at `path` from a file put in its place: device and inode, or on Windows
// volume and file index. "" when there is no file.
inline std::string file_identity(const std::string& path) {
#if defined(_WIN32)
  const HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return "";
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  return known ? std::to_string(info.dwVolumeSerialNumber) + ":" +
                     std::to_string(info.nFileIndexHigh) + ":" + std::to_string(info.nFileIndexLow)
               : "";
#else
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return "";
  }
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
#endif
}

// `path` with '/' between its names: a Windows path may mix both separators.
inline std::string slashed(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    c = c == '\\' ? '/' : c;
  }
  return text;
}
