// A process killed in the middle of a commit leaves a hot journal beside its file. The journal
// must be played back onto that file, and only onto it: never onto another file put at the same
// path afterwards, as the rebuild puts fresh template copies and rebuilt files in place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/records/check.h"
#include "platform/records/file_calls.h"
#include "platform/records/journal_vfs.h"
#include "tests/platform/records/support.h"

namespace records_test {
namespace {

namespace journal_vfs = records::journal_vfs;

constexpr int kCommitted = 40;     // records of the file's last commit
constexpr int kUncommitted = 600;  // records of the commit the child dies in
// The commit writes the journal first and then well over a hundred pages of the database file;
// the child dies before the tenth of those.
constexpr int kDeathAtWrite = 10;

Bytes detail(int serial, uint8_t tag) {
  return make_record(498, static_cast<uint32_t>(serial / 5), tag, static_cast<uint32_t>(serial));
}

std::vector<Bytes> details(int first, int count, uint8_t tag) {
  std::vector<Bytes> records;
  for (int i = first; i < first + count; ++i) {
    records.push_back(detail(i, tag));
  }
  return records;
}

void expect_sound(const std::string& path) {
  const records::CheckReport report = records::check_record_file(path);
  EXPECT_EQ(report.status, records::Status::ok) << path;
  EXPECT_EQ(report.faults, std::vector<std::string>{}) << path;
}

// The child: opens the file at arguments[0], inserts kUncommitted records after the committed
// ones and is killed by the record manager's hook while it commits them.
void dies_in_a_commit(const std::vector<std::string>& arguments) {
  Block block;
  if (block.open(arguments.at(0)) != 0) {
    std::_Exit(3);
  }
  for (Bytes record : details(kCommitted, kUncommitted, 2)) {
    if (block.call(record_insert, record) != 0) {
      std::_Exit(4);
    }
  }
  journal_vfs::kill_before_database_write(kDeathAtWrite);
  block.close();
  std::_Exit(5);  // the commit went through: the test below fails
}
const ChildRegistration kDiesInACommit("dies-in-a-commit", dies_in_a_commit);

// A detail file holding kCommitted records, and a child process that inserts kUncommitted more
// and is killed (SIGKILL, or on Windows TerminateProcess) while it commits them.
class KilledCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir / "QREP.DBF";
    write_record_file(path, detail_layout(), details(0, kCommitted, 1));
    const std::string before = file_bytes(path);

    const ChildEnd end = run_in_child("dies-in-a-commit", {path});
    ASSERT_EQ(end.how, ChildEnd::killed) << "the child ended with status " << end.status;

    // What the child left: its file half written, and the journal that undoes that.
    ASSERT_NE(file_bytes(path), before);
    const std::vector<std::string> journals = journal_vfs::journals_of(path);
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ(journals.front(), journal_vfs::journal_path(path));
    ASSERT_GT(std::filesystem::file_size(journals.front()), 0u);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  }

  TempDir dir;
  std::string path;
};

TEST_F(KilledCommitTest, NextOpenOfTheSameFileRestoresItsLastCommit) {
  EXPECT_EQ(stored_records(path), details(0, kCommitted, 1));
  EXPECT_EQ(journal_vfs::journals_of(path), std::vector<std::string>{});
  expect_sound(path);
  // It takes inserts again, after its last commit.
  Block block;
  ASSERT_EQ(block.open(path), 0);
  Bytes record = detail(kCommitted, 3);
  ASSERT_EQ(block.call(record_insert, record), 0);
  ASSERT_EQ(block.close(), 0);
  std::vector<Bytes> expected = details(0, kCommitted, 1);
  expected.push_back(detail(kCommitted, 3));
  EXPECT_EQ(stored_records(path), expected);
}

#if defined(_WIN32)
// The volume serial number and file index that GetFileInformationByHandle gives for `path`, as
// a journal's name ends ("SERIAL_INDEX").
std::string volume_and_index(const std::string& path) {
  const std::string identity = file_identity(path);  // "SERIAL:HIGH:LOW"
  const std::size_t first = identity.find(':');
  const std::size_t second = identity.find(':', first + 1);
  const uint64_t high = std::stoull(identity.substr(first + 1, second - first - 1));
  const uint64_t low = std::stoull(identity.substr(second + 1));
  return identity.substr(0, first) + "_" + std::to_string((high << 32) | low);
}

// Open files are compared by their volume's device and file index, journal names keep the
// volume serial number and index: a held file is the one at each of its names, and no longer
// the one at its path once another file is there, and the journal's name follows the file at the
// path as Windows gives its identity.
TEST(FileComparisonTest, AHeldFileIsTheOneAtEachOfItsNamesUntilAnotherTakesItsPlace) {
  namespace file_calls = records::file_calls;
  TempDir dir;
  std::filesystem::create_directory(dir / "TEMP");
  const std::string path = dir / "QREP.DBF";
  const std::string other_name = dir / "TEMP\\QREP.DBF";
  const std::string beside = dir / "QHEAD.DBF";
  write_bytes(path, "");
  write_bytes(beside, "");
  ASSERT_TRUE(CreateHardLinkA(other_name.c_str(), path.c_str(), nullptr)) << GetLastError();
  records::Status opened = records::Status::io_error;
  const file_calls::Handle held = file_calls::open_for_claim(path, opened);
  ASSERT_EQ(opened, records::Status::ok);
  EXPECT_EQ(file_calls::compare_with_path(held, path), records::Status::ok);
  EXPECT_EQ(file_calls::compare_with_path(held, other_name), records::Status::ok);
  EXPECT_EQ(file_calls::compare_with_path(held, beside), records::Status::replaced);
  EXPECT_EQ(journal_vfs::journal_path(path), path + "-journal_" + volume_and_index(path));

  const std::string before = journal_vfs::journal_path(path);
  // Windows renames nothing over a file open anywhere: the held one is moved aside first.
  const std::string aside = dir / "QREP.DBF.aside";
  ASSERT_TRUE(MoveFileExA(path.c_str(), aside.c_str(), 0)) << GetLastError();
  ASSERT_TRUE(MoveFileExA(beside.c_str(), path.c_str(), 0)) << GetLastError();
  EXPECT_EQ(file_calls::compare_with_path(held, path), records::Status::replaced);
  EXPECT_EQ(file_calls::compare_with_path(held, other_name), records::Status::ok);
  EXPECT_EQ(file_calls::compare_with_path(held, aside), records::Status::ok);
  EXPECT_NE(journal_vfs::journal_path(path), before);
  EXPECT_EQ(journal_vfs::journal_path(path), path + "-journal_" + volume_and_index(path));
  ASSERT_TRUE(std::filesystem::remove(path));
  EXPECT_EQ(file_calls::compare_with_path(held, path), records::Status::replaced);
  file_calls::close(held);
}
#endif

// A maintenance run reads the live files while it holds them; the playback is no write of a
// writer's and takes no claim.
TEST_F(KilledCommitTest, IsPlayedBackWhileAMaintenanceRunHoldsTheFile) {
  const RunClaim run(path);
  EXPECT_EQ(stored_records(path), details(0, kCommitted, 1));
  EXPECT_EQ(journal_vfs::journals_of(path), std::vector<std::string>{});
  expect_sound(path);
}

// Ways another record file comes to stand at the dead file's path.
struct Replacement {
  const char* name;
  std::function<void(const std::string& copy, const std::string& path)> put;
};

void PrintTo(const Replacement& replacement, std::ostream* out) {
  *out << replacement.name;
}

class ReplacedFileTest : public KilledCommitTest,
                         public ::testing::WithParamInterface<Replacement> {};

TEST_P(ReplacedFileTest, IsOpenedAsItIsAndTheDeadJournalIsRemoved) {
  // Another record file, closed, copied byte for byte beside the dead one.
  const std::string other = dir / "OTHER.DBF";
  const std::vector<Bytes> others = details(1000, 25, 7);
  write_record_file(other, detail_layout(), others);
  const std::string copy = dir / "QREP.DBF.new";
  std::filesystem::copy_file(other, copy);
  const std::string copied = file_bytes(copy);
  const std::string dead_journal = journal_vfs::journals_of(path).front();

  GetParam().put(copy, path);
  ASSERT_EQ(file_bytes(path), copied);

  EXPECT_EQ(stored_records(path), others);
  EXPECT_EQ(file_bytes(path), copied);  // nothing was played back onto it
  EXPECT_FALSE(std::filesystem::exists(dead_journal));
  EXPECT_EQ(journal_vfs::journals_of(path), std::vector<std::string>{});
  expect_sound(path);
}

const Replacement kReplacements[] = {
    // As a file copy puts its result in place: a new file renamed over the old one.
    {"RenamedOverIt",
     [](const std::string& copy, const std::string& path) {
       std::filesystem::rename(copy, path);  // over it, on Windows too (MoveFileEx)
     }},
    // The old file removed first and a new one written at its path: the file system may hand
    // the freed inode number to the new file. On Windows the old file is kept by a second name
    // while the new one is made: Wine gives file indexes (Unix inode numbers) out again as Linux
    // does, which NTFS does not (file_calls_windows.cpp), and the identity is the index.
    {"RemovedAndWrittenAnew",
     [](const std::string& copy, const std::string& path) {
       const std::string old_identity = file_identity(path);
       ASSERT_NE(old_identity, "");
#if defined(_WIN32)
       const std::string kept = path + ".kept";
       ASSERT_TRUE(CreateHardLinkA(kept.c_str(), path.c_str(), nullptr)) << GetLastError();
#endif
       ASSERT_TRUE(std::filesystem::remove(path));
       write_bytes(path, file_bytes(copy));
       ASSERT_TRUE(std::filesystem::remove(copy));
       if (file_identity(path) == old_identity) {
         std::printf("  (the new file got the old file's inode number)\n");
       }
     }},
};

INSTANTIATE_TEST_SUITE_P(Ways, ReplacedFileTest, ::testing::ValuesIn(kReplacements),
                         [](const ::testing::TestParamInfo<Replacement>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace records_test
