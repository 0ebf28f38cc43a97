/*
 * Builds record files with known content for the tests, reads them back whole, and reaches the
 * same manager through hostcore's C calls. Layouts come from key specs, make_record fills the
 * buffers, and write_record_file inserts them in vector order, which a test can then compare with
 * stored_records. File_bytes, write_bytes and run_sql go past the manager to the raw file, so they
 * belong after a close. Child bodies sit in one process-wide map, filled by registrations and
 * searched by run_child_body.
 */
#include "tests/platform/records/support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "host/hostcore.h"

namespace records_test {

std::string module_path(std::string_view native) {
  std::string path(native);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

records::Layout layout_of(uint16_t record_length, std::initializer_list<std::string_view> specs) {
  records::Layout layout{record_length, {}};
  for (std::string_view spec : specs) {
    std::string problem;
    const std::optional<records::Key> key = records::parse_key_spec(spec, problem);
    if (!key) {
      ADD_FAILURE() << "bad key spec " << spec << ": " << problem;
      return {};
    }
    // A key's number is its spec's place in the list, so reordering specs renumbers the keys that
    // tests pass by number.
    layout.keys.push_back(*key);
  }
  return layout;
}

records::Layout header_layout() {
  return layout_of(112, {"0:4:uint", "12:20:string:dup"});
}

records::Layout detail_layout() {
  return layout_of(498, {"0:4:uint:dup", "8:4:uint+0:4:uint", "16:30:string:dup"});
}

// The length must be at least 12, since the serial is copied to bytes 8..11 whatever the size.
Bytes make_record(uint16_t length, uint32_t leading, uint8_t tag, uint32_t serial) {
  Bytes record(length);
  for (std::size_t i = 0; i < record.size(); ++i) {
    // The sum is cut to its low eight bits. With leading 1, tag 2 and serial 3, byte 5 is 35 + 13
    // + 6 + 3 = 57. The fixed fields are written after this loop because it fills their bytes too.
    record[i] = static_cast<uint8_t>(i * 7 + leading * 13 + tag * 3 + serial);
  }
  std::memcpy(record.data(), &leading, 4);
  record[4] = tag;
  std::memcpy(record.data() + 8, &serial, 4);
  return record;
}

uint32_t leading_of(const Bytes& record) {
  uint32_t leading = 0;
  std::memcpy(&leading, record.data(), 4);
  return leading;
}

void write_record_file(const std::string& path, const records::Layout& layout,
                       const std::vector<Bytes>& records) {
  // A failed ASSERT returns from this helper alone; the calling test runs on unless it checks for
  // the failure itself.
  ASSERT_EQ(records::create_record_file(path, layout), records::Status::ok) << path;
  records::RecordFile::Opened opened = records::RecordFile::open(path);
  ASSERT_EQ(opened.status, records::Status::ok) << path;
  for (const Bytes& record : records) {
    ASSERT_EQ(opened.file->insert(record), records::Status::ok);
  }
  ASSERT_EQ(opened.file->close(), records::Status::ok);
}

namespace {

// Every record of the file `opened` (from `path`), read with `first` and then `next` up to the
// end of the file.
std::vector<Bytes> read_to_end(
    records::RecordFile::Opened& opened, const std::string& path,
    const std::function<records::Status(records::RecordFile&, Bytes&)>& first,
    const std::function<records::Status(records::RecordFile&, Bytes&)>& next) {
  std::vector<Bytes> found;
  EXPECT_EQ(opened.status, records::Status::ok) << path;
  if (!opened.file) {
    return found;
  }
  Bytes record(opened.file->layout().record_length);
  records::Status status = first(*opened.file, record);
  while (status == records::Status::ok) {
    found.push_back(record);
    status = next(*opened.file, record);
  }
  // Any other status means the walk stopped early, so a short result can't pass for a complete
  // one.
  EXPECT_EQ(status, records::Status::end_of_file);
  return found;
}

}  // namespace

std::vector<Bytes> stored_records(const std::string& path) {
  records::RecordFile::Opened opened = records::RecordFile::open(path);
  std::vector<Bytes> found = read_to_end(
      opened, path,
      [](records::RecordFile& file, Bytes& record) { return file.step_first(record); },
      [](records::RecordFile& file, Bytes& record) { return file.step_next(record); });
  // The file was lent to read_to_end by reference, so it is still open here and the status of its
  // close can be checked.
  if (opened.file) {
    EXPECT_EQ(opened.file->close(), records::Status::ok);
  }
  return found;
}

std::vector<Bytes> records_in_key_order(const std::string& path, int key) {
  records::RecordFile::Opened opened = records::RecordFile::open_for_reading(path);
  return read_to_end(
      opened, path,
      [key](records::RecordFile& file, Bytes& record) { return file.get_first(key, record); },
      [key](records::RecordFile& file, Bytes& record) { return file.get_next(key, record); });
}

std::string file_bytes(const std::string& path) {
  if (!std::filesystem::is_regular_file(path)) {
    return "";
  }
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

void run_sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK) << path;
  char* error = nullptr;
  const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // An EXPECT, not an ASSERT, so that the message is freed and the database closed after a failure
  // as well. Statements that ran before the failing one keep their effect unless the SQL opened a
  // transaction.
  EXPECT_EQ(result, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

int32_t Block::open(const std::string& native_path) {
  return hc_record_open(key_table.data(), module_path(native_path).c_str(), 0, bytes.data());
}

int32_t Block::close() {
  uint16_t length = 0;
  return hc_record_call(record_close, bytes.data(), nullptr, &length, nullptr, 0, 0);
}

int32_t Block::call(int32_t op, Bytes& data, void* key, int32_t key_number) {
  // The length is 16 bits wide: 65535 bytes fit, while 65536 would be passed as 0.
  uint16_t length = static_cast<uint16_t>(data.size());
  // Key numbers outside 0..2 have no entry in the table, so they go through unchanged with slot 0
  // instead of reading past the array.
  const uint32_t slot =
      key_number >= 0 && key_number < 3 ? key_table[static_cast<std::size_t>(key_number)] : 0;
  return hc_record_call(op, bytes.data(), data.data(), &length, key, key_number, slot);
}

bool Block::zeroed() const {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

namespace {

std::map<std::string, ChildBody>& child_bodies() {
  // Built on first use, because registrations at namespace scope in other source files may run
  // before this file's own globals are set up.
  static std::map<std::string, ChildBody> bodies;
  return bodies;
}

}  // namespace

ChildRegistration::ChildRegistration(const char* name, ChildBody body) {
  // A second registration under the same name replaces the first.
  child_bodies()[name] = body;
}

int run_child_body(const std::string& name, const std::vector<std::string>& arguments) {
  const auto found = child_bodies().find(name);
  if (found == child_bodies().end()) {
    return 98;
  }
  found->second(arguments);
  // Reached only when the body returns instead of ending the process.
  return 99;
}

}  // namespace records_test
