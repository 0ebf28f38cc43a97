/*
 * Serves record files through an open, call and close protocol on a caller's position block. An
 * open loads the whole file into memory, sorts an index over its records and stamps the block with
 * the entry's number; later calls find the entry through that block, and a close writes changed
 * records back and wipes it. Planned faults are consulted before an operation touches records or
 * cursors, so a failed call leaves both as they were. Entries stay in the list after a close,
 * which keeps the numbers in other blocks pointing at the same file.
 */
#include "tests/fake/fake_records.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "host/record_codes.h"
#include "maintenance/record_files.h"

namespace {

constexpr char kMagic[8] = {'Q', 'F', 'A', 'K', 'E', 'R', 'M', '1'};
constexpr uint32_t kPosMagic = 0x46414B45;

// Fills the first eight bytes of the caller's position block. It goes in and out by memcpy,
// because a void pointer promises no alignment.
struct PosView {
  uint32_t magic;
  uint32_t index;
};

// A record shorter than four bytes fills only the first bytes of the value and the rest stay zero.
uint32_t leading(const FakeRecord& record) {
  uint32_t value = 0;
  std::memcpy(&value, record.data(), std::min<std::size_t>(4, record.size()));
  return value;
}

std::string native_of(const char* path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

// On failure the status is set and the records are untouched, but the length may already have been
// overwritten.
bool load(const std::string& native, uint16_t* length, std::vector<FakeRecord>* records,
          int32_t* status) {
  std::ifstream in(native, std::ios::binary);
  if (!in) {
    *status = status_file_not_found;
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Ten bytes, the magic and the length, is the smallest valid file: one with no records.
  if (bytes.size() < 10 || std::memcmp(bytes.data(), kMagic, 8) != 0) {
    *status = status_not_record_file;
    return false;
  }
  std::memcpy(length, bytes.data() + 8, 2);
  // Zero is tested first because the remainder would divide by it. For length 498, a file of 1006
  // bytes passes (996 is twice 498) and one of 1007 is refused.
  if (*length == 0 || (bytes.size() - 10) % *length != 0) {
    *status = status_not_record_file;
    return false;
  }
  records->clear();
  for (std::size_t at = 10; at < bytes.size(); at += *length) {
    records->emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + *length));
  }
  return true;
}

void sort_keys(FakeRecords::File& file) {
  file.key_order.resize(file.records.size());
  for (std::size_t i = 0; i < file.records.size(); ++i) {
    file.key_order[i] = i;
  }
  // Stability keeps equal keys in stored order: leading values 2, 1, 2 give the order 1, 0, 2.
  std::stable_sort(file.key_order.begin(), file.key_order.end(), [&](std::size_t a, std::size_t b) {
    return leading(file.records[a]) < leading(file.records[b]);
  });
}

// Gives the record at `index` to the caller: data buffer and key buffer.
int32_t deliver(const FakeRecords::File& file, std::size_t index, void* data, void* key) {
  // Copies a full record, so the caller's length must have been checked before this point.
  std::memcpy(data, file.records[index].data(), file.length);
  if (key != nullptr) {
    const uint32_t value = leading(file.records[index]);
    std::memcpy(key, &value, sizeof value);  // a key value left behind, never to be relied on
  }
  return status_ok;
}

}  // namespace

// The length must be at least 5, since the tag sits at byte 4. The filler depends on the leading
// value and the position: value 1 puts 'g' at byte 5.
FakeRecord fake_record(uint16_t length, uint32_t leading_value, uint8_t tag) {
  FakeRecord record(length, 0);
  std::memcpy(record.data(), &leading_value, sizeof leading_value);
  record[4] = tag;
  for (std::size_t i = 5; i < length; ++i) {
    record[i] = static_cast<uint8_t>('a' + (leading_value + i) % 26);
  }
  return record;
}

void FakeRecords::write_file(const std::string& path, uint16_t length,
                             const std::vector<FakeRecord>& records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    throw std::runtime_error("fake records: cannot write " + path);
  }
  out.write(kMagic, sizeof kMagic);
  out.write(reinterpret_cast<const char*>(&length), sizeof length);
  for (const FakeRecord& record : records) {
    out.write(reinterpret_cast<const char*>(record.data()),
              static_cast<std::streamsize>(record.size()));
  }
}

std::vector<FakeRecord> FakeRecords::read_file(const std::string& path) {
  uint16_t length = 0;
  std::vector<FakeRecord> records;
  int32_t status = 0;
  if (!load(path, &length, &records, &status)) {
    throw std::runtime_error("fake records: cannot read " + path);
  }
  return records;
}

// Advances counters as it looks, so it must run once per operation. The status of fail_nth_call
// wins over the listed faults.
const int32_t* FakeRecords::fault_for(int32_t op, std::string_view path) {
  const int32_t* fired = nullptr;
  // Counting comes before the comparison, so a fail_nth_call of 0 never fires.
  if (++calls_seen == fail_nth_call) {
    fired = &fail_status;
    failed_op = op;
  }
  for (FakeRecordFault& fault : faults) {
    if (fault.op != op || path.find(fault.path_part) == std::string_view::npos) {
      continue;
    }
    fault.seen += 1;  // every fault counts every call it matches
    // With nth 2 and times 3, matching calls 2, 3 and 4 fail.
    if (fired == nullptr && fault.seen >= fault.nth && fault.seen < fault.nth + fault.times) {
      fired = &fault.status;
    }
  }
  return fired;
}

int32_t FakeRecords::open(uint32_t* key_table, const char* path, void* pos_block) {
  const bool detail = std::string_view(path).find(kDetailFile) != std::string_view::npos;
  // Recorded before any fault or load error, so failed opens are listed too. The key table must
  // hold as many entries as are copied here.
  opens.push_back(
      {path, key_table, std::vector<uint32_t>(key_table, key_table + (detail ? 3 : 2))});
  if (const int32_t* status = fault_for(record_open, path)) {
    return *status;
  }
  // Built locally and appended only after a good load, so a failed open adds no entry and leaves
  // the position block alone.
  File file;
  file.path = path;
  file.native = native_of(path);
  int32_t status = status_ok;
  if (!load(file.native, &file.length, &file.records, &status)) {
    return status;
  }
  sort_keys(file);
  file.open = true;
  files.push_back(std::move(file));
  // An index stays valid when the vector grows and moves its elements; a pointer would not.
  const PosView view{kPosMagic, static_cast<uint32_t>(files.size() - 1)};
  std::memcpy(pos_block, &view, sizeof view);
  return status_ok;
}

int32_t FakeRecords::call(int32_t op, void* pos_block, void* data, uint16_t* data_length, void* key,
                          int32_t key_number, uint32_t key_slot) {
  const int32_t status = call_file(op, pos_block, data, data_length, key, key_number, key_slot);
  // Applied after failures as well. A caller that does not set the length again passes 1 next time
  // and gets bad data length for longer records.
  if (clobber_length && data_length != nullptr) {
    *data_length = 1;
  }
  return status;
}

int32_t FakeRecords::call_file(int32_t op, void* pos_block, void* data, uint16_t* data_length,
                               void* key, int32_t, uint32_t) {
  PosView view;
  std::memcpy(&view, pos_block, sizeof view);
  // Calls on a block that is not open return here and are not counted by the faults.
  if (view.magic != kPosMagic || view.index >= files.size() || !files[view.index].open) {
    return status_not_open;
  }
  File& file = files[view.index];
  if (const int32_t* status = fault_for(op, file.path)) {
    return *status;
  }
  // Handled before the length check because a close carries no data. A fault on the close has
  // already returned by now, leaving the file open and its changes unwritten.
  if (op == record_close) {
    if (file.dirty) {
      write_file(file.native, file.length, file.records);
    }
    file.open = false;
    std::memset(pos_block, 0, sizeof view);
    return status_ok;
  }
  if (data_length == nullptr || *data_length != file.length || data == nullptr) {
    return status_bad_data_length;
  }
  switch (op) {
    case record_insert: {
      const auto* bytes = static_cast<const uint8_t*>(data);
      file.records.emplace_back(bytes, bytes + file.length);
      file.dirty = true;
      // The new record must enter the index at once for get equal to find it.
      sort_keys(file);
      return status_ok;
    }
    case record_step_first:
      file.stored_cursor = 0;
      return file.records.empty() ? status_end_of_file : deliver(file, 0, data, key);
    case record_step_next:
      // With three records and the cursor at 2, the walk ends and the cursor stays on the last
      // record. Adding one also covers an empty file.
      if (file.stored_cursor + 1 >= file.records.size()) {
        return status_end_of_file;
      }
      return deliver(file, ++file.stored_cursor, data, key);
    // Scanning in key order lands on the first of equal keys, so get next then walks the
    // duplicates. A miss leaves the key cursor where it was, and the caller's key is not written.
    case record_get_equal: {
      uint32_t wanted = 0;
      std::memcpy(&wanted, key, sizeof wanted);
      for (std::size_t i = 0; i < file.key_order.size(); ++i) {
        if (leading(file.records[file.key_order[i]]) == wanted) {
          file.key_cursor = i;
          return deliver(file, file.key_order[i], data, nullptr);
        }
      }
      return status_key_not_found;
    }
    // Does not stop where the key value changes; the caller has to compare leading values to
    // notice the end of a group.
    case record_get_next:
      if (file.key_cursor + 1 >= file.key_order.size()) {
        return status_end_of_file;
      }
      return deliver(file, file.key_order[++file.key_cursor], data, key);
    default:
      return status_bad_operation;
  }
}

// Makes the same validity check as a call but does not count towards the faults.
std::string FakeRecords::path_of(const void* pos_block) const {
  PosView view;
  std::memcpy(&view, pos_block, sizeof view);
  if (view.magic != kPosMagic || view.index >= files.size() || !files[view.index].open) {
    return "";
  }
  return files[view.index].path;
}

int FakeRecords::open_files() const {
  return static_cast<int>(
      std::count_if(files.begin(), files.end(), [](const File& file) { return file.open; }));
}
