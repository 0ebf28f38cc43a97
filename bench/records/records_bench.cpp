// The record manager through hostcore's C entry points, as the rebuild drives it, against the
// same work done directly with SQLite in one transaction, on detail files of 498-byte records:
// - Insert: N records into an empty file, then close;
// - StepNext: step first, then step next through all N records;
// - GetEqualNext: for each of the file's leading values, get equal and get next up to the first
//   record of the next value, as the rebuild reads a header's detail records.
// Both sides use the same file format, pragmas and key values; each pair's ratio is the
// manager's overhead.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/hostcore.h"
#include "maintenance/record_files.h"
#include "platform/records/layout.h"
#include "platform/records/record_file.h"

namespace {

// Every record buffer and blob copy here has this size, and both sides must use it for their
// figures to be comparable.
constexpr uint16_t kLength = 498;
constexpr int kRecords = 25000;
constexpr int kPerHeader = 10;  // detail records per leading value
// 25000 / 10 gives 2500 leading values. The division must leave no remainder for each value to
// have exactly kPerHeader records.
constexpr int kHeaders = kRecords / kPerHeader;

// The offsets match what make_record writes: the leading value at byte 0 and the serial at byte 8.
// The second key joins both, so it differs in every record, while the other two keys can repeat.
records::Layout detail_layout() {
  records::Layout layout{kLength, {}};
  for (const char* spec : {"0:4:uint:dup", "8:4:uint+0:4:uint", "16:30:string:dup"}) {
    std::string problem;
    layout.keys.push_back(*records::parse_key_spec(spec, problem));
  }
  return layout;
}

// Record `i`: leading value i % kHeaders, so that the details of one header are spread over the
// file and key order differs from stored order.
std::vector<uint8_t> make_record(int i) {
  std::vector<uint8_t> record(kLength);
  for (std::size_t b = 0; b < record.size(); ++b) {
    // The filler depends on i modulo 256, so the string key at byte 16 repeats: records 0 and 256
    // both start it with 240 (16 * 31 = 496, less 256).
    record[b] = static_cast<uint8_t>(b * 31 + static_cast<std::size_t>(i));
  }
  // Leading value 7, for example, belongs to records 7, 2507, 5007 and so on up to 22507, ten in
  // all.
  const uint32_t leading = static_cast<uint32_t>(i % kHeaders);
  const uint32_t serial = static_cast<uint32_t>(i);
  std::memcpy(record.data(), &leading, 4);
  std::memcpy(record.data() + 8, &serial, 4);
  return record;
}

// Holds the files and in-memory records that all benchmarks share, built once so that generating
// them is never timed. Inserts go to `work` alone; `filled` must keep exactly kRecords records,
// because the reading benchmarks abort on any other count.
struct Workspace {
  std::string dir;
  std::string empty;   // a record file without records
  std::string filled;  // the same with kRecords records
  std::string work;    // where inserts go
  std::vector<std::vector<uint8_t>> records;

  Workspace() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qfix-bench-XXXXXX";
    // mkdtemp writes the final name over the X characters in place, so `dir` can be taken from
    // `pattern` only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    dir = pattern;
    empty = dir + "/EMPTY.DBF";
    filled = dir + "/QREP.DBF";
    work = dir + "/WORK.DBF";
    for (int i = 0; i < kRecords; ++i) {
      records.push_back(make_record(i));
    }
    if (records::create_record_file(empty, detail_layout()) != records::Status::ok ||
        records::create_record_file(filled, detail_layout()) != records::Status::ok) {
      std::abort();
    }
    // Filled through the record manager itself, so both sides later read one and the same file.
    records::RecordFile::Opened opened = records::RecordFile::open(filled);
    for (const auto& record : records) {
      if (opened.file->insert(record) != records::Status::ok) {
        std::abort();
      }
    }
    if (opened.file->close() != records::Status::ok) {
      std::abort();
    }
  }
  ~Workspace() {
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Each insert run must start from no records. From the second run on the work file already
  // exists, hence the overwrite.
  void fresh_work_file() const {
    std::filesystem::copy_file(empty, work, std::filesystem::copy_options::overwrite_existing);
  }
};

// Benchmark functions receive only their State, so they reach the shared files through this
// pointer. It doesn't own the Workspace; main sets it before any benchmark runs.
Workspace* workspace = nullptr;

// What the direct side sets, like the manager: rollback journal, no cache spill, same cache.
sqlite3* open_direct(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(db,
                   "PRAGMA journal_mode = DELETE; PRAGMA cache_spill = OFF; "
                   "PRAGMA cache_size = 2048; BEGIN",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::abort();
  }
  return db;
}

// Ends the transaction that open_direct began, so the cost of the commit falls within the timed
// part. Statements must be finalized first, since sqlite3_close refuses a connection that still
// has some.
void close_direct(sqlite3* db) {
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_close(db);
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    std::abort();
  }
  return statement;
}

// One open file as a caller of the C interface sees it: the same block goes with every call from
// open to close. There is no destructor to close it, so each benchmark calls close() itself.
struct Manager {
  std::array<std::byte, 128> block{};
  uint32_t keys[3] = {};
  uint8_t key_buffer[260] = {};
  uint16_t length = kLength;

  explicit Manager(const std::string& path) {
    if (hc_record_open(keys, path.c_str(), 0, block.data()) != 0) {
      std::abort();
    }
  }
  int32_t call(int32_t op, void* data, void* key) {
    // The length is passed by address, so it is set again before each call rather than relying on
    // what the last one left there.
    length = kLength;
    return hc_record_call(op, block.data(), data, &length, key, 0, keys[0]);
  }
  void close() {
    length = 0;
    if (hc_record_call(record_close, block.data(), nullptr, &length, nullptr, 0, 0) != 0) {
      std::abort();
    }
  }
};

void BM_Insert_Manager(benchmark::State& state) {
  for (auto _ : state) {
    // Only the copying of the empty file is left out of the time; opening, inserting and closing
    // all count.
    state.PauseTiming();
    workspace->fresh_work_file();
    state.ResumeTiming();
    Manager file(workspace->work);
    for (auto& record : workspace->records) {
      if (file.call(record_insert, record.data(), file.key_buffer) != 0) {
        std::abort();
      }
    }
    file.close();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Insert_Direct(benchmark::State& state) {
  const records::Layout layout = detail_layout();
  // One buffer per key, sized once and reused for each record, so the timed loop doesn't allocate
  // them.
  std::vector<std::vector<uint8_t>> ordered(layout.keys.size());
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    ordered[k].resize(records::key_length(layout.keys[k]));
  }
  for (auto _ : state) {
    state.PauseTiming();
    workspace->fresh_work_file();
    state.ResumeTiming();
    sqlite3* db = open_direct(workspace->work);
    sqlite3_stmt* insert =
        prepare(db, "INSERT INTO records (data, k0, k1, k2) VALUES (?1, ?2, ?3, ?4)");
    for (const auto& record : workspace->records) {
      sqlite3_bind_blob(insert, 1, record.data(), kLength, SQLITE_STATIC);
      // Key k goes to parameter k + 2, as ?1 is the data: key 0 binds ?2, for column k0.
      // SQLITE_STATIC makes no copy, so the buffers must stay unchanged until the step below.
      for (std::size_t k = 0; k < layout.keys.size(); ++k) {
        records::ordered_value_of_record(layout.keys[k], record, ordered[k]);
        sqlite3_bind_blob(insert, static_cast<int>(k + 2), ordered[k].data(),
                          static_cast<int>(ordered[k].size()), SQLITE_STATIC);
      }
      if (sqlite3_step(insert) != SQLITE_DONE) {
        std::abort();
      }
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    close_direct(db);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_StepNext_Manager(benchmark::State& state) {
  std::vector<uint8_t> record(kLength);
  for (auto _ : state) {
    Manager file(workspace->filled);
    int read = 0;
    int32_t status = file.call(record_step_first, record.data(), file.key_buffer);
    while (status == 0) {
      ++read;
      status = file.call(record_step_next, record.data(), file.key_buffer);
    }
    // Status 9 is the expected end after the last record. Any other status, or a wrong count,
    // aborts rather than reporting a time for incomplete work.
    if (status != 9 || read != kRecords) {
      std::abort();
    }
    file.close();
    benchmark::DoNotOptimize(record.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_StepNext_Direct(benchmark::State& state) {
  std::vector<uint8_t> record(kLength);
  for (auto _ : state) {
    sqlite3* db = open_direct(workspace->filled);
    sqlite3_stmt* step = prepare(db, "SELECT seq, data FROM records WHERE seq > ?1 ORDER BY seq");
    sqlite3_bind_int64(step, 1, 0);
    int read = 0;
    while (sqlite3_step(step) == SQLITE_ROW) {
      // SQLite's blob pointer is valid only until the next step, so the record is copied out,
      // which also leaves it in a caller's buffer as on the manager's side.
      std::memcpy(record.data(), sqlite3_column_blob(step, 1), kLength);
      ++read;
    }
    if (read != kRecords) {
      std::abort();
    }
    sqlite3_finalize(step);
    close_direct(db);
    benchmark::DoNotOptimize(record.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_GetEqualNext_Manager(benchmark::State& state) {
  std::vector<uint8_t> record(kLength);
  std::array<uint8_t, 112> header{};
  for (auto _ : state) {
    Manager file(workspace->filled);
    int read = 0;
    for (uint32_t leading = 0; leading < kHeaders; ++leading) {
      std::memcpy(header.data(), &leading, 4);
      int32_t status = file.call(record_get_equal, record.data(), header.data());
      // For value 7, ten records match and the eleventh read gives value 8, which ends the loop
      // uncounted. After the last value there is no next record, so the status ends it instead.
      while (status == 0 && std::memcmp(record.data(), header.data(), 4) == 0) {
        ++read;
        // Get next is given its own key buffer, which keeps the value being compared in `header`
        // out of that call.
        status = file.call(record_get_next, record.data(), file.key_buffer);
      }
    }
    if (read != kRecords) {
      std::abort();
    }
    file.close();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_GetEqualNext_Direct(benchmark::State& state) {
  const records::Key key = detail_layout().keys[0];
  std::vector<uint8_t> record(kLength);
  std::array<uint8_t, 4> wanted{};
  for (auto _ : state) {
    sqlite3* db = open_direct(workspace->filled);
    // Comparing the pair (k0, seq) with seq 0 starts at the first record of the wanted value and
    // runs on into later values, as get next does, instead of stopping at the last equal one.
    sqlite3_stmt* from = prepare(
        db, "SELECT seq, data, k0 FROM records WHERE (k0, seq) > (?1, ?2) ORDER BY k0, seq");
    int read = 0;
    for (uint32_t leading = 0; leading < kHeaders; ++leading) {
      uint8_t value[4];
      std::memcpy(value, &leading, 4);
      // The index is searched with the ordered form of the value, while the comparison below uses
      // the raw bytes, as they stand in the record.
      records::ordered_value(key, value, wanted);
      sqlite3_bind_blob(from, 1, wanted.data(), 4, SQLITE_STATIC);
      sqlite3_bind_int64(from, 2, 0);
      while (sqlite3_step(from) == SQLITE_ROW) {
        std::memcpy(record.data(), sqlite3_column_blob(from, 1), kLength);
        if (std::memcmp(record.data(), value, 4) != 0) {
          break;  // the first record of the next value, read as the rebuild reads it
        }
        ++read;
      }
      // The loop usually breaks off with the statement still active, and SQLite refuses new
      // bindings until it is reset.
      sqlite3_reset(from);
    }
    if (read != kRecords) {
      std::abort();
    }
    sqlite3_finalize(from);
    close_direct(db);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Real time makes the results count waiting for the disk, which CPU time would miss.
BENCHMARK(BM_Insert_Manager)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Insert_Direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepNext_Manager)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepNext_Direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetEqualNext_Manager)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetEqualNext_Direct)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Checked before the Workspace is built, so a mistyped option ends the program without creating
  // any files.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  // Local to main, so it outlives all benchmark runs and its directory is removed on return.
  Workspace space;
  workspace = &space;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
