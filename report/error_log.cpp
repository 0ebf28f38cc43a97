#include "report/error_log.h"

#include <cstring>

#include "host/hostcore.h"

ErrorRecord error_record;

void field_pad(char* area, std::size_t width) {
  // 1. Skip the leading spaces, never counting past the width.
  std::size_t skipped = 0;
  while (skipped < width && area[skipped] == ' ') {
    ++skipped;
  }
  // 2. Move what follows to the start, up to a NUL or the width.
  std::size_t moved = 0;
  while (skipped + moved < width && area[skipped + moved] != '\0') {
    area[moved] = area[skipped + moved];
    ++moved;
  }
  // 3. Pad with spaces.
  std::memset(area + moved, ' ', width - moved);
}

void errlog_post(const char* identity, uint32_t code, const char* text) {
  // 1. The identity: spaces without one, else its first 8 characters in their stored form.
  if (identity == nullptr) {
    std::memset(error_record.identity, ' ', sizeof error_record.identity);
  } else {
    std::memset(error_record.identity, 0, sizeof error_record.identity);
    std::memcpy(error_record.identity, identity, strnlen(identity, sizeof error_record.identity));
    field_pad(error_record.identity, sizeof error_record.identity);
  }
  // 2. The error code.
  error_record.code = code;
  // 3. The tag: four spaces.
  std::memset(error_record.tag, ' ', sizeof error_record.tag);
  // 4. The text: spaces without one, else its last 128 characters in their stored form. The
  // tail is cut first; field_pad then removes leading spaces of the tail.
  if (text == nullptr) {
    std::memset(error_record.text, ' ', sizeof error_record.text);
  } else {
    const std::size_t length = std::strlen(text);
    const std::size_t taken = length > sizeof error_record.text ? sizeof error_record.text : length;
    std::memset(error_record.text, 0, sizeof error_record.text);
    std::memcpy(error_record.text, text + (length - taken), taken);
    field_pad(error_record.text, sizeof error_record.text);
  }
  // 5. The kind, always 5.
  error_record.kind = 5;
  // 6. Send it.
  errlog_send();
}

void errlog_post_file_error(int error_number, const char* text) {
  errlog_post(hc_identity(), error_code_errno(error_number), text);
}

void errlog_send() {
  // 1. A fresh request, every byte zero.
  PostRequest request;
  std::memset(&request, 0, sizeof request);
  // 2. The poster's identity: the host's identity area is 8 bytes; they travel unchanged.
  const char* identity = hc_identity();
  if (identity != nullptr) {
    std::memcpy(request.identity, identity, sizeof request.identity);
  }
  // 3. The record, its length and the request's fixed fields.
  request.record = &error_record;
  request.record_length = sizeof(ErrorRecord);
  request.zero_12 = 0;
  request.marker = 0xFFFF;
  // 4. Hand it to the host; what hc_post gives is not looked at.
  hc_post(&request);
}
