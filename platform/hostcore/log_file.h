// The host core's logs (the error log and the diagnostic log) are appended to by every process
// of the host: each append goes to the end of the file in one write, so that a record is never
// interleaved with or cut by another writer's. One implementation per platform:
// log_file_posix.cpp and log_file_windows.cpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace hostcore {

// Appends `size` bytes to the log at `path` (made when missing) in one write. Gives "", or the
// system's reason when the log cannot take them ("No space left on device").
std::string append_to_log(const std::filesystem::path& path, const void* bytes, std::size_t size);

}  // namespace hostcore
