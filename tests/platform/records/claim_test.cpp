// Claims: a maintenance run holds the exclusive claim (flock(LOCK_EX), on Windows LockFileEx at
// 2^62) on a record file it is about to replace, and a writer holds the shared claim on the file
// it writes while a write transaction of its own is open. Reads go on during a run; a write waits
// for the run, and never goes into a file that was replaced at its path. On Windows no file is
// replaced at its path while a handle is open on it, which the tests there show instead.
#include <gtest/gtest.h>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/records/record_file.h"
#include "platform/records/write_claim.h"
#include "tests/platform/records/support.h"

namespace records_test {
namespace {

using records::Status;

constexpr int kRecords = 12;  // in the file before a test writes into it
// Well inside the wait a write makes for a run to let go.
constexpr std::chrono::milliseconds kRunLetsGoAfter{200};

Bytes header(uint32_t leading, uint8_t tag) {
  return make_record(112, leading, tag);
}

std::vector<Bytes> headers(uint32_t first, int count, uint8_t tag) {
  std::vector<Bytes> records;
  for (uint32_t i = first; i < first + static_cast<uint32_t>(count); ++i) {
    records.push_back(header(i, tag));
  }
  return records;
}

// The records of the file at `path` are `expected` (told briefly: files here hold thousands).
void expect_records(const std::string& path, const std::vector<Bytes>& expected) {
  const std::vector<Bytes> stored = stored_records(path);
  const auto differs =
      std::mismatch(stored.begin(), stored.end(), expected.begin(), expected.end());
  EXPECT_TRUE(differs.first == stored.end() && differs.second == expected.end())
      << path << ": " << stored.size() << " records, " << expected.size()
      << " expected; the first difference at record " << (differs.first - stored.begin()) + 1;
}

// Lets go of `run` from another thread a little later, as a run that ends while a write waits.
std::thread let_go_later(RunClaim& run, std::function<void()> before = {}) {
  return std::thread([&run, before = std::move(before)] {
    std::this_thread::sleep_for(kRunLetsGoAfter);
    if (before) {
      before();
    }
    run.release();
  });
}

// How the writer's transaction stands when the run takes the file.
struct Writer {
  const char* name;
  int inserts_first;  // made and committed before the run takes the file
  bool work_file;
};

void PrintTo(const Writer& writer, std::ostream* out) {
  *out << writer.name;
}

class RunHoldsTheFileTest : public ::testing::TestWithParam<Writer> {
 protected:
  void SetUp() override {
    path = dir / "QHEAD.DBF";
    write_record_file(path, header_layout(), headers(0, kRecords, 1));
    if (GetParam().work_file) {
      records::set_work_directories({dir.path().string()});
    }
  }
  void TearDown() override { records::set_work_directories({}); }

  TempDir dir;
  std::string path;
};

TEST_P(RunHoldsTheFileTest, ReadsGoOnAndAnInsertWaitsForItsEnd) {
  Block block;
  ASSERT_EQ(block.open(path), 0);
  std::vector<Bytes> expected = headers(0, kRecords, 1);
  for (Bytes record : headers(kRecords, GetParam().inserts_first, 2)) {
    ASSERT_EQ(block.call(record_insert, record), 0);
    expected.push_back(record);
  }
  // Only read, or committed: the writer holds no claim, and the run gets the file at once.
  RunClaim run(path);

  Bytes record(112);
  EXPECT_EQ(block.call(record_step_first, record), 0);
  EXPECT_EQ(record, expected.front());
  uint32_t wanted = 5;
  EXPECT_EQ(block.call(record_get_equal, record, &wanted, 0), 0);
  EXPECT_EQ(record, expected[5]);
  expect_records(path, expected);  // another connection reads as well

  // Refused after the wait, and nothing of it is in the file. (Key 0 is unique: new values.)
  const uint32_t beyond = kRecords + records::kInsertsPerCommit;
  Bytes refused = header(beyond, 3);
  EXPECT_EQ(block.call(record_insert, refused), 85);
  expect_records(path, expected);

  // A run that ends while an insert waits lets it through.
  std::thread ends = let_go_later(run);
  Bytes waited = header(beyond + 1, 4);
  EXPECT_EQ(block.call(record_insert, waited), 0);
  ends.join();
  EXPECT_EQ(block.close(), 0);
  expected.push_back(waited);
  expect_records(path, expected);
}

INSTANTIATE_TEST_SUITE_P(Writers, RunHoldsTheFileTest,
                         ::testing::Values(Writer{"FileOnlyRead", 0, false},
                                           // The commit every kInsertsPerCommit inserts lets go of
                                           // the claim, and the next insert takes it again.
                                           Writer{"AfterACommit", records::kInsertsPerCommit,
                                                  false},
                                           Writer{"WorkFileOnlyRead", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriterClaimTest, IsHeldFromTheFirstInsertOfATransactionUntilItEnds) {
  TempDir dir;
  const std::string path = dir / "QHEAD.DBF";
  write_record_file(path, header_layout(), headers(0, kRecords, 1));
  records::RecordFile::Opened opened = records::RecordFile::open(path);
  ASSERT_EQ(opened.status, Status::ok);
  Bytes record(112);
  ASSERT_EQ(opened.file->step_first(record), Status::ok);
  EXPECT_TRUE(run_could_claim(path)) << "a reader holds nothing";

  uint32_t next = kRecords;
  ASSERT_EQ(opened.file->insert(header(next++, 2)), Status::ok);
  EXPECT_FALSE(run_could_claim(path)) << "uncommitted inserts";
  while (next < kRecords + records::kInsertsPerCommit) {
    ASSERT_EQ(opened.file->insert(header(next++, 2)), Status::ok);
  }
  EXPECT_TRUE(run_could_claim(path)) << "committed after kInsertsPerCommit inserts";
  ASSERT_EQ(opened.file->insert(header(next++, 2)), Status::ok);
  EXPECT_FALSE(run_could_claim(path)) << "the insert after the commit";
  ASSERT_EQ(opened.file->close(), Status::ok);
  opened.file.reset();
  EXPECT_TRUE(run_could_claim(path)) << "closed";

  // A file given up without close() rolls back, and lets go too.
  opened = records::RecordFile::open(path);
  ASSERT_EQ(opened.status, Status::ok);
  ASSERT_EQ(opened.file->insert(header(next, 3)), Status::ok);
  EXPECT_FALSE(run_could_claim(path)) << "uncommitted inserts";
  opened.file.reset();
  EXPECT_TRUE(run_could_claim(path)) << "given up";
  EXPECT_EQ(stored_records(path).size(), static_cast<std::size_t>(next));
}

#if !defined(_WIN32)
// Ways another record file comes to stand at the path of a file open for writing.
struct WriterReplacement {
  const char* name;
  std::function<void(const std::string& other, const std::string& path)> put;
  // Put in place by a maintenance run that holds the file while the insert waits for it, and
  // lets go once the other file is in place; else put in place before the insert.
  bool by_a_run = false;
};

void PrintTo(const WriterReplacement& replacement, std::ostream* out) {
  *out << replacement.name;
}

const WriterReplacement kWriterReplacements[] = {
    // As a maintenance run puts its new file in place.
    {"RenamedOverIt",
     [](const std::string& other, const std::string& path) {
       ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
     }},
    {"RemovedAndWrittenAnew",
     [](const std::string& other, const std::string& path) {
       ASSERT_EQ(::unlink(path.c_str()), 0);
       write_bytes(path, file_bytes(other));
       ASSERT_EQ(::unlink(other.c_str()), 0);
     }},
    {"RenamedOverItByARunTheInsertWaitsFor",
     [](const std::string& other, const std::string& path) {
       ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
     },
     true},
};

class ReplacedWhileOpenTest : public ::testing::TestWithParam<WriterReplacement> {};

TEST_P(ReplacedWhileOpenTest, AnInsertIsRefusedAndNeitherFileChanges) {
  TempDir dir;
  const std::string path = dir / "QHEAD.DBF";
  write_record_file(path, header_layout(), headers(0, kRecords, 1));
  Block block;
  ASSERT_EQ(block.open(path), 0);
  Bytes record(112);
  ASSERT_EQ(block.call(record_step_first, record), 0);

  // The replaced file stays reachable through a second link.
  const std::string old_path = dir / "OLD.DBF";
  ASSERT_EQ(::link(path.c_str(), old_path.c_str()), 0);
  const std::string old_bytes = file_bytes(path);
  const std::string other = dir / "QHEAD.DBF.new";
  const std::vector<Bytes> others = headers(500, 5, 7);
  write_record_file(other, header_layout(), others);
  const std::string new_bytes = file_bytes(other);
  std::optional<RunClaim> run;
  std::thread replaces;
  if (GetParam().by_a_run) {
    run.emplace(path);
    replaces = let_go_later(*run, [&] { GetParam().put(other, path); });
  } else {
    GetParam().put(other, path);
  }

  Bytes refused = header(9000, 3);
  EXPECT_EQ(block.call(record_insert, refused), 80);
  if (replaces.joinable()) {
    replaces.join();
  }
  EXPECT_EQ(block.call(record_insert, refused), 80);
  // What it has open it still reads.
  EXPECT_EQ(block.call(record_step_first, record), 0);
  EXPECT_EQ(record, header(0, 1));
  EXPECT_EQ(block.close(), 0);

  EXPECT_EQ(file_bytes(path), new_bytes);
  EXPECT_EQ(file_bytes(old_path), old_bytes);
  EXPECT_TRUE(run_could_claim(old_path)) << "the refused insert left a claim behind";
  EXPECT_EQ(stored_records(path), others);
  EXPECT_EQ(stored_records(old_path), headers(0, kRecords, 1));
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplacedWhileOpenTest, ::testing::ValuesIn(kWriterReplacements),
                         [](const auto& info) { return std::string(info.param.name); });
#else
// Ways another record file would come to stand at the path of a file open for writing by a rename
// over it, each giving the error Windows refuses it with: no file is renamed over one that any
// handle holds open.
struct WriterReplacement {
  const char* name;
  std::function<BOOL(const std::string& other, const std::string& path)> put;
  DWORD refusal;
  // Tried by a maintenance run that holds the file while the insert waits for it, once it has
  // let go (as a run gives up its claim before its rename); else tried before the insert.
  bool by_a_run = false;
};

void PrintTo(const WriterReplacement& replacement, std::ostream* out) {
  *out << replacement.name;
}

BOOL rename_over(const std::string& other, const std::string& path) {
  return MoveFileExA(other.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

const WriterReplacement kWriterReplacements[] = {
    {"RenamedOverIt", rename_over, ERROR_ACCESS_DENIED},
    {"RenamedOverItByARunTheInsertWaitsFor", rename_over, ERROR_ACCESS_DENIED, true},
};

class NotReplacedWhileOpenTest : public ::testing::TestWithParam<WriterReplacement> {};

TEST_P(NotReplacedWhileOpenTest, TheReplacementIsRefusedAndTheInsertGoesIntoTheFile) {
  TempDir dir;
  const std::string path = dir / "QHEAD.DBF";
  write_record_file(path, header_layout(), headers(0, kRecords, 1));
  Block block;
  ASSERT_EQ(block.open(path), 0);
  Bytes record(112);
  ASSERT_EQ(block.call(record_step_first, record), 0);

  const std::string other = dir / "QHEAD.DBF.new";
  const std::vector<Bytes> others = headers(500, 5, 7);
  write_record_file(other, header_layout(), others);
  const std::string new_bytes = file_bytes(other);
  BOOL put = TRUE;
  DWORD error = 0;
  const auto try_to_put = [&] {
    put = GetParam().put(other, path);
    error = GetLastError();
  };
  std::optional<RunClaim> run;
  std::thread replaces;
  if (GetParam().by_a_run) {
    run.emplace(path);
    replaces = std::thread([&] {
      std::this_thread::sleep_for(kRunLetsGoAfter);
      run->release();
      try_to_put();
    });
  } else {
    try_to_put();
  }

  Bytes inserted = header(9000, 3);
  EXPECT_EQ(block.call(record_insert, inserted), 0);
  if (replaces.joinable()) {
    replaces.join();
  }
  EXPECT_FALSE(put);
  EXPECT_EQ(error, GetParam().refusal);
  EXPECT_EQ(block.close(), 0);

  std::vector<Bytes> expected = headers(0, kRecords, 1);
  expected.push_back(inserted);
  EXPECT_EQ(stored_records(path), expected);
  EXPECT_EQ(file_bytes(other), new_bytes);
  EXPECT_TRUE(run_could_claim(path)) << "the insert left a claim behind";
}

INSTANTIATE_TEST_SUITE_P(Ways, NotReplacedWhileOpenTest, ::testing::ValuesIn(kWriterReplacements),
                         [](const auto& info) { return std::string(info.param.name); });

// The record manager's handles share deletion: a file open for writing is moved aside and
// another renamed in at its path, as a replacement does on Windows. The writer's next insert is
// refused as on Linux, what it has open it still reads, and neither file changes.
TEST(MovedAsideWhileOpenTest, AnInsertIsRefusedAndNeitherFileChanges) {
  TempDir dir;
  const std::string path = dir / "QHEAD.DBF";
  write_record_file(path, header_layout(), headers(0, kRecords, 1));
  Block block;
  ASSERT_EQ(block.open(path), 0);
  Bytes record(112);
  ASSERT_EQ(block.call(record_step_first, record), 0);
  const std::string old_bytes = file_bytes(path);
  const std::string other = dir / "QHEAD.DBF.new";
  const std::vector<Bytes> others = headers(500, 5, 7);
  write_record_file(other, header_layout(), others);
  const std::string aside = dir / "QHEAD.DBF.replaced-ab12cd.qfix-new";
  ASSERT_TRUE(MoveFileExA(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) << GetLastError();
  ASSERT_TRUE(MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) << GetLastError();

  Bytes refused = header(9000, 3);
  EXPECT_EQ(block.call(record_insert, refused), 80);
  EXPECT_EQ(block.call(record_step_first, record), 0);
  EXPECT_EQ(record, header(0, 1));
  EXPECT_EQ(block.close(), 0);
  EXPECT_EQ(file_bytes(aside), old_bytes);
  EXPECT_EQ(stored_records(path), others);
}
#endif

// What a maintenance run (or a writer) does while a WriteClaim is taken.
enum class Run { none, holds_throughout, lets_go, replaces_and_lets_go, writer_holds_throughout };

struct ClaimCase {
  const char* name;
  Run run;
  const char* claimed;  // the name claimed: the file, a link to it, or no file
  Status expected;
};

void PrintTo(const ClaimCase& c, std::ostream* out) {
  *out << c.name;
}

class WriteClaimTest : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(WriteClaimTest, GivesItsStatusAndHoldsTheFileOnlyWhenOk) {
  TempDir dir;
  const std::string path = dir / "QREP.DBF";
  write_record_file(path, detail_layout(), {});
#if defined(_WIN32)
  // A second name of the file: symbolic links need a privilege on Windows.
  ASSERT_TRUE(CreateHardLinkA((dir / "LINK.DBF").c_str(), path.c_str(), nullptr)) << GetLastError();
#else
  ASSERT_EQ(::symlink("QREP.DBF", (dir / "LINK.DBF").c_str()), 0);
#endif
  const std::string other = dir / "QREP.DBF.new";
  write_record_file(other, detail_layout(), {make_record(498, 1)});
  const std::string claimed = dir / GetParam().claimed;

  std::optional<RunClaim> run;
  std::optional<records::RecordFile> writer;
  std::thread ends;
  switch (GetParam().run) {
    case Run::none:
      break;
    case Run::writer_holds_throughout: {
      // Uncommitted inserts: the load's copy would not have them.
      records::RecordFile::Opened opened = records::RecordFile::open(path);
      ASSERT_EQ(opened.status, Status::ok);
      ASSERT_EQ(opened.file->insert(make_record(498, 2)), Status::ok);
      writer = std::move(opened.file);
      break;
    }
    case Run::holds_throughout:
      run.emplace(path);
      break;
    case Run::lets_go:
      run.emplace(path);
      ends = let_go_later(*run);
      break;
    case Run::replaces_and_lets_go:
      run.emplace(path);
      ends = std::thread([&] {
#if !defined(_WIN32)
        // Once the claim has the file open (the run's descriptor and its own).
        wait_for_descriptors(::getpid(), path, 2);
        EXPECT_EQ(std::rename(other.c_str(), path.c_str()), 0);
#endif
        run->release();
      });
      break;
  }
  {
    const records::WriteClaim claim(claimed);
    if (ends.joinable()) {
      ends.join();
    }
    EXPECT_EQ(claim.status(), GetParam().expected);
    run.reset();
    writer.reset();
    EXPECT_EQ(run_could_claim(path), claim.status() != Status::ok);
  }
  EXPECT_TRUE(run_could_claim(path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteClaimTest,
    ::testing::Values(ClaimCase{"FreeFile", Run::none, "QREP.DBF", Status::ok},
                      ClaimCase{"ThroughALink", Run::none, "LINK.DBF", Status::ok},
                      ClaimCase{"RunHoldsItThroughout", Run::holds_throughout, "QREP.DBF",
                                Status::locked},
                      ClaimCase{"RunLetsGoInTime", Run::lets_go, "QREP.DBF", Status::ok},
#if !defined(_WIN32)
                      // Windows renames no file over one that the claim holds open (below).
                      ClaimCase{"RunReplacesItAndLetsGo", Run::replaces_and_lets_go, "QREP.DBF",
                                Status::replaced},
#endif
                      ClaimCase{"NoFile", Run::none, "NONE.DBF", Status::file_not_found},
                      ClaimCase{"AWriterHoldsItThroughout", Run::writer_holds_throughout,
                                "QREP.DBF", Status::locked}),
    [](const auto& info) { return std::string(info.param.name); });

#if defined(_WIN32)
// A run that would replace a file while a WriteClaim holds it cannot: no file is renamed over one
// that a handle holds open, and the claim's handle is open from before it waits until it ends.
TEST(WriteClaimTest, HoldsItsFileAtItsPathOnWindows) {
  TempDir dir;
  const std::string path = dir / "QREP.DBF";
  write_record_file(path, detail_layout(), {});
  const std::string other = dir / "QREP.DBF.new";
  write_record_file(other, detail_layout(), {make_record(498, 1)});
  const std::string before = file_bytes(path);
  {
    const records::WriteClaim claim(path);
    ASSERT_EQ(claim.status(), Status::ok);
    EXPECT_FALSE(MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(run_could_claim(path));
  }
  EXPECT_EQ(file_bytes(path), before);
  // Once it has ended, the run replaces the file.
  EXPECT_TRUE(MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
      << GetLastError();
  EXPECT_EQ(stored_records(path), std::vector<Bytes>{make_record(498, 1)});
}
#endif

}  // namespace
}  // namespace records_test
