// hostcore's record manager entry points, on the engine of platform/records.
#include <cstddef>

#include "host/hostcore.h"
#include "platform/records/registry.h"

namespace {

records::PositionBlock block_of(void* pos_block) {
  return records::PositionBlock(static_cast<std::byte*>(pos_block), records::kPositionBlockSize);
}

}  // namespace

extern "C" {

int32_t HOST_CALL hc_record_open(uint32_t* /*key_table: unused, see registry.h*/, const char* path,
                                 int32_t mode, void* pos_block) {
  if (pos_block == nullptr) {
    return records::status_number(records::Status::not_open);  // no block can hold the file
  }
  return records::status_number(
      records::open_file(block_of(pos_block), path != nullptr ? path : "", mode));
}

int32_t HOST_CALL hc_record_call(int32_t op, void* pos_block, void* data, uint16_t* data_length,
                                 void* key, int32_t key_number, uint32_t /*key_slot: unused*/) {
  if (pos_block == nullptr) {
    return records::status_number(records::known_operation(op) ? records::Status::not_open
                                                               : records::Status::bad_operation);
  }
  return records::status_number(
      records::call(op, block_of(pos_block), data, data_length, key, key_number));
}

}  // extern "C"
