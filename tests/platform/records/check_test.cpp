// check_record_file: a sound file, and one fault of each kind it looks for.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/records/check.h"
#include "tests/platform/records/support.h"

namespace records_test {
namespace {

// Each test starts from a newly written file of three records, damages it through SQL or by
// overwriting raw bytes, and compares the report of check_record_file with the faults that damage
// must cause. A report carries a status for whether the check could run, a list of faults, and
// SQLite's own messages with the pages they concern. A damaged file can therefore still give
// status ok, and the tests look at the lists as well. The last test covers page_of_message alone
// and needs no file.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir / "QHEAD.DBF";
    write_record_file(path, header_layout(),
                      {make_record(112, 1), make_record(112, 2), make_record(112, 3)});
  }
  TempDir dir;
  std::string path;
};

TEST_F(CheckTest, SoundFileHasNoFaults) {
  const records::CheckReport report = records::check_record_file(path);
  EXPECT_EQ(report.status, records::Status::ok);
  EXPECT_EQ(report.faults, std::vector<std::string>{});
}

TEST_F(CheckTest, MissingFileCannotBeChecked) {
  EXPECT_EQ(records::check_record_file(dir / "NONE.DBF").status, records::Status::file_not_found);
}

struct Damage {
  const char* name;
  const char* sql;
  // Compared by position, so these stand in the order in which the check reports them.
  std::vector<std::string> faults;  // each a part of one line of the report
};
void PrintTo(const Damage& d, std::ostream* out) {
  *out << d.name;
}

// CheckTest is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class CheckDamageTest : public CheckTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(CheckDamageTest, ReportsEachFault) {
  run_sql(path, GetParam().sql);
  const records::CheckReport report = records::check_record_file(path);
  EXPECT_EQ(report.status, records::Status::ok);
  // Stops the test on a different count, since the loop below uses one index for both lists.
  ASSERT_EQ(report.faults.size(), GetParam().faults.size())
      << ::testing::PrintToString(report.faults);
  for (std::size_t i = 0; i < report.faults.size(); ++i) {
    EXPECT_NE(report.faults[i].find(GetParam().faults[i]), std::string::npos) << report.faults[i];
  }
}

// UniqueKeyDuplicated drops the index first because a unique index would refuse the copied row.
// That one damage then gives two faults: the missing index, and the value x'00000001' held by
// records 1 and 4.
INSTANTIATE_TEST_SUITE_P(
    Damages, CheckDamageTest,
    ::testing::Values(
        Damage{"ShortRecord",
               "UPDATE records SET data = x'0102' WHERE seq = 2;",
               {"record 2: 2 bytes, not 112"}},
        Damage{"StaleKeyValue",
               "UPDATE records SET k1 = zeroblob(20) WHERE seq = 3;",
               {"record 3: its stored value of key 1 does not match its bytes"}},
        Damage{"UniqueKeyDuplicated",
               "DROP INDEX records_key0;"
               "INSERT INTO records (data, k0, k1) SELECT data, k0, k1 FROM records WHERE seq = 1;",
               {"key 0: its index records_key0 is missing",
                "key 0 is unique, but 2 records hold its value x'00000001'"}},
        Damage{"IndexAllowsDuplicatesOfUniqueKey",
               "DROP INDEX records_key0; CREATE INDEX records_key0 ON records (k0);",
               {"key 0: its index records_key0 lets through duplicates the key forbids"}},
        Damage{"NotARecordFile", "PRAGMA application_id = 7;", {"not a record file"}},
        Damage{"LayoutWithoutKeys", "DELETE FROM keys;", {"not a record file"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckTest, TextFileIsNotARecordFile) {
  write_bytes(path, "plain text, not a database at all, long enough to have a header......");
  const records::CheckReport report = records::check_record_file(path);
  ASSERT_EQ(report.faults.size(), 1u);
  EXPECT_NE(report.faults[0].find("not a record file"), std::string::npos) << report.faults[0];
}

TEST_F(CheckTest, ManyFaultsOfOneKindAreCountedPastAHundred) {
  std::vector<Bytes> records;
  // Leading values 10 to 159 make 150 records, each of which gets a stale key 1 below.
  for (uint32_t leading = 10; leading < 160; ++leading) {
    records.push_back(make_record(112, leading));
  }
  const std::string many = dir / "MANY.DBF";
  write_record_file(many, header_layout(), records);
  run_sql(many, "UPDATE records SET k1 = zeroblob(20);");
  const records::CheckReport report = records::check_record_file(many);
  // The first 100 faults have a line each and one closing line counts the rest: 150 - 100 = 50.
  ASSERT_EQ(report.faults.size(), 101u);
  EXPECT_EQ(report.faults.back(), "50 more stored key values that do not match their records");
}

// A page SQLite cannot use: its message goes with the page, apart from the check's own faults.
TEST_F(CheckTest, DamagedPageGivesSQLiteMessagesApartFromTheFaults) {
  // Shows that the file is sound beforehand, so what is reported later comes from the overwritten
  // page.
  ASSERT_TRUE(records::check_record_file(path).sound());
  // The records table of a file this small is one leaf page: the one that holds a record's bytes.
  std::string bytes = file_bytes(path);
  const Bytes record = make_record(112, 2);
  const std::size_t at = bytes.find(std::string(record.begin(), record.end()));
  ASSERT_NE(at, std::string::npos);
  // SQLite numbers pages from 1: with pages of 4096 bytes, an offset of 8200 gives 8200 / 4096 + 1
  // = page 3.
  const auto root = static_cast<uint32_t>(at / 4096 + 1);
  // 0x0D is SQLite's type byte for a leaf page of a table. Finding it at the page's start confirms
  // both the page size and the page number before anything is overwritten.
  ASSERT_EQ(static_cast<unsigned char>(bytes[(root - 1) * 4096]), 0x0D);
  // Replaces exactly one page, so the file keeps its length and the other pages their places. 0xFF
  // is no valid page type, which makes SQLite give error 11, its code for a corrupt database.
  bytes.replace((root - 1) * 4096, 4096, std::string(4096, '\xFF'));
  write_bytes(path, bytes);

  const records::CheckReport report = records::check_record_file(path);
  EXPECT_FALSE(report.sound());
  EXPECT_EQ(report.sqlite_messages, std::vector<std::string>{"Page " + std::to_string(root) +
                                                             ": btreeInitPage() returns error "
                                                             "code 11"});
  ASSERT_EQ(report.damage.pages.size(), 1u);
  EXPECT_EQ(report.damage.pages[0].page, root);
  EXPECT_EQ(report.damage.pages[0].part, records::FilePart::records);
  ASSERT_FALSE(report.faults.empty());
  EXPECT_NE(report.faults[0].find("reading the records in stored order failed at once"),
            std::string::npos)
      << report.faults[0];
}

// The number wanted is the page where the trouble was found, not just any number in the text: "On
// page 12 at right child: invalid page number 400" gives 12. Messages that name no such page give
// 0, which is free for this because SQLite has no page 0.
TEST(PageOfMessageTest, NamesThePageEachKindOfMessageIsAbout) {
  const std::pair<const char*, uint32_t> messages[] = {
      {"Page 20: btreeInitPage() returns error code 11", 20},
      {"On tree page 9 cell 3: Extends off end of page", 9},
      {"On page 12 at right child: invalid page number 400", 12},
      {"Page 77 is never used", 77},
      {"Main freelist: freelist leaf count too big on page 31", 31},
      {"Main freelist: invalid page number -1", 0},
      {"row 5 missing from index records_key1", 0},
      {"wrong # of entries in index records_key0", 0},
  };
  for (const auto& [message, page] : messages) {
    EXPECT_EQ(records::page_of_message(message), page) << message;
  }
}

}  // namespace
}  // namespace records_test
