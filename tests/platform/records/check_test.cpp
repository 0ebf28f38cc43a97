// check_record_file: a sound file, and one fault of each kind it looks for.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/records/check.h"
#include "tests/platform/records/support.h"

namespace records_test {
namespace {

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
  std::vector<std::string> faults;  // each a part of one line of the report
};
void PrintTo(const Damage& d, std::ostream* out) {
  *out << d.name;
}

class CheckDamageTest : public CheckTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(CheckDamageTest, ReportsEachFault) {
  run_sql(path, GetParam().sql);
  const records::CheckReport report = records::check_record_file(path);
  EXPECT_EQ(report.status, records::Status::ok);
  ASSERT_EQ(report.faults.size(), GetParam().faults.size())
      << ::testing::PrintToString(report.faults);
  for (std::size_t i = 0; i < report.faults.size(); ++i) {
    EXPECT_NE(report.faults[i].find(GetParam().faults[i]), std::string::npos) << report.faults[i];
  }
}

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
  for (uint32_t leading = 10; leading < 160; ++leading) {
    records.push_back(make_record(112, leading));
  }
  const std::string many = dir / "MANY.DBF";
  write_record_file(many, header_layout(), records);
  run_sql(many, "UPDATE records SET k1 = zeroblob(20);");
  const records::CheckReport report = records::check_record_file(many);
  ASSERT_EQ(report.faults.size(), 101u);
  EXPECT_EQ(report.faults.back(), "50 more stored key values that do not match their records");
}

}  // namespace
}  // namespace records_test
