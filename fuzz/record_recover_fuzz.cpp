// SQLite's recovery on a file of any bytes, as `qfix records recover` runs it: it gives a new
// record file or a reason, never changes the file it reads, and writes nothing but the new file
// (its files beside the new one are gone when it returns). The check's search for damaged pages
// runs over the same file.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/records/check.h"
#include "platform/records/journal_vfs.h"
#include "platform/records/recover.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// The keys of the host's header file: the template a file whose own key definitions are damaged
// is recovered with (the committed inputs are header and detail files).
records::Layout header_layout() {
  records::Layout layout{112, {}};
  std::string problem;
  for (const char* spec : {"0:4:uint", "4:30:string:dup"}) {
    layout.keys.push_back(*records::parse_key_spec(spec, problem));
  }
  return layout;
}

// Every name in the scratch directory is the input's or the new file's.
void expect_only(const std::string& directory, const std::string& input, const std::string& out) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string path = entry.path().string();
    if (path != input && path != out) {
      fuzz::fail("a file was left beside the one recovered from: " + path);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::string directory = fuzz::scratch_directory();
  static const std::string path = directory + "/FUZZ.DBF";
  static const std::string out = directory + "/FUZZ.NEW";
  static const records::Layout keys = header_layout();
  records::journal_vfs::remove_journals(path);
  ::unlink(path.c_str());
  ::unlink(out.c_str());
  fuzz::write_file(path, data, size);
  const std::string input(reinterpret_cast<const char*>(data), size);

  records::Recovery recovery = records::recover_record_file(path, out, std::nullopt);
  if (recovery.status == records::Status::bad_layout) {
    ::unlink(out.c_str());
    recovery = records::recover_record_file(path, out, keys);
  }
  if (read_bytes(path) != input) {
    fuzz::fail("the file recovered from was changed");
  }
  expect_only(directory, path, out);
  if (recovery.status == records::Status::ok) {
    // What was recovered is a sound record file of its own.
    if (!records::check_record_file(out).sound()) {
      fuzz::fail("the recovered file does not pass the check");
    }
  } else if (fs::exists(out)) {
    fuzz::fail("a recovery that failed left a file behind");
  }
  records::check_record_file(path);
  return 0;
}
