/*
 * Turns each status into a fixed phrase for messages, through one switch with a case per
 * enumerator. The phrases are string literals, so the returned view stays valid for the whole run
 * and needs no freeing.
 */
#include "platform/records/status.h"

namespace records {

std::string_view status_text(Status status) {
  // There is no default label, so a compiler that checks switches over enums can point out a
  // status added without a phrase.
  switch (status) {
    case Status::ok:
      return "done";
    case Status::bad_operation:
      return "unknown operation";
    case Status::io_error:
      return "I/O error or damaged file";
    case Status::not_open:
      return "file not open";
    case Status::key_not_found:
      return "key value not found";
    case Status::duplicate_key:
      return "duplicate value of a unique key";
    case Status::bad_key_number:
      return "no such key";
    case Status::no_position:
      return "no current record";
    case Status::end_of_file:
      return "end of file";
    case Status::file_not_found:
      return "file or directory not found";
    case Status::disk_full:
      return "the disk is full";
    case Status::no_key_buffer:
      return "no key value given";
    case Status::bad_data_length:
      return "data length is not the record length";
    case Status::bad_layout:
      return "invalid record length or key";
    case Status::not_record_file:
      return "not a record file";
    case Status::access_denied:
      return "access denied: this process may not read the file";
    case Status::file_exists:
      return "file exists already";
    case Status::replaced:
      return "replaced at its path by another process since it was opened: close it and open it "
             "again";
    case Status::locked:
      return "locked by another process (a maintenance run, or another connection) for over 2 "
             "seconds";
  }
  // Reached only by a number that is no enumerator, for instance one cast to Status from an
  // integer.
  return "unknown status";
}

}  // namespace records
