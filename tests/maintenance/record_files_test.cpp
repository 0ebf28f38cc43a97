// The four accessors: how each operation becomes one call of the record manager.
#include "maintenance/record_files.h"

#include "tests/maintenance/maintenance_fixture.h"

using ::testing::ElementsAre;

namespace {

using RecordFilesTest = MaintenanceTest;

// Keeps only the record manager's lines of the host's log, opens and calls alike, in the order
// they were made, so the tests can compare whole sequences without the other host calls.
std::vector<std::string> record_calls(const FakeHost& host) {
  std::vector<std::string> found;
  for (const std::string& line : host.calls) {
    if (line.starts_with("hc_record")) {
      found.push_back(line);
    }
  }
  return found;
}

TEST_F(RecordFilesTest, ACloseIsHandedOverEvenWhenTheFileIsNotOpen) {
  // No open came before this: the 3 is the manager's own answer, and the log shows the call with
  // "closed" in place of a path.
  EXPECT_EQ(qrep_new(record_close, nullptr, 0), 3);
  set_live(headers({1}), {});
  ASSERT_EQ(qhead_old(record_open, nullptr, 0), 0);
  EXPECT_EQ(qhead_old(record_close, nullptr, 0), 0);
  // The second close reaches the manager as well and gets 3, so a caller may close everything at
  // the end whatever it closed earlier.
  EXPECT_EQ(qhead_old(record_close, nullptr, 0), 3);
  EXPECT_THAT(record_calls(*host),
              ElementsAre("hc_record_call(1,closed,null,0,null,0,0)=3",
                          "hc_record_open(" + live_path("QHEAD.DBF") + ",0)=0",
                          "hc_record_call(1," + live_path("QHEAD.DBF") + ",null,0,null,0,0)=0",
                          "hc_record_call(1,closed,null,0,null,0,0)=3"));
}

TEST_F(RecordFilesTest, OpenAndCloseIgnoreTheKeyBufferAndNumber) {
  set_live(headers({1}), {});
  char key[8] = {};
  // The first pair passes a key buffer and number 1, the second null and 0; equal log lines show
  // that neither argument gets through.
  qhead_old(record_open, key, 1);
  qhead_old(record_close, key, 1);
  qhead_old(record_open, nullptr, 0);
  qhead_old(record_close, nullptr, 0);
  const auto calls = record_calls(*host);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], calls[2]);
  EXPECT_EQ(calls[1], calls[3]);
}

TEST_F(RecordFilesTest, AStepFirstThenAnInsertCarriesTheRecordAcross) {
  std::filesystem::create_directories(dir.path() / "MODULES/QFIX/TEMP");
  // The rebuilt file has to exist before it is opened, since opening a missing one gives 12.
  FakeRecords::write_file(native("MODULES/QFIX/TEMP/QHEAD.DBF"), kHeaderLength, {});
  const FakeRecord record = fake_record(kHeaderLength, 0xA1B2C3D4, 9);
  set_live({record}, {});
  ASSERT_EQ(qhead_old(record_open, nullptr, 0), 0);
  ASSERT_EQ(qhead_new(record_open, nullptr, 0), 0);
  ASSERT_EQ(qhead_old(record_step_first, key_buffer(), 0), 0);
  // Nothing is copied between the two calls: the insert writes what the step left in the header
  // buffer both accessors use.
  ASSERT_EQ(qhead_new(record_insert, key_buffer(), 0), 0);
  qhead_new(record_close, nullptr, 0);
  qhead_old(record_close, nullptr, 0);
  EXPECT_THAT(FakeRecords::read_file(native("MODULES/QFIX/TEMP/QHEAD.DBF")), ElementsAre(record));
}

// The length goes with every call afresh, whatever the manager did with it the call before;
// the key table entry of the key number goes with every call that carries a record.
TEST_F(RecordFilesTest, EveryCallCarriesItsLengthAndKeySlot) {
  set_live(headers({1, 2}), details(2, 2));
  host->records.clobber_length = true;
  // Distinct values show which table and slot a call took: header key 1 logs 77, detail key 2 logs
  // 55, and key 0 logs 0.
  record_files.header_keys[1] = 77;
  record_files.detail_keys[2] = 55;
  qhead_old(record_open, nullptr, 0);
  qrep_old(record_open, nullptr, 0);
  const std::string qhead = live_path("QHEAD.DBF"), qrep = live_path("QREP.DBF");
  qhead_old(record_step_first, key_buffer(), 1);
  qhead_old(record_step_next, key_buffer(), 1);
  // After two steps the header buffer holds header 2, the one with details, so this finds its
  // first detail and the get next its second.
  qrep_old(record_get_equal, record_files.header_record, 0);
  qrep_old(record_get_next, key_buffer(), 2);
  qrep_old(record_close, nullptr, 0);
  qhead_old(record_close, nullptr, 0);
  const auto calls = record_calls(*host);
  // Skips the two opens.
  EXPECT_THAT(std::vector<std::string>(calls.begin() + 2, calls.end()),
              ElementsAre("hc_record_call(33," + qhead + ",data,112,path,1,77)=0",
                          "hc_record_call(24," + qhead + ",data,112,path,1,77)=0",
                          "hc_record_call(5," + qrep + ",data,498,header,0,0)=0",
                          "hc_record_call(6," + qrep + ",data,498,path,2,55)=0",
                          "hc_record_call(1," + qrep + ",null,0,null,0,0)=0",
                          "hc_record_call(1," + qhead + ",null,0,null,0,0)=0"));
}

TEST_F(RecordFilesTest, ReadsOfAKindShareOneBuffer) {
  set_live(headers({4}), details(4, 1));
  qhead_old(record_open, nullptr, 0);
  qrep_old(record_open, nullptr, 0);
  qhead_old(record_step_first, key_buffer(), 0);
  qrep_old(record_get_equal, record_files.header_record, 0);
  // The header served as the key of the detail read and must come through it unchanged.
  EXPECT_EQ(FakeRecord(record_files.header_record, record_files.header_record + kHeaderLength),
            fake_record(kHeaderLength, 4));
  EXPECT_EQ(FakeRecord(record_files.detail_record, record_files.detail_record + kDetailLength),
            fake_record(kDetailLength, 4, 0));
  qrep_old(record_close, nullptr, 0);
  qhead_old(record_close, nullptr, 0);
}

// A live path that does not fit is never handed to the manager cut short.
TEST_F(RecordFilesTest, AnOpenWhosePathDoesNotFitOpensNothing) {
  // Pads the prefix to exactly 300 characters; the root must not be longer, as the subtraction is
  // unsigned.
  host->data_prefix = root + std::string(300 - root.size(), 'd');
  EXPECT_NE(qhead_old(record_open, nullptr, 0), 0);
  // The manager is still called, but with an empty path, and its 12 comes back as the open's
  // failure.
  EXPECT_THAT(record_calls(*host), ElementsAre("hc_record_open(,0)=12"));
}

}  // namespace
