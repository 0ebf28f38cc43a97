/*
 * Finds where a live file's path really leads and counts the records of a record file, with a
 * fallback for failure: the unresolved path for the one, no value for the other.
 */
#include "qfix/tree/live_files.h"

#include "platform/records/record_file.h"

namespace qfix_tool {

std::filesystem::path live_target(const HostConfig& config, std::string_view name) {
  const std::filesystem::path live = config.layout().live_file(name);
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(live, error);
  return error ? live : target;
}

std::optional<uint64_t> record_count(const std::filesystem::path& path, bool read_only) {
  // The ordinary open may play back a journal left beside the file, which changes it.
  records::RecordFile::Opened opened = read_only
                                           ? records::RecordFile::open_for_reading(path.string())
                                           : records::RecordFile::open(path.string());
  if (opened.status != records::Status::ok) {
    return std::nullopt;
  }
  uint64_t count = 0;
  const records::Status status = opened.file->count(count);
  opened.file->close();
  return status == records::Status::ok ? std::optional<uint64_t>(count) : std::nullopt;
}

}  // namespace qfix_tool
