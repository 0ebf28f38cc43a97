// Error log record: failures the operator does not see on the form (a file copy, a popup) go to
// the host's error log as one fixed 148-byte ErrorRecord, handed to hc_post inside a
// PostRequest. The module owns exactly one record; every post overwrites it.
#pragma once

#include <cstddef>
#include <cstdint>

// The record posted to the host; integers least significant byte first, character fields
// without NUL, space-padded.
struct ErrorRecord {
  uint16_t kind;     // always 5
  char identity[8];  // the poster's identity, as field_pad stores it
  uint8_t align[2];  // never written: zero
  uint32_t code;     // error code, top bit set
  char tag[4];       // always 4 spaces
  char text[128];    // the message's last 128 characters, as field_pad stores them
};

static_assert(offsetof(ErrorRecord, kind) == 0);
static_assert(offsetof(ErrorRecord, identity) == 2);
static_assert(offsetof(ErrorRecord, align) == 10);
static_assert(offsetof(ErrorRecord, code) == 12);
static_assert(offsetof(ErrorRecord, tag) == 16);
static_assert(offsetof(ErrorRecord, text) == 20);
static_assert(sizeof(ErrorRecord) == 148);

// The request that carries the record to hc_post; every byte not named here is zero.
struct PostRequest {
  uint8_t zero_0[4];
  char identity[8];  // the 8 bytes at hc_identity's address, unchanged; zero without one
  uint16_t zero_12;  // always 0
  uint8_t zero_14[2];
  const ErrorRecord* record;
  uint16_t record_length;  // always 148
  uint8_t zero_22[22];
  uint16_t marker;  // always 0xFFFF
  uint8_t zero_46[406];
};

static_assert(offsetof(PostRequest, identity) == 4);
static_assert(offsetof(PostRequest, zero_12) == 12);
static_assert(offsetof(PostRequest, record) == 16);
static_assert(offsetof(PostRequest, record_length) == 20);
static_assert(offsetof(PostRequest, marker) == 44);
static_assert(sizeof(PostRequest) == 452);

// The record's kind, and the request's marker.
inline constexpr uint16_t kErrorRecordKind = 5;
inline constexpr uint16_t kPostMarker = 0xFFFF;

// Error codes, each with the top bit set. File call failures carry kErrnoCodeBase plus errno.
inline constexpr uint32_t kErrorCodeBit = 0x80000000u;
inline constexpr uint32_t kErrnoCodeBase = 100000000u;
inline constexpr uint32_t kErrorPopupSet = 0x80007530;     // no popup set opens (30000)
inline constexpr uint32_t kErrorPopupScreen = 0x80007531;  // the set has no "popup" (30001)
inline constexpr uint32_t error_code_errno(int error_number) {
  return kErrorCodeBit | (kErrnoCodeBase + static_cast<uint32_t>(error_number));
}

// The module's one record; all zero at load, it keeps the last post between posts.
extern ErrorRecord error_record;

// Fills every field of error_record from `identity` (8 characters or null), `code` and `text`
// (NUL-terminated or null) and sends it. Reads nothing past the identity's 8 characters or the
// text's NUL.
void errlog_post(const char* identity, uint32_t code, const char* text);

// Posts the failure of a file step: code 100000000 + `error_number` (taken by the caller right
// after the step failed), the poster's identity, and `text` (the path that failed).
void errlog_post_file_error(int error_number, const char* text);

// Wraps error_record in a fresh, zeroed PostRequest and hands it to hc_post; the result of
// hc_post is not examined.
void errlog_send();

// Rewrites the first `width` characters of `area` in their stored form: leading spaces
// removed, the text up to a NUL moved to the start, spaces to the width. Touches no byte past
// the width and writes no NUL.
void field_pad(char* area, std::size_t width);
