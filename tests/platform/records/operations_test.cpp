// The operations of hc_record_call on open files: orders, positions, key buffers and statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "host/hostcore.h"
#include "platform/records/record_file.h"
#include "platform/records/registry.h"
#include "tests/platform/records/support.h"

namespace records_test {
namespace {

// A detail file open in a block, with helpers that read the tags of a walk.
class DetailFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir / "QREP.DBF";
    write_record_file(path, detail_layout(), {});
    ASSERT_EQ(block.open(path), 0);
  }
  void TearDown() override { EXPECT_EQ(block.close(), 0); }

  // Inserts records with these leading values; tags (and serials) count from 0.
  void insert_leading(std::initializer_list<uint32_t> values) {
    for (uint32_t leading : values) {
      Bytes record = make_record(498, leading, next_tag, next_tag);
      ASSERT_EQ(block.call(record_insert, record), 0) << "leading " << leading;
      ++next_tag;
    }
  }

  // Tags of the records read by `first`, then `next` until a non-zero status, which must be
  // end of file.
  std::vector<int> walk(int32_t first, int32_t next, int key_number = 0) {
    std::vector<int> tags;
    Bytes record(498);
    int32_t status = block.call(first, record, nullptr, key_number);
    while (status == 0) {
      tags.push_back(record[4]);
      status = block.call(next, record, nullptr, key_number);
    }
    EXPECT_EQ(status, 9);
    return tags;
  }

  // get equal on key 0 with `leading`; gives the status and the tag read.
  std::pair<int32_t, int> get_equal(uint32_t leading) {
    Bytes record(498);
    std::array<uint8_t, 112> header{};  // the module hands its header record as key buffer
    std::memcpy(header.data(), &leading, 4);
    const int32_t status = block.call(record_get_equal, record, header.data(), 0);
    return {status, record[4]};
  }

  int32_t next_tag_read(int32_t op, int& tag) {
    Bytes record(498);
    const int32_t status = block.call(op, record, nullptr, 0);
    tag = record[4];
    return status;
  }

  TempDir dir;
  std::string path;
  Block block;
  uint8_t next_tag = 0;
};

TEST_F(DetailFileTest, StepsFollowStoredOrderAndStayPastTheEnd) {
  insert_leading({30, 10, 20, 10});
  EXPECT_EQ(walk(record_step_first, record_step_next), (std::vector<int>{0, 1, 2, 3}));
  Bytes record(498, 0xAB);
  EXPECT_EQ(block.call(record_step_next, record), 9);  // again past the end
  EXPECT_EQ(record, Bytes(498, 0xAB));                 // a read that fails leaves the buffer
}

TEST_F(DetailFileTest, KeyOrderKeepsStoredOrderAmongDuplicates) {
  insert_leading({5, 3, 5, 1, 3, 5});
  EXPECT_EQ(walk(record_get_first, record_get_next), (std::vector<int>{3, 1, 4, 0, 2, 5}));

  int tag = -1;
  EXPECT_EQ(get_equal(5), std::make_pair(0, 0));  // the first of the duplicates
  EXPECT_EQ(next_tag_read(record_get_next, tag), 0);
  EXPECT_EQ(tag, 2);
  EXPECT_EQ(next_tag_read(record_get_next, tag), 0);
  EXPECT_EQ(tag, 5);
  EXPECT_EQ(next_tag_read(record_get_next, tag), 9);

  // The module finds a header's details by get equal and stops at the first record of
  // another header: get next reads across into the next value.
  EXPECT_EQ(get_equal(3), std::make_pair(0, 1));
  EXPECT_EQ(next_tag_read(record_get_next, tag), 0);
  EXPECT_EQ(tag, 4);
  EXPECT_EQ(next_tag_read(record_get_next, tag), 0);
  EXPECT_EQ(tag, 0);

  EXPECT_EQ(next_tag_read(record_get_last, tag), 0);
  EXPECT_EQ(tag, 5);  // the last of the largest value
  EXPECT_EQ(next_tag_read(record_get_next, tag), 9);
}

TEST_F(DetailFileTest, MissedGetEqualKeepsThePosition) {
  insert_leading({1, 3, 3, 7});
  EXPECT_EQ(get_equal(3), std::make_pair(0, 1));
  Bytes record(498, 0xAB);
  std::array<uint8_t, 112> header{};
  header[0] = 4;
  EXPECT_EQ(block.call(record_get_equal, record, header.data()), 4);
  EXPECT_EQ(record, Bytes(498, 0xAB));
  header[0] = 8;  // past every value
  EXPECT_EQ(block.call(record_get_equal, record, header.data()), 4);
  int tag = -1;
  EXPECT_EQ(next_tag_read(record_get_next, tag), 0);
  EXPECT_EQ(tag, 2);
}

TEST_F(DetailFileTest, GetNextFollowsTheKeyAskedForFromAnyPosition) {
  insert_leading({5, 3, 5, 1});
  // Key 2 is the string at 16: make_record fills it from leading, tag and serial; its order
  // is whatever the bytes give, so compute it here.
  std::vector<std::pair<Bytes, int>> by_key2;
  for (int tag = 0; tag < 4; ++tag) {
    const uint32_t leading[] = {5, 3, 5, 1};
    const Bytes record =
        make_record(498, leading[tag], static_cast<uint8_t>(tag), static_cast<uint32_t>(tag));
    by_key2.emplace_back(Bytes(record.begin() + 16, record.begin() + 46), tag);
  }
  std::stable_sort(by_key2.begin(), by_key2.end(), [](const auto& a, const auto& b) {
    // Not operator<: GCC 12 at -O3 warns falsely (-Wstringop-overread) on
    // its three-way comparison of byte vectors.
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(),
                                        b.first.end());
  });
  std::vector<int> expected;
  for (const auto& entry : by_key2) {
    expected.push_back(entry.second);
  }
  EXPECT_EQ(walk(record_get_first, record_get_next, 2), expected);

  // A step sets the position that get next goes on from, in the order of its key.
  int tag = -1;
  EXPECT_EQ(next_tag_read(record_step_first, tag), 0);  // tag 0, leading 5
  EXPECT_EQ(next_tag_read(record_get_next, tag), 0);
  EXPECT_EQ(tag, 2);  // the other 5, stored later
  // ... and a get sets the position that step next goes on from.
  EXPECT_EQ(get_equal(3), std::make_pair(0, 1));
  EXPECT_EQ(next_tag_read(record_step_next, tag), 0);
  EXPECT_EQ(tag, 2);
}

TEST_F(DetailFileTest, InsertedRecordBecomesTheCurrentOne) {
  insert_leading({4, 2, 6});
  int tag = -1;
  EXPECT_EQ(next_tag_read(record_step_first, tag), 0);
  insert_leading({3});  // tag 3, stored last, between 2 and 4 in key order
  EXPECT_EQ(next_tag_read(record_step_next, tag), 9);
  EXPECT_EQ(next_tag_read(record_get_next, tag), 0);
  EXPECT_EQ(tag, 0);  // leading 4, the next after 3
  EXPECT_EQ(walk(record_step_first, record_step_next), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(walk(record_get_first, record_get_next), (std::vector<int>{1, 3, 0, 2}));
}

TEST_F(DetailFileTest, StoredOrderGoesOnAfterReopen) {
  insert_leading({9, 1});
  ASSERT_EQ(block.close(), 0);
  ASSERT_EQ(block.open(path), 0);
  insert_leading({5, 1});
  EXPECT_EQ(walk(record_step_first, record_step_next), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(walk(record_get_first, record_get_next), (std::vector<int>{1, 3, 2, 0}));
}

TEST_F(DetailFileTest, ReadsBeforeAnyPositionGiveNoPosition) {
  insert_leading({1});
  ASSERT_EQ(block.close(), 0);
  ASSERT_EQ(block.open(path), 0);
  Bytes record(498, 0xAB);
  EXPECT_EQ(block.call(record_step_next, record), 8);
  EXPECT_EQ(block.call(record_get_next, record), 8);
  EXPECT_EQ(record, Bytes(498, 0xAB));
}

TEST_F(DetailFileTest, EmptyFileReadsGiveEndOfFileAndGetEqualNotFound) {
  Bytes record(498);
  EXPECT_EQ(block.call(record_step_first, record), 9);
  EXPECT_EQ(block.call(record_get_first, record, nullptr, 1), 9);
  EXPECT_EQ(block.call(record_get_last, record, nullptr, 2), 9);
  EXPECT_EQ(get_equal(0).first, 4);
}

TEST_F(DetailFileTest, KeyBufferReceivesTheKeyValueAndNothingMore) {
  insert_leading({0x01020304});
  std::array<uint8_t, 260> key{};
  key.fill(0xEE);
  Bytes record(498);
  // Key 1 is 4 bytes at 8 (the serial, 0) followed by the leading value, as in the record.
  ASSERT_EQ(block.call(record_get_first, record, key.data(), 1), 0);
  EXPECT_EQ(Bytes(key.begin(), key.begin() + 9), (Bytes{0, 0, 0, 0, 4, 3, 2, 1, 0xEE}));
  EXPECT_TRUE(std::all_of(key.begin() + 8, key.end(), [](uint8_t b) { return b == 0xEE; }));

  key.fill(0xEE);
  Bytes inserted = make_record(498, 0x0A0B0C0D, 1, 1);
  ASSERT_EQ(block.call(record_insert, inserted, key.data(), 0), 0);
  EXPECT_EQ(Bytes(key.begin(), key.begin() + 5), (Bytes{0x0D, 0x0C, 0x0B, 0x0A, 0xEE}));

  key.fill(0xEE);
  ASSERT_EQ(block.call(record_step_first, record, key.data(), 0), 0);
  EXPECT_EQ(key[0], 0xEE);  // steps follow no key and leave the buffer

  std::array<uint8_t, 112> header{};
  header.fill(0x77);
  std::memcpy(header.data(), inserted.data(), 4);
  const auto header_before = header;
  ASSERT_EQ(block.call(record_get_equal, record, header.data(), 0), 0);
  EXPECT_EQ(record, inserted);
  EXPECT_EQ(header, header_before);  // get equal reads its key buffer only
}

TEST_F(DetailFileTest, WrongDataLengthKeyNumberOrOperationChangesNothing) {
  insert_leading({1, 2});
  struct Case {
    int32_t op;
    int length;  // data length handed over
    int32_t key_number;
    int32_t status;
  };
  const Case cases[] = {
      {record_insert, 497, 0, 22},
      {record_insert, 499, 0, 22},
      {record_get_equal, 112, 0, 22},
      {record_get_next, 0, 0, 22},
      {record_get_first, 497, 0, 22},
      {record_get_last, 499, 0, 22},
      {record_step_next, 497, 0, 22},
      {record_step_first, 499, 0, 22},
      {record_insert, 498, 3, 6},
      {record_get_equal, 498, 3, 6},
      {record_get_next, 498, -1, 6},
      {record_get_first, 498, 3, 6},
      {record_get_last, 498, 1000, 6},
      {0, 498, 0, 1},
      {3, 498, 0, 1},
      {4, 498, 0, 1},
      {7, 498, 0, 1},
      {99, 498, 0, 1},
      {-1, 498, 0, 1},
  };
  for (const Case& c : cases) {
    Bytes data = make_record(498, 1, 200, 200);
    const Bytes before = data;
    std::array<uint8_t, 260> key{};
    key[0] = 1;
    const auto key_before = key;
    uint16_t length = static_cast<uint16_t>(c.length);
    EXPECT_EQ(
        hc_record_call(c.op, block.bytes.data(), data.data(), &length, key.data(), c.key_number, 0),
        c.status)
        << "op " << c.op << " length " << c.length << " key " << c.key_number;
    EXPECT_EQ(data, before) << "op " << c.op;
    EXPECT_EQ(key, key_before) << "op " << c.op;
  }
  // Steps do not look at the key number.
  Bytes record(498);
  EXPECT_EQ(block.call(record_step_first, record, nullptr, 7), 0);
  // No data buffer, no length, no key value.
  uint16_t length = 498;
  EXPECT_EQ(hc_record_call(record_insert, block.bytes.data(), nullptr, &length, nullptr, 0, 0), 22);
  EXPECT_EQ(
      hc_record_call(record_step_first, block.bytes.data(), record.data(), nullptr, nullptr, 0, 0),
      22);
  EXPECT_EQ(
      hc_record_call(record_get_equal, block.bytes.data(), record.data(), &length, nullptr, 0, 0),
      21);
  EXPECT_EQ(walk(record_step_first, record_step_next), (std::vector<int>{0, 1}));
}

TEST(HeaderFileTest, DuplicateOfAUniqueKeyGivesFiveAndChangesNothing) {
  TempDir dir;
  const std::string path = dir / "QHEAD.DBF";
  write_record_file(path, header_layout(), {});
  Block block;
  ASSERT_EQ(block.open(path), 0);
  Bytes first = make_record(112, 1);
  Bytes second = make_record(112, 2);
  ASSERT_EQ(block.call(record_insert, first), 0);
  ASSERT_EQ(block.call(record_insert, second), 0);
  Bytes again = make_record(112, 1, 9);  // same key 0, another key 1
  std::array<uint8_t, 260> key{};
  key.fill(0xEE);
  EXPECT_EQ(block.call(record_insert, again, key.data(), 0), 5);
  EXPECT_EQ(key[0], 0xEE);
  EXPECT_EQ(again, make_record(112, 1, 9));

  // The position is still on the record inserted last.
  Bytes record(112);
  EXPECT_EQ(block.call(record_step_next, record), 9);
  // Neither key knows the refused record.
  for (int key_number : {0, 1}) {
    std::vector<uint32_t> leading;
    int32_t status = block.call(record_get_first, record, nullptr, key_number);
    while (status == 0) {
      leading.push_back(leading_of(record));
      status = block.call(record_get_next, record, nullptr, key_number);
    }
    EXPECT_EQ(status, 9);
    EXPECT_EQ(leading.size(), 2u) << "key " << key_number;
  }
  ASSERT_EQ(block.close(), 0);
  EXPECT_EQ(stored_records(path), (std::vector<Bytes>{first, second}));
}

// Key orders of each segment type, through get first and get next.
struct OrderCase {
  const char* name;
  const char* spec;                      // on 12-byte records
  std::vector<std::vector<uint8_t>> at;  // bytes written at offset 0 of each record
  std::vector<int> order;                // indexes of `at` in key order
};
void PrintTo(const OrderCase& c, std::ostream* out) {
  *out << c.spec;
}

class KeyOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(KeyOrderTest, GetFirstAndGetNextFollowTheTypesOrder) {
  TempDir dir;
  const std::string path = dir / "KEYS.DBF";
  write_record_file(path, layout_of(12, {GetParam().spec, "11:1:uint"}), {});
  Block block;
  ASSERT_EQ(block.open(path), 0);
  const auto& values = GetParam().at;
  for (std::size_t i = 0; i < values.size(); ++i) {
    Bytes record(12, 0);
    std::copy(values[i].begin(), values[i].end(), record.begin());
    record[11] = static_cast<uint8_t>(i);
    ASSERT_EQ(block.call(record_insert, record), 0) << i;
  }
  std::vector<int> order;
  Bytes record(12);
  int32_t status = block.call(record_get_first, record);
  while (status == 0) {
    order.push_back(record[11]);
    status = block.call(record_get_next, record);
  }
  EXPECT_EQ(status, 9);
  EXPECT_EQ(order, GetParam().order);

  // get equal finds each value given in the record's own form, and get last the largest.
  const records::Key key = layout_of(12, {GetParam().spec}).keys.at(0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    Bytes inserted(12, 0);
    std::copy(values[i].begin(), values[i].end(), inserted.begin());
    Bytes value(records::key_length(key));
    records::key_value(key, inserted, value);
    ASSERT_EQ(block.call(record_get_equal, record, value.data()), 0) << i;
    EXPECT_EQ(record[11], i) << i;
  }
  ASSERT_EQ(block.call(record_get_last, record), 0);
  EXPECT_EQ(record[11], GetParam().order.back());
  EXPECT_EQ(block.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, KeyOrderTest,
    ::testing::Values(
        OrderCase{"Uint32",
                  "0:4:uint",
                  {{0, 0, 0, 0x80},
                   {1, 0, 0, 0},
                   {0xFF, 0xFF, 0xFF, 0xFF},
                   {0xFF, 0xFF, 0xFF, 0x7F},
                   {0, 0, 0, 0},
                   {0, 1, 0, 0}},
                  {4, 1, 5, 3, 0, 2}},
        OrderCase{"Int32",
                  "0:4:int",
                  {{0xFF, 0xFF, 0xFF, 0xFF},   // -1
                   {5, 0, 0, 0},               // 5
                   {0, 0, 0, 0x80},            // INT32_MIN
                   {0, 0, 0, 0},               // 0
                   {0xFF, 0xFF, 0xFF, 0x7F},   // INT32_MAX
                   {0x38, 0xFF, 0xFF, 0xFF}},  // -200
                  {2, 5, 0, 3, 1, 4}},
        OrderCase{"Int16",
                  "0:2:int",
                  {{0x00, 0x01}, {0xFF, 0xFF}, {0x00, 0x80}, {0x01, 0x00}},  // 256 -1 min 1
                  {2, 1, 3, 0}},
        OrderCase{"Int8", "0:1:int", {{0x7F}, {0x80}, {0x00}, {0xFE}}, {1, 3, 2, 0}},
        OrderCase{"Uint64",
                  "0:8:uint",
                  {{0, 0, 0, 0, 0, 0, 0, 1}, {0xFF, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0}},
                  {1, 2, 0}},
        OrderCase{"StringBytesUnsigned",
                  "0:3:string",
                  {{'b', 0xFF, 0}, {'a', 0, 1}, {'b', 0, 0}, {0xFF, 0, 0}, {'a', 0, 0}},
                  {4, 1, 2, 0, 3}},
        // A string segment at 4 first, then a uint at 0.
        OrderCase{"TwoSegments",
                  "4:2:string+0:2:uint",
                  {{2, 0, 0, 0, 'b', 'a'},
                   {1, 0, 0, 0, 'b', 'a'},
                   {0, 1, 0, 0, 'a', 'z'},
                   {3, 0, 0, 0, 'a', 'z'}},
                  {3, 2, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The module's rebuild walk, on real files: every header record in stored order, and under
// each the detail records of its leading value in key order, carried into fresh files through
// shared buffers; detail records without a header stay behind.
TEST(RebuildWalkTest, CarriesHeadersAndTheirDetailsIntoFreshFiles) {
  TempDir dir;
  const std::vector<Bytes> headers = {make_record(112, 30), make_record(112, 10),
                                      make_record(112, 20)};
  std::vector<Bytes> details;
  uint32_t serial = 0;
  for (uint32_t leading : {10u, 30u, 99u, 10u, 20u, 30u, 10u}) {
    details.push_back(make_record(498, leading, static_cast<uint8_t>(serial), serial));
    ++serial;
  }
  write_record_file(dir / "QHEAD.DBF", header_layout(), headers);
  write_record_file(dir / "QREP.DBF", detail_layout(), details);
  write_record_file(dir / "EMPTY_QHEAD.DBF", header_layout(), {});
  write_record_file(dir / "EMPTY_QREP.DBF", detail_layout(), {});
  std::filesystem::create_directory(dir / "TEMP");
  std::filesystem::copy_file(dir / "EMPTY_QHEAD.DBF", dir / "TEMP/QHEAD.DBF");
  std::filesystem::copy_file(dir / "EMPTY_QREP.DBF", dir / "TEMP/QREP.DBF");

  Block qhead_old, qhead_new, qrep_old, qrep_new;
  uint32_t header_keys[2] = {};
  uint32_t detail_keys[3] = {0, 0, 0x1234};
  uint8_t path_buffer[260] = {};
  uint8_t header_record[112] = {};
  uint8_t detail_record[498] = {};
  const auto open = [](Block& block, uint32_t* keys, const std::string& path) {
    return hc_record_open(keys, module_path(path).c_str(), 0, block.bytes.data());
  };
  ASSERT_EQ(open(qhead_old, header_keys, dir / "QHEAD.DBF"), 0);
  ASSERT_EQ(open(qhead_new, header_keys, dir / "TEMP/QHEAD.DBF"), 0);
  ASSERT_EQ(open(qrep_old, detail_keys, dir / "QREP.DBF"), 0);
  ASSERT_EQ(open(qrep_new, detail_keys, dir / "TEMP/QREP.DBF"), 0);
  const auto call = [](Block& block, int32_t op, uint8_t* record, uint16_t length, void* key,
                       uint32_t* keys) {
    return hc_record_call(op, block.bytes.data(), record, &length, key, 0, keys[0]);
  };
  int32_t status = call(qhead_old, record_step_first, header_record, 112, path_buffer, header_keys);
  while (status == 0) {
    ASSERT_EQ(call(qhead_new, record_insert, header_record, 112, path_buffer, header_keys), 0);
    status = call(qrep_old, record_get_equal, detail_record, 498, header_record, detail_keys);
    while (status == 0 && std::memcmp(detail_record, header_record, 4) == 0) {
      ASSERT_EQ(call(qrep_new, record_insert, detail_record, 498, path_buffer, detail_keys), 0);
      status = call(qrep_old, record_get_next, detail_record, 498, path_buffer, detail_keys);
    }
    ASSERT_TRUE(status == 0 || status == 4 || status == 9) << status;
    status = call(qhead_old, record_step_next, header_record, 112, path_buffer, header_keys);
  }
  EXPECT_EQ(status, 9);
  for (Block* block : {&qhead_old, &qhead_new, &qrep_old, &qrep_new}) {
    EXPECT_EQ(block->close(), 0);
  }
  EXPECT_EQ(detail_keys[2], 0x1234u);
  EXPECT_EQ(stored_records(dir / "TEMP/QHEAD.DBF"), headers);
  EXPECT_EQ(
      stored_records(dir / "TEMP/QREP.DBF"),
      (std::vector<Bytes>{details[1], details[5], details[0], details[3], details[6], details[4]}));
}

// The scans of a key's values alone: every value in the key's order (equal ones in stored
// order), in the ordered form the file keeps, beside the reads of records, which neither moves.
TEST(ValueScanTest, GivesEveryValueInKeyOrderBesideTheReadsOfRecords) {
  TempDir dir;
  const std::string path = dir / "QREP.DBF";
  std::vector<Bytes> stored;
  uint32_t serial = 0;
  for (const uint32_t leading : {0x0300u, 0x0101u, 0x0300u, 0x02FFu}) {
    stored.push_back(make_record(498, leading, static_cast<uint8_t>(serial), serial));
    ++serial;
  }
  write_record_file(path, detail_layout(), stored);
  records::RecordFile::Opened opened = records::RecordFile::open(path);
  ASSERT_EQ(opened.status, records::Status::ok);
  records::RecordFile& file = *opened.file;
  file.read_once();  // fewer pages kept change no read

  std::array<uint8_t, 4> value{};
  EXPECT_EQ(file.get_next_value(0, value), records::Status::no_position);
  std::array<uint8_t, 3> short_buffer{};
  EXPECT_EQ(file.get_first_value(0, short_buffer), records::Status::no_key_buffer);
  EXPECT_EQ(file.get_first_value(3, value), records::Status::bad_key_number);

  // Key 1 (serial, then leading) beside key 0: a record read between two values moves neither.
  Bytes record(498);
  std::array<uint8_t, 8> serial_value{};
  ASSERT_EQ(file.get_first_value(1, serial_value), records::Status::ok);
  std::vector<std::vector<uint8_t>> values;
  for (records::Status status = file.get_first_value(0, value); status == records::Status::ok;
       status = file.get_next_value(0, value)) {
    values.emplace_back(value.begin(), value.end());
    ASSERT_EQ(file.step_first(record), records::Status::ok);
  }
  const std::vector<std::vector<uint8_t>> rising = {
      {0, 0, 1, 1}, {0, 0, 2, 0xFF}, {0, 0, 3, 0}, {0, 0, 3, 0}};  // big-endian: ordered form
  EXPECT_EQ(values, rising);
  EXPECT_EQ(file.get_next_value(0, value), records::Status::no_position);  // ended
  ASSERT_EQ(file.get_next_value(1, serial_value), records::Status::ok);
  EXPECT_EQ(serial_value, (std::array<uint8_t, 8>{0, 0, 0, 1, 0, 0, 1, 1}));
  // The current record is still the one step first read.
  ASSERT_EQ(file.step_next(record), records::Status::ok);
  EXPECT_EQ(record, stored[1]);

  // An insert ends a scan: it would read the table it changes.
  ASSERT_EQ(file.get_first_value(0, value), records::Status::ok);
  ASSERT_EQ(file.insert(make_record(498, 7, 9, 9)), records::Status::ok);
  EXPECT_EQ(file.get_next_value(0, value), records::Status::no_position);
  EXPECT_EQ(file.close(), records::Status::ok);

  // A damaged value (of another length than the key's) is a damaged file.
  run_sql(path, "UPDATE records SET k0 = x'01' WHERE seq = 2");
  opened = records::RecordFile::open_for_reading(path);
  ASSERT_EQ(opened.status, records::Status::ok);
  records::Status status = opened.file->get_first_value(0, value);
  while (status == records::Status::ok) {
    status = opened.file->get_next_value(0, value);
  }
  EXPECT_EQ(status, records::Status::io_error);
}

}  // namespace
}  // namespace records_test
