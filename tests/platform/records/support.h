// Helpers of the record manager's tests: a private temporary directory, layouts like the
// module's two files, records that tell themselves apart, and a position block that calls the
// manager through hostcore's C entry points as the module does.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <filesystem>

#include "host/record_codes.h"
#include "platform/records/layout.h"
#include "platform/records/record_file.h"
#include "tests/support/files.h"

namespace records_test {

using Bytes = std::vector<uint8_t>;

using ::TempDir;

// More inserts than an ordinary file takes between two commits, and more pages than the whole
// cache budget: a file filled with them commits on the way, and a work file has to spill.
inline constexpr int kInsertsPastTwoCommits = 2 * records::kInsertsPerCommit + 17;

// The module's form of a native path: every '/' becomes a backslash.
std::string module_path(std::string_view native);

// A layout from key specs; fails the test (and gives an empty layout) on a bad spec.
records::Layout layout_of(uint16_t record_length, std::initializer_list<std::string_view> specs);

// Like the module's files: 112-byte header records, key 0 the unique leading uint, key 1 a
// string with duplicates; 498-byte detail records, key 0 the leading uint with duplicates,
// key 1 unique (two segments: 4 bytes at 8 as uint and the leading value), key 2 a string.
records::Layout header_layout();
records::Layout detail_layout();

// A record whose first four bytes are `leading` (little-endian), byte 4 is `tag`, bytes 8..11
// `serial` (little-endian, so that key 1 of the detail layout is unique per serial), and the
// rest a pattern drawn from all three.
Bytes make_record(uint16_t length, uint32_t leading, uint8_t tag = 0, uint32_t serial = 0);
uint32_t leading_of(const Bytes& record);

// Creates a record file at `path` holding `records`, through the C++ interface.
void write_record_file(const std::string& path, const records::Layout& layout,
                       const std::vector<Bytes>& records);

// Every record in stored order, through the C++ interface; fails the test when a read fails.
std::vector<Bytes> stored_records(const std::string& path);

// Every record in the order of key `key` (among equal values, stored order), the file opened
// for reading only; fails the test when a read fails.
std::vector<Bytes> records_in_key_order(const std::string& path, int key);

// The whole content of a file ("" when it cannot be read).
std::string file_bytes(const std::string& path);
void write_bytes(const std::string& path, std::string_view bytes);

// Runs `sql` on the database at `path` directly with SQLite (to damage a file on purpose).
void run_sql(const std::string& path, const std::string& sql);

// A position block and the key table the module would hand with it, used through
// hc_record_open and hc_record_call.
struct Block {
  std::array<std::byte, 128> bytes{};
  std::array<uint32_t, 3> key_table{};

  int32_t open(const std::string& native_path);
  int32_t close();
  // Any operation (host/record_codes.h) with `data` as the record buffer (its size as data
  // length).
  int32_t call(int32_t op, Bytes& data, void* key = nullptr, int32_t key_number = 0);
  bool zeroed() const;
};

// The claim a maintenance run takes on the file at `path` before it replaces it, as
// docs/record-files.md gives it: flock(LOCK_EX) on a descriptor of its own, or on Windows
// LockFileEx (exclusive) on the byte at 2^62 through a handle of its own that shares everything;
// taken at once (the test fails when it cannot be) and held until release() or
// destruction.
class RunClaim {
 public:
  explicit RunClaim(const std::string& path);
  ~RunClaim();
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;

  // Lets go, as a run does once its new file is in place; may be called from another thread.
  void release();

 private:
  std::atomic<std::intptr_t> handle_;  // a descriptor, or a Windows HANDLE; -1 once let go
};

// Whether a maintenance run could claim the file at `path` now (the claim of RunClaim, tried
// once and let go at once): false while a writer holds its claim.
bool run_could_claim(const std::string& path);

#if !defined(_WIN32)
// Waits until process `pid` holds at least `count` descriptors open on the file now at `path`
// (so that what it does with that file next, it does with this one); fails the test when that
// does not happen within ten seconds.
void wait_for_descriptors(pid_t pid, const std::string& path, int count);
#endif

// What a child process runs: a body registered under a name (ChildBody), given its arguments.
// It ends the child itself (an exit, an abort or kill_this_process); a return from it ends the
// child with status 99.
using ChildBody = void (*)(const std::vector<std::string>& arguments);

// Registers `body` under `name` for run_in_child (made at namespace scope, before main).
struct ChildRegistration {
  ChildRegistration(const char* name, ChildBody body);
};

// How a child process ended.
struct ChildEnd {
  enum How { exited, killed, aborted, other } how = other;
  int status = -1;  // the exit status when it exited
};

// Runs the body registered as `name` with `arguments` in a child process and waits for it. On
// Linux a fork (what is buffered flushed first, so that nothing is written twice; no core
// file); on Windows the test program started again, as "PROGRAM --child NAME ARGUMENTS...".
ChildEnd run_in_child(const std::string& name, const std::vector<std::string>& arguments);

// The body registered as `name`, run in this process with `arguments` (a child's main).
// Gives 98 when no body has that name, else what the body ends the process with.
int run_child_body(const std::string& name, const std::vector<std::string>& arguments);

// Ends this process at once as SIGKILL does (on Windows TerminateProcess, with the exit code that
// run_in_child reads as killed).
[[noreturn]] void kill_this_process();

// The directory of the running test program.
std::filesystem::path program_directory();

}  // namespace records_test
