// Record files: the mapping from an accessor call to one call of the record manager.
#include "maintenance/record_files.h"

#include "host/hostcore.h"
#include "module/qfix.h"

RecordFiles record_files;

namespace {

// What tells the four accessors apart.
struct Accessor {
  PosBlock* pos;
  bool rebuilt;  // the work directory's copy, not the live file
  const char* file_name;
  uint32_t* keys;
  uint8_t* record;
  uint16_t length;
};

int32_t record_call(const Accessor& file, int32_t op, void* key, int32_t key_number) {
  switch (op) {
    case record_open: {
      char* path = path_buffer();
      const int fits = file.rebuilt ? path_rebuilt(path, kPathSize, file.file_name)
                                    : path_live(path, kPathSize, file.file_name);
      if (fits == 0) {
        // A path that does not fit is never handed over cut short: the file "is not found".
        return hc_record_open(file.keys, "", 0, file.pos);
      }
      return hc_record_open(file.keys, path, 0, file.pos);
    }
    case record_close: {
      uint16_t length = 0;
      return hc_record_call(record_close, file.pos, nullptr, &length, nullptr, 0, 0);
    }
    default: {
      uint16_t length = file.length;  // set afresh for every call; the manager may change it
      return hc_record_call(op, file.pos, file.record, &length, key, key_number,
                            file.keys[key_number]);
    }
  }
}

// The four files, in the order of their accessors.
const Accessor kQheadOld = {
    &record_files.qhead_old_pos, false,        kHeaderFile, record_files.header_keys,
    record_files.header_record,  kHeaderLength};
const Accessor kQheadNew = {
    &record_files.qhead_new_pos, true,         kHeaderFile, record_files.header_keys,
    record_files.header_record,  kHeaderLength};
const Accessor kQrepOld = {
    &record_files.qrep_old_pos, false,        kDetailFile, record_files.detail_keys,
    record_files.detail_record, kDetailLength};
const Accessor kQrepNew = {
    &record_files.qrep_new_pos, true,         kDetailFile, record_files.detail_keys,
    record_files.detail_record, kDetailLength};

}  // namespace

int32_t qhead_old(int32_t op, void* key, int32_t key_number) {
  return record_call(kQheadOld, op, key, key_number);
}

int32_t qhead_new(int32_t op, void* key, int32_t key_number) {
  return record_call(kQheadNew, op, key, key_number);
}

int32_t qrep_old(int32_t op, void* key, int32_t key_number) {
  return record_call(kQrepOld, op, key, key_number);
}

int32_t qrep_new(int32_t op, void* key, int32_t key_number) {
  return record_call(kQrepNew, op, key, key_number);
}
