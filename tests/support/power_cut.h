// Power cuts under the module's file calls. Every call goes through to the system; beside it, a
// model of one watched directory follows what the calls do to it and remembers what has reached
// the disk, as LevelDB's fault-injection test environment does: a file's bytes last once the
// file has been flushed (fsync), and a name made, removed or renamed in the directory lasts once
// the directory has been flushed. A power cut loses everything else.
//
// After every call that changes the model, it notes what a power cut right then would leave in
// the directory: each name that lasts, with the bytes its file last flushed. Files outside the
// directory, and calls that do not go through the file layer, are not modelled.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "module/file_layer.h"
#include "tests/support/files.h"
#include "tests/support/platform_file_calls.h"

namespace power_cut {

// What a power cut right after `call` would leave: name -> bytes.
struct Cut {
  std::string call;
  std::map<std::string, std::string> files;
};

namespace detail {

struct Inode {
  std::string data;    // as the process sees it
  std::string synced;  // as the disk holds it
};

struct Handle {
  std::shared_ptr<Inode> inode;
  std::size_t offset = 0;
  bool append = false;
};

struct Model {
  std::string directory;
  std::map<std::string, std::shared_ptr<Inode>> names;          // as the process sees them
  std::map<std::string, std::shared_ptr<Inode>> lasting_names;  // as the disk holds them
  std::map<int, Handle> handles;
  std::vector<Cut> cuts;

  // `path` with '/' between its names (a Windows path may mix both separators).
  static std::string plain(std::string path) {
    for (char& c : path) {
      c = c == '\\' ? '/' : c;
    }
    return path;
  }

  // The name of `path` when it lies directly in the directory, else "".
  std::string name_in(const char* path) const {
    const std::string text = plain(path);
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos || text.substr(0, slash) != directory) {
      return "";
    }
    return text.substr(slash + 1);
  }

  void note(std::string call) {
    Cut cut{std::move(call), {}};
    for (const auto& [name, inode] : lasting_names) {
      cut.files[name] = inode->synced;
    }
    cuts.push_back(std::move(cut));
  }

  void write_at(Handle& handle, const void* bytes, std::size_t count, std::size_t offset) {
    std::string& data = handle.inode->data;
    if (data.size() < offset + count) {
      data.resize(offset + count, '\0');
    }
    data.replace(offset, count, static_cast<const char*>(bytes), count);
  }
};

inline Model& model() {
  static Model instance;
  return instance;
}

inline int open(const char* path, int flags, mode_t mode) {
  const int fd = platform_file_calls().open(path, flags, mode);
  Model& m = model();
  if (fd < 0) {
    return fd;
  }
  const std::string name = m.name_in(path);
  if (name.empty()) {
    return fd;
  }
  auto found = m.names.find(name);
  if (found == m.names.end()) {
    found = m.names.emplace(name, std::make_shared<Inode>()).first;
    m.note("create " + name);
  } else if ((flags & O_TRUNC) != 0) {
    found->second->data.clear();
    m.note("truncate " + name);
  }
  m.handles[fd] = Handle{found->second, 0, (flags & O_APPEND) != 0};
  return fd;
}

inline ssize_t write(int fd, const void* bytes, std::size_t count) {
  const ssize_t put = platform_file_calls().write(fd, bytes, count);
  Model& m = model();
  const auto handle = m.handles.find(fd);
  if (put > 0 && handle != m.handles.end()) {
    Handle& h = handle->second;
    const std::size_t at = h.append ? h.inode->data.size() : h.offset;
    m.write_at(h, bytes, static_cast<std::size_t>(put), at);
    h.offset = at + static_cast<std::size_t>(put);
    m.note("write " + std::to_string(put));
  }
  return put;
}

inline ssize_t pwrite(int fd, const void* bytes, std::size_t count, off_t offset) {
  const ssize_t put = platform_file_calls().pwrite(fd, bytes, count, offset);
  Model& m = model();
  const auto handle = m.handles.find(fd);
  if (put > 0 && handle != m.handles.end()) {
    m.write_at(handle->second, bytes, static_cast<std::size_t>(put),
               static_cast<std::size_t>(offset));
    m.note("pwrite " + std::to_string(put));
  }
  return put;
}

inline int fsync(int fd) {
  const int result = platform_file_calls().fsync(fd);
  Model& m = model();
  const auto handle = m.handles.find(fd);
  if (result == 0 && handle != m.handles.end()) {
    handle->second.inode->synced = handle->second.inode->data;
    m.note("flush a file");
  }
  return result;
}

inline int sync_directory(const char* path) {
  const int result = platform_file_calls().sync_directory(path);
  Model& m = model();
  if (result == 0 && Model::plain(path) == m.directory) {
    m.lasting_names = m.names;
    m.note("flush the directory");
  }
  return result;
}

inline int close(int fd) {
  model().handles.erase(fd);
  return platform_file_calls().close(fd);
}

inline int rename(const char* from, const char* to) {
  const int result = platform_file_calls().rename(from, to);
  Model& m = model();
  const std::string old_name = m.name_in(from);
  const std::string new_name = m.name_in(to);
  if (result == 0 && !old_name.empty() && !new_name.empty()) {
    const auto moved = m.names.find(old_name);
    if (moved != m.names.end()) {
      m.names[new_name] = moved->second;
      m.names.erase(old_name);
      m.note("rename " + old_name + " to " + new_name);
    }
  }
  return result;
}

inline int unlink(const char* path) {
  const int result = platform_file_calls().unlink(path);
  Model& m = model();
  const std::string name = m.name_in(path);
  if (result == 0 && !name.empty() && m.names.erase(name) > 0) {
    m.note("remove " + name);
  }
  return result;
}

}  // namespace detail

// Starts the model of `directory` (native, no trailing '/'), whose files as they are now are
// taken to be on disk, and routes the file layer's calls through it.
inline void install(const std::string& directory) {
  detail::Model& m = detail::model();
  m = detail::Model{};
  m.directory = detail::Model::plain(directory);
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_regular_file()) {
      const std::string bytes = read_bytes(entry.path().string());
      m.names[entry.path().filename().string()] =
          std::make_shared<detail::Inode>(detail::Inode{bytes, bytes});
    }
  }
  m.lasting_names = m.names;
  m.note("start");
  file_calls.open = detail::open;
  file_calls.write = detail::write;
  file_calls.pwrite = detail::pwrite;
  file_calls.fsync = detail::fsync;
  file_calls.close = detail::close;
  file_calls.rename = detail::rename;
  file_calls.sync_directory = detail::sync_directory;
  file_calls.unlink = detail::unlink;
}

// What a power cut after each call since install() would have left, the first before any call.
inline const std::vector<Cut>& cuts() {
  return detail::model().cuts;
}

}  // namespace power_cut
