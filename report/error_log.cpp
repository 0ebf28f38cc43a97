#include "report/error_log.h"

#include <cstring>

#include "host/hostcore.h"

ErrorRecord error_record;

void field_pad(char* area, std::size_t width) {
  // The width bounds every step: the area may hold no NUL at all.
  std::size_t skipped = 0;
  while (skipped < width && area[skipped] == ' ') {
    ++skipped;
  }
  std::size_t moved = 0;
  while (skipped + moved < width && area[skipped + moved] != '\0') {
    area[moved] = area[skipped + moved];
    ++moved;
  }
  std::memset(area + moved, ' ', width - moved);
}

// In field order: the identity, the code, the tag, the text and the kind; then the record is
// sent.
void errlog_post(const char* identity, uint32_t code, const char* text) {
  // The identity is read no further than its 8 characters: the host's area has no NUL.
  if (identity == nullptr) {
    std::memset(error_record.identity, ' ', sizeof error_record.identity);
  } else {
    std::memset(error_record.identity, 0, sizeof error_record.identity);
    std::memcpy(error_record.identity, identity, strnlen(identity, sizeof error_record.identity));
    field_pad(error_record.identity, sizeof error_record.identity);
  }
  error_record.code = code;
  std::memset(error_record.tag, ' ', sizeof error_record.tag);
  // A long text keeps its end, where a path names its file. The tail is cut first; field_pad
  // then removes the tail's leading spaces.
  if (text == nullptr) {
    std::memset(error_record.text, ' ', sizeof error_record.text);
  } else {
    const std::size_t length = std::strlen(text);
    const std::size_t taken = length > sizeof error_record.text ? sizeof error_record.text : length;
    std::memset(error_record.text, 0, sizeof error_record.text);
    std::memcpy(error_record.text, text + (length - taken), taken);
    field_pad(error_record.text, sizeof error_record.text);
  }
  error_record.kind = kErrorRecordKind;
  errlog_send();
}

void errlog_post_file_error(int error_number, const char* text) {
  errlog_post(hc_identity(), error_code_errno(error_number), text);
}

void errlog_send() {
  // Every byte the host does not read is zero, the padding too.
  PostRequest request;
  std::memset(&request, 0, sizeof request);
  // The host's identity area is 8 bytes; they travel unchanged.
  const char* identity = hc_identity();
  if (identity != nullptr) {
    std::memcpy(request.identity, identity, sizeof request.identity);
  }
  request.record = &error_record;
  request.record_length = sizeof(ErrorRecord);
  request.zero_12 = 0;
  request.marker = kPostMarker;
  // What hc_post gives is not looked at: a post that fails has nowhere else to go.
  hc_post(&request);
}
