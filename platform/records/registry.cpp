/*
 * Keeps the open record files in one process-wide list and runs the host's calls on them. Opening
 * writes a mark and a fresh serial into the caller's block; a later call reads that stamp back,
 * finds the entry with the serial and checks that the block is at the address it was opened at.
 * Only then are the key number and data length checked and the work passed to the RecordFile.
 * Closing removes the entry and zeroes the block, so nothing is found through it afterwards. The
 * list is used without a lock, so calls must not overlap.
 */
#include "platform/records/registry.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/native_path.h"

namespace records {

namespace {

constexpr std::array<char, 8> kMark = {'q', 'f', 'x', 'r', 'e', 'c', 'p', 'b'};

// What the manager writes at the start of a block; the rest of the block stays zero.
struct Stamp {
  std::array<char, 8> mark;
  uint64_t serial;
};
static_assert(sizeof(Stamp) <= kPositionBlockSize);

class Registry {
 public:
  // The pointer leads into entries_: a later open or close can move or destroy the file, so it
  // must not be kept beyond the current call.
  RecordFile* find(PositionBlock block) {
    Entry* entry = entry_of(block);
    return entry != nullptr ? &entry->file : nullptr;
  }

  Status open(PositionBlock block, const std::string& path) {
    close(block);
    // close() leaves a block it does not recognise untouched, so leftover bytes are cleared here.
    // The stamp follows only after a successful open, which is why a failed one leaves the block
    // zeroed.
    std::memset(block.data(), 0, block.size());
    RecordFile::Opened opened = RecordFile::open(path);
    if (opened.status != Status::ok) {
      return opened.status;
    }
    const Stamp stamp{kMark, next_serial_++};
    std::memcpy(block.data(), &stamp, sizeof stamp);
    entries_.push_back({stamp.serial, block.data(), std::move(*opened.file)});
    return Status::ok;
  }

  Status close(PositionBlock block) {
    Entry* entry = entry_of(block);
    if (entry == nullptr) {
      return Status::not_open;
    }
    const Status status = entry->file.close();
    // The pointer difference is the entry's index. Erasing shifts later entries down, so `entry`
    // must not be used after this, and the status is taken before.
    entries_.erase(entries_.begin() + (entry - entries_.data()));
    std::memset(block.data(), 0, block.size());
    return status;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint64_t serial;
    const std::byte* block;
    RecordFile file;
  };

  Entry* entry_of(PositionBlock block) {
    Stamp stamp;
    // Copied out because a span of bytes promises no alignment for the serial.
    std::memcpy(&stamp, block.data(), sizeof stamp);
    if (stamp.mark != kMark) {
      return nullptr;
    }
    for (Entry& entry : entries_) {
      if (entry.serial == stamp.serial) {
        // A serial belongs to one entry, so the search ends here either way: a copied block has
        // the right serial but the wrong address.
        return entry.block == block.data() ? &entry : nullptr;
      }
    }
    return nullptr;
  }

  // Few files are open at once (the module opens four): a scan beats a map.
  std::vector<Entry> entries_;
  uint64_t next_serial_ = 1;
};

// Files still open when the process ends are destroyed with the registry: each keeps its last
// commit.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

bool known_operation(int32_t op) {
  switch (static_cast<Operation>(op)) {
    case Operation::close:
    case Operation::insert:
    case Operation::get_equal:
    case Operation::get_next:
    case Operation::get_first:
    case Operation::get_last:
    case Operation::step_next:
    case Operation::step_first:
      return true;
  }
  return false;
}

Status open_file(PositionBlock block, std::string_view module_path, int32_t mode) {
  if (mode != 0) {
    registry().close(block);
    std::memset(block.data(), 0, block.size());
    return Status::bad_operation;
  }
  return registry().open(block, platform::native_path(module_path));
}

Status call(int32_t op, PositionBlock block, void* data, uint16_t* data_length, void* key,
            int32_t key_number) {
  if (!known_operation(op)) {
    return Status::bad_operation;
  }
  RecordFile* file = registry().find(block);
  if (file == nullptr) {
    return Status::not_open;
  }
  const auto operation = static_cast<Operation>(op);
  if (operation == Operation::close) {
    return registry().close(block);
  }
  const bool stepping = operation == Operation::step_first || operation == Operation::step_next;
  const Layout& layout = file->layout();
  // The sign is tested before the cast, which would turn -1 into a huge number. With two keys, 0
  // and 1 pass and 2 gives bad_key_number.
  if (!stepping && (key_number < 0 || static_cast<std::size_t>(key_number) >= layout.keys.size())) {
    return Status::bad_key_number;
  }
  if (data == nullptr || data_length == nullptr || *data_length != layout.record_length) {
    return Status::bad_data_length;
  }
  const std::span<uint8_t> record(static_cast<uint8_t*>(data), layout.record_length);
  auto* key_bytes = static_cast<uint8_t*>(key);
  // Steps skipped the key number check, so their number must not index the keys.
  const std::size_t key_size =
      stepping ? 0 : key_length(layout.keys[static_cast<std::size_t>(key_number)]);
  Status status = Status::ok;
  switch (operation) {
    case Operation::insert:
      status = file->insert(record);
      break;
    case Operation::get_equal:
      if (key_bytes == nullptr) {
        return Status::no_key_buffer;
      }
      return file->get_equal(key_number, std::span<const uint8_t>(key_bytes, key_size), record);
    case Operation::get_next:
      status = file->get_next(key_number, record);
      break;
    case Operation::get_first:
      status = file->get_first(key_number, record);
      break;
    case Operation::get_last:
      status = file->get_last(key_number, record);
      break;
    case Operation::step_next:
      return file->step_next(record);
    case Operation::step_first:
      return file->step_first(record);
    // Handled above, before the data checks that a close does not need.
    case Operation::close:
      break;
  }
  if (status == Status::ok && key_bytes != nullptr) {
    file->current_key_value(key_number, std::span<uint8_t>(key_bytes, key_size));
  }
  return status;
}

std::size_t open_file_count() {
  return registry().size();
}

}  // namespace records
