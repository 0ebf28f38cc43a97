// The record manager on a file of any bytes: RecordFile::open gives a file or a status, a file
// it gives can be read in every order, written to and closed, and the check examines any file.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/records/check.h"
#include "platform/records/journal_vfs.h"
#include "platform/records/record_file.h"

namespace {

// Reads are bounded: a fuzzed file may claim many records.
constexpr int kMostReads = 64;
constexpr std::size_t kMostKeys = 4;

void read_everything(records::RecordFile& file) {
  const records::Layout& layout = file.layout();
  std::vector<uint8_t> record(layout.record_length);
  uint64_t count = 0;
  file.count(count);
  int reads = 0;
  for (records::Status status = file.step_first(record);
       status == records::Status::ok && reads < kMostReads; status = file.step_next(record)) {
    ++reads;
  }
  const int keys = static_cast<int>(std::min(layout.keys.size(), kMostKeys));
  for (int key = 0; key < keys; ++key) {
    std::vector<uint8_t> value(records::key_length(layout.keys[static_cast<std::size_t>(key)]));
    file.get_first(key, record);
    file.current_key_value(key, value);
    reads = 0;
    while (file.get_next(key, record) == records::Status::ok && ++reads < kMostReads) {
    }
    file.get_last(key, record);
    file.get_equal(key, value, record);
  }
  file.insert(record);
  file.step_next(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::scratch_directory() + "/FUZZ.DBF";
  // Each input a new file, with nothing of the last one's left beside it.
  records::journal_vfs::remove_journals(path);
  ::unlink(path.c_str());
  fuzz::write_file(path, data, size);
  records::RecordFile::Opened opened = records::RecordFile::open(path);
  if (opened.status == records::Status::ok) {
    read_everything(*opened.file);
    opened.file->close();
  }
  records::check_record_file(path);
  return 0;
}
