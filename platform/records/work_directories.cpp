#include "platform/records/work_directories.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace records {

namespace {

// The registered directories, each as real_directory gave it.
std::vector<std::string>& work_directories() {
  static std::vector<std::string> directories;
  return directories;
}

// The directory of `path` with every link resolved; "" when it cannot be found.
std::string real_directory(const std::string& path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(
      std::filesystem::absolute(path, error).parent_path(), error);
  return error ? std::string() : resolved.string();
}

}  // namespace

void set_work_directories(const std::vector<std::string>& directories) {
  std::vector<std::string>& resolved = work_directories();
  resolved.clear();
  for (const std::string& directory : directories) {
    // As the directory of a file in it resolves.
    const std::string real = real_directory(directory + "/.");
    if (!real.empty()) {
      resolved.push_back(real);
    }
  }
}

bool is_work_file(const std::string& path) {
  const std::vector<std::string>& directories = work_directories();
  if (directories.empty()) {
    return false;
  }
  const std::string directory = real_directory(path);
  return !directory.empty() &&
         std::find(directories.begin(), directories.end(), directory) != directories.end();
}

}  // namespace records
