// Opening record files through hc_record_open, and the position blocks that name them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>

#include "host/hostcore.h"
#include "platform/records/journal_vfs.h"
#include "platform/records/registry.h"
#include "tests/platform/records/support.h"

namespace records_test {
namespace {

// Drives hc_record_open and hc_record_call through a Block, whose bytes name an open file to the
// host, and checks each status number together with what is left in the block and on disk. A
// successful open fills the block and raises records::open_file_count; close commits the inserts,
// zeroes the block and lowers the count. Stored records are therefore compared after the block has
// let go of the file. The fixture gives each test a fresh directory, and two parameterized suites
// run one body over paths that cannot be opened and over blocks that hold no open file.
class OpenTest : public ::testing::Test {
 protected:
  TempDir dir;
};

// The table of cases is built before any test has a directory, so a case carries a function that
// the running test calls with its own TempDir.
struct NotOpenable {
  const char* name;
  int32_t status;
  // Prepares the path (or leaves nothing there) and gives it.
  std::function<std::string(const TempDir&)> make;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
// shown as raw bytes.
void PrintTo(const NotOpenable& c, std::ostream* out) {
  *out << c.name;
}

// OpenTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class OpenFailureTest : public OpenTest, public ::testing::WithParamInterface<NotOpenable> {};

TEST_P(OpenFailureTest, GivesItsStatusLeavesTheBlockNotOpenAndTheFileAsItWas) {
  // make has to run before the two snapshots below, since they record what it left at the path.
  const std::string path = GetParam().make(dir);
  const bool existed = std::filesystem::exists(path);
  const std::string before = file_bytes(path);
  Block block;
  // With no zero byte in the block beforehand, zeroed() can only hold if the failed open itself
  // cleared it.
  block.bytes.fill(std::byte{0x5C});  // whatever the caller's block held before

  EXPECT_EQ(block.open(path), GetParam().status);
  EXPECT_TRUE(block.zeroed());
  EXPECT_EQ(block.close(), 3);
  EXPECT_EQ(std::filesystem::exists(path), existed);
  EXPECT_EQ(file_bytes(path), before);
  // A refused open may leave neither a file with the usual SQLite journal name nor a journal that
  // journal_vfs knows for this path.
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  EXPECT_EQ(records::journal_vfs::journals_of(path), std::vector<std::string>{});
}

// Status 12 stands for a path that leads to no file, 30 for something that is there but cannot
// serve as a record file. The later cases start from a good record file and spoil one thing by
// SQL, so each shows that open checks that one thing.
const NotOpenable kNotOpenable[] = {
    {"MissingFile", 12, [](const TempDir& d) { return d / "QHEAD.DBF"; }},
    {"MissingDirectory", 12, [](const TempDir& d) { return d / "NONE/QHEAD.DBF"; }},
    {"PathThroughAFile", 12,
     [](const TempDir& d) {
       write_bytes(d / "PLAIN", "x");
       return d / "PLAIN/QHEAD.DBF";
     }},
    {"Directory", 30,
     [](const TempDir& d) {
       std::filesystem::create_directory(d / "QHEAD.DBF");
       return d / "QHEAD.DBF";
     }},
    {"EmptyFile", 30,
     [](const TempDir& d) {
       write_bytes(d / "QHEAD.DBF", "");
       return d / "QHEAD.DBF";
     }},
    {"TextFile", 30,
     [](const TempDir& d) {
       // Longer than the 100-byte header of a SQLite database, so it is the content and not the
       // size that gets it refused.
       write_bytes(d / "QHEAD.DBF", std::string(3000, 'q') + "\r\nnot a database\r\n");
       return d / "QHEAD.DBF";
     }},
    {"OtherSqliteDatabase", 30,
     [](const TempDir& d) {
       run_sql(d / "QHEAD.DBF", "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
       return d / "QHEAD.DBF";
     }},
    {"RecordFileOfAnotherVersion", 30,
     [](const TempDir& d) {
       write_record_file(d / "QHEAD.DBF", header_layout(), {});
       run_sql(d / "QHEAD.DBF", "PRAGMA user_version = 7;");
       return d / "QHEAD.DBF";
     }},
    {"RecordFileWithoutRecordsTable", 30,
     [](const TempDir& d) {
       write_record_file(d / "QHEAD.DBF", header_layout(), {});
       run_sql(d / "QHEAD.DBF", "DROP TABLE records;");
       return d / "QHEAD.DBF";
     }},
    {"RecordFileMissingAKeyColumn", 30,
     [](const TempDir& d) {
       write_record_file(d / "QHEAD.DBF", header_layout(), {});
       // Declares one more key, over the 4 bytes at offset 0, while the records table stays as it
       // was created and has no column for its values.
       run_sql(d / "QHEAD.DBF",
               "INSERT INTO keys VALUES (2, 0);"
               "INSERT INTO key_segments VALUES (2, 0, 0, 4, 'uint');");
       return d / "QHEAD.DBF";
     }},
    {"RecordFileWithoutUniqueIndex", 30,
     [](const TempDir& d) {
       write_record_file(d / "QHEAD.DBF", header_layout(), {});
       // The new index has the same name and column but is not unique. An open that looked at
       // names alone would accept it, and duplicates of key 0 could then be inserted.
       run_sql(d / "QHEAD.DBF",
               "DROP INDEX records_key0; CREATE INDEX records_key0 ON records (k0);");
       return d / "QHEAD.DBF";
     }},
    {"RecordFileWithBadLayout", 30,
     [](const TempDir& d) {
       write_record_file(d / "QHEAD.DBF", header_layout(), {});
       // The layout kept in the file is judged at open as well as at creation: the record length
       // drops from 112 to 20 while the keys stay as they were.
       run_sql(d / "QHEAD.DBF", "UPDATE record_file SET record_length = 20;");
       return d / "QHEAD.DBF";
     }},
};

// The case names become parts of test names, so they must be unique and may not contain spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Paths, OpenFailureTest, ::testing::ValuesIn(kNotOpenable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenTest, EmptyPathIsNotFound) {
  Block block;
  EXPECT_EQ(hc_record_open(block.key_table.data(), "", 0, block.bytes.data()), 12);
  EXPECT_EQ(hc_record_open(block.key_table.data(), nullptr, 0, block.bytes.data()), 12);
  EXPECT_TRUE(block.zeroed());
}

TEST_F(OpenTest, TakesTheModulesBackslashPath) {
  std::filesystem::create_directories(dir / "DATA/TEMP");
  const std::string path = dir / "DATA/TEMP/QHEAD.DBF";
  write_record_file(path, header_layout(), {});
  Block block;
  ASSERT_EQ(
      hc_record_open(block.key_table.data(), module_path(path).c_str(), 0, block.bytes.data()), 0);
  Bytes record = make_record(112, 42);
  EXPECT_EQ(block.call(record_insert, record), 0);
  EXPECT_EQ(block.close(), 0);
  // Read back under the host's own spelling of the path, which shows that the insert went to the
  // same file.
  EXPECT_EQ(stored_records(path), std::vector<Bytes>{record});
}

// The host's paths are 8-bit texts (on Windows in the code page of the A functions, which SQLite
// is handed as UTF-8): a name with a character beyond ASCII names one file for the manager, its
// journals and SQLite alike.
TEST_F(OpenTest, TakesANameWithACharacterBeyondAscii) {
  // The byte 0xC9 followed by an ASCII character is not valid UTF-8, so this name tells a path
  // that is converted for SQLite from one that is handed on as it is.
  const std::string path = (dir / "") + "R\xC9SUM\xC9.DBF";  // "RÉSUMÉ.DBF" in code page 1252
  write_record_file(path, header_layout(), {});
  Block block;
  ASSERT_EQ(block.open(path), 0);
  Bytes record = make_record(112, 7);
  ASSERT_EQ(block.call(record_insert, record), 0);
  ASSERT_EQ(block.close(), 0);
  EXPECT_EQ(stored_records(path), std::vector<Bytes>{record});
  EXPECT_EQ(records::journal_vfs::journals_of(path), std::vector<std::string>{});

  // One file in the directory, found by that name: nothing was made under another spelling.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char header[16] = {};
  EXPECT_EQ(std::fread(header, 1, sizeof header, file), sizeof header);
  std::fclose(file);
  // The signature is 16 bytes long and ends in a zero byte, so the 15 visible characters are
  // compared.
  EXPECT_EQ(std::string(header, 15), "SQLite format 3");
  const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()),
                                     std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1);
}

TEST_F(OpenTest, ModeOtherThanZeroIsRefused) {
  const std::string path = dir / "QHEAD.DBF";
  write_record_file(path, header_layout(), {});
  Block block;
  // The path is good, so status 1 comes from the mode alone.
  EXPECT_EQ(hc_record_open(block.key_table.data(), path.c_str(), -2, block.bytes.data()), 1);
  EXPECT_TRUE(block.zeroed());
  EXPECT_EQ(records::open_file_count(), 0u);
}

// Takes one block through its whole cycle: never opened, open, closed and open again. The count of
// open files follows it from 0 to 1 and back.
TEST_F(OpenTest, CloseOfNeverOpenedAndOfClosedBlockGivesNotOpen) {
  const std::string path = dir / "QHEAD.DBF";
  write_record_file(path, header_layout(), {});
  Block block;
  EXPECT_EQ(block.close(), 3);  // never opened

  ASSERT_EQ(block.open(path), 0);
  EXPECT_FALSE(block.zeroed());
  EXPECT_EQ(records::open_file_count(), 1u);
  EXPECT_EQ(block.close(), 0);
  EXPECT_TRUE(block.zeroed());
  EXPECT_EQ(records::open_file_count(), 0u);
  EXPECT_EQ(block.close(), 3);  // closed already

  // A closed block can be opened again.
  ASSERT_EQ(block.open(path), 0);
  EXPECT_EQ(block.close(), 0);
}

TEST_F(OpenTest, OpenIntoABlockThatHoldsAnOpenFileClosesThatFileFirst) {
  const std::string first = dir / "QHEAD.DBF";
  const std::string second = dir / "OTHER.DBF";
  write_record_file(first, header_layout(), {});
  write_record_file(second, header_layout(), {});
  Block block;
  ASSERT_EQ(block.open(first), 0);
  Bytes record = make_record(112, 1);
  ASSERT_EQ(block.call(record_insert, record), 0);

  ASSERT_EQ(block.open(second), 0);
  // The count is 1 and not 2: once the block's bytes were overwritten, nobody could name the first
  // file to close it.
  EXPECT_EQ(records::open_file_count(), 1u);
  EXPECT_EQ(stored_records(first), std::vector<Bytes>{record});  // committed by that close
  EXPECT_EQ(block.close(), 0);
}

TEST_F(OpenTest, KeyTableIsNeitherNeededNorChanged) {
  const std::string path = dir / "QREP.DBF";
  write_record_file(path, detail_layout(), {});
  Block block;
  // Three different values, none of them zero, so an entry that was cleared, swapped or filled in
  // would show in the comparison after the close.
  block.key_table = {0xA1A1A1A1, 0xB2B2B2B2, 0x00C0FFEE};
  const auto table = block.key_table;
  ASSERT_EQ(block.open(path), 0);
  Bytes record = make_record(498, 9);
  ASSERT_EQ(block.call(record_insert, record), 0);
  ASSERT_EQ(block.call(record_step_first, record), 0);
  ASSERT_EQ(block.close(), 0);
  EXPECT_EQ(block.key_table, table);

  // With a null table, open cannot even read key numbers from it; the keys come from the file.
  ASSERT_EQ(hc_record_open(nullptr, path.c_str(), 0, block.bytes.data()), 0);
  EXPECT_EQ(block.close(), 0);
}

// How a block comes to hold no open file.
enum class Stale { zeroed, closed, copy_of_open, copy_of_closed, garbage };
void PrintTo(Stale stale, std::ostream* out) {
  *out << static_cast<int>(stale);
}

class NotOpenBlockTest : public OpenTest, public ::testing::WithParamInterface<Stale> {};

// One body serves all the cases: the switch brings the block into its state, then every operation
// is tried on it and must leave block, buffers, count and file alone.
TEST_P(NotOpenBlockTest, EveryOperationGivesNotOpenAndDoesNothing) {
  const std::string path = dir / "QREP.DBF";
  write_record_file(path, detail_layout(), {make_record(498, 1), make_record(498, 2, 0, 1)});
  Block block;   // the block under test
  Block holder;  // keeps the file open where the case needs it
  switch (GetParam()) {
    case Stale::zeroed:
      break;
    case Stale::closed:
      ASSERT_EQ(block.open(path), 0);
      ASSERT_EQ(block.close(), 0);
      break;
    case Stale::copy_of_open:
      ASSERT_EQ(holder.open(path), 0);
      // The bytes equal those of an open block but lie at another address, so the contents alone
      // do not make a block open.
      block.bytes = holder.bytes;
      break;
    case Stale::copy_of_closed:
      ASSERT_EQ(holder.open(path), 0);
      block.bytes = holder.bytes;
      ASSERT_EQ(holder.close(), 0);
      ASSERT_EQ(holder.open(path), 0);  // the file is open again, in another serial
      break;
    case Stale::garbage:
      for (std::size_t i = 0; i < block.bytes.size(); ++i) {
        // A repeatable pattern that wraps at 256: it starts 11, 48, 85, and at i = 7 the sum 270
        // is stored as 14.
        block.bytes[i] = static_cast<std::byte>(i * 37 + 11);
      }
      break;
  }
  // Taken after the setup, because here the block must keep its bytes whatever they are, unlike
  // after a failed open, which zeroes it.
  const auto bytes_before = block.bytes;
  const std::size_t open_before = records::open_file_count();
  // record_close matters most for the copies: if it were accepted, it would close the holder's
  // file, and the count below would drop.
  for (int32_t op : {record_close, record_insert, record_get_equal, record_get_next,
                     record_get_first, record_get_last, record_step_next, record_step_first}) {
    // Made anew for each operation and unlike both stored records, so a read that filled the
    // buffer would be noticed.
    Bytes data = make_record(498, 77, 7, 7);
    const Bytes data_before = data;
    std::array<uint8_t, 260> key{};
    key.fill(0xEE);
    const auto key_before = key;
    EXPECT_EQ(block.call(op, data, key.data(), 0), 3) << "operation " << op;
    EXPECT_EQ(data, data_before) << "operation " << op;
    EXPECT_EQ(key, key_before) << "operation " << op;
  }
  EXPECT_EQ(block.bytes, bytes_before);
  EXPECT_EQ(records::open_file_count(), open_before);
  // Only the two copy cases leave the holder open; in the others its close would give 3.
  if (open_before > 0) {
    EXPECT_EQ(holder.close(), 0);
  }
  // Still the two records from the setup, so the insert in the list stored nothing.
  EXPECT_EQ(stored_records(path).size(), 2u);
}

// Gives the readable test name of each case; PrintTo above shows only the number.
std::string stale_name(const ::testing::TestParamInfo<Stale>& info) {
  switch (info.param) {
    case Stale::zeroed:
      return "Zeroed";
    case Stale::closed:
      return "Closed";
    case Stale::copy_of_open:
      return "CopyOfOpen";
    case Stale::copy_of_closed:
      return "CopyOfClosed";
    case Stale::garbage:
      return "Garbage";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Blocks, NotOpenBlockTest,
                         ::testing::Values(Stale::zeroed, Stale::closed, Stale::copy_of_open,
                                           Stale::copy_of_closed, Stale::garbage),
                         stale_name);

TEST_F(OpenTest, NullBlockIsNeverOpen) {
  const std::string path = dir / "QHEAD.DBF";
  write_record_file(path, header_layout(), {});
  uint32_t table[2] = {};
  EXPECT_EQ(hc_record_open(table, path.c_str(), 0, nullptr), 3);
  Bytes data(112);
  uint16_t length = 112;
  EXPECT_EQ(hc_record_call(record_step_first, nullptr, data.data(), &length, nullptr, 0, 0), 3);
  // An unknown operation gives 1 even with a null block, so the operation is checked before the
  // block.
  EXPECT_EQ(hc_record_call(99, nullptr, data.data(), &length, nullptr, 0, 0), 1);
  EXPECT_EQ(records::open_file_count(), 0u);
}

// The module copies closed files byte for byte: templates into the work directory, rebuilt
// files over the live ones. Each copy must be a record file in its own right.
TEST_F(OpenTest, CopyOfAClosedFileIsARecordFile) {
  const std::string original = dir / "QHEAD.DBF";
  const std::string copy = dir / "COPY.DBF";
  write_record_file(original, header_layout(), {});
  Block block;
  ASSERT_EQ(block.open(original), 0);
  std::vector<Bytes> inserted;
  // Inserted out of key order, so that stored order (30, 10, 20) and key order (10, 20, 30) can be
  // told apart in the copy.
  for (uint32_t leading : {30u, 10u, 20u}) {
    inserted.push_back(make_record(112, leading));
    ASSERT_EQ(block.call(record_insert, inserted.back()), 0);
  }
  // The close has to come before the copy: it commits the inserts and leaves no journal, so the
  // one file holds everything.
  ASSERT_EQ(block.close(), 0);
  EXPECT_EQ(records::journal_vfs::journals_of(original), std::vector<std::string>{});
  std::filesystem::copy_file(original, copy);

  ASSERT_EQ(block.open(copy), 0);
  Bytes record(112);
  ASSERT_EQ(block.call(record_get_first, record), 0);
  EXPECT_EQ(leading_of(record), 10u);  // its keys came along
  // Has the leading value 20 of a stored record but differs elsewhere; status 5 shows that the
  // unique index was copied with the rest.
  Bytes duplicate = make_record(112, 20, 9);
  EXPECT_EQ(block.call(record_insert, duplicate), 5);
  ASSERT_EQ(block.close(), 0);
  // In stored order and without the refused duplicate.
  EXPECT_EQ(stored_records(copy), inserted);
}

TEST_F(OpenTest, CopyOfAnEmptyTemplateOpensEmptyAndTakesInserts) {
  const std::string empty = dir / "EMPTY.DBF";
  const std::string copy = dir / "QREP.DBF";
  write_record_file(empty, detail_layout(), {});
  std::filesystem::copy_file(empty, copy);
  // Taken before the copy is opened, to show at the end that work on the copy never reached the
  // template.
  const std::string template_bytes = file_bytes(empty);

  Block block;
  ASSERT_EQ(block.open(copy), 0);
  Bytes record(498);
  // The value 1 in the record's own little-endian form. On the empty file get equal gives 4, not
  // found, where the reads that take no value give 9, end of file.
  std::array<uint8_t, 4> value = {1, 0, 0, 0};
  EXPECT_EQ(block.call(record_step_first, record), 9);
  EXPECT_EQ(block.call(record_get_first, record), 9);
  EXPECT_EQ(block.call(record_get_last, record), 9);
  EXPECT_EQ(block.call(record_get_equal, record, value.data()), 4);
  Bytes inserted = make_record(498, 1);
  EXPECT_EQ(block.call(record_insert, inserted), 0);
  ASSERT_EQ(block.close(), 0);
  EXPECT_EQ(stored_records(copy), std::vector<Bytes>{inserted});
  EXPECT_EQ(file_bytes(empty), template_bytes);
}

}  // namespace
}  // namespace records_test
