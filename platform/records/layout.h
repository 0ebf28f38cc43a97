// The layout of a record file: its record length and its keys. A key is made of segments, each a
// run of bytes of the record read as a byte string or as a little-endian integer; the segments'
// bytes one after the other form the key's value, which is what key buffers carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace records {

enum class SegmentType : uint8_t {
  string,            // bytes compared one by one, as unsigned values
  unsigned_integer,  // little-endian, 1, 2, 4 or 8 bytes
  signed_integer,    // little-endian two's complement, 1, 2, 4 or 8 bytes
};

struct Segment {
  uint16_t offset = 0;  // from the start of the record
  uint16_t length = 0;
  SegmentType type = SegmentType::string;
  friend bool operator==(const Segment&, const Segment&) = default;
};

struct Key {
  std::vector<Segment> segments;
  bool duplicates = false;  // records may share a value; they then keep their stored order
  friend bool operator==(const Key&, const Key&) = default;
};

struct Layout {
  uint16_t record_length = 0;
  std::vector<Key> keys;  // numbered from 0
  friend bool operator==(const Layout&, const Layout&) = default;
};

inline constexpr std::size_t kMaxKeys = 32;
inline constexpr std::size_t kMaxSegments = 16;    // of one key
inline constexpr std::size_t kMaxKeyLength = 255;  // a key value, all segments together

// Why `layout` cannot make a record file ("key 1 segment 0 ends past the record"), or "" when it
// can: a record length of at least 1, 1 to kMaxKeys keys of 1 to kMaxSegments segments inside
// the record, integer segments 1, 2, 4 or 8 bytes long, key values of at most kMaxKeyLength.
std::string layout_problem(const Layout& layout);

// The length of the key's value: its segments' lengths added up.
std::size_t key_length(const Key& key);

// Copies the key's value out of `record` into `out` (key_length bytes).
// REQUIRES: record holds every segment; out.size() == key_length(key).
void key_value(const Key& key, std::span<const uint8_t> record, std::span<uint8_t> out);

// Turns a key value into its ordered form: bytes that compare with memcmp as the key orders
// (integers big-endian, signed ones with the sign bit flipped). Record files store this form.
// REQUIRES: value.size() == out.size() == key_length(key).
void ordered_value(const Key& key, std::span<const uint8_t> value, std::span<uint8_t> out);

// The ordered form of the key's value in `record`, straight from the record.
// REQUIRES: as for key_value.
void ordered_value_of_record(const Key& key, std::span<const uint8_t> record,
                             std::span<uint8_t> out);

// "string", "uint", "int": the names the key specs use.
std::string_view type_name(SegmentType type);
std::optional<SegmentType> type_from_name(std::string_view name);

// Reads a key spec: segments "OFFSET:LENGTH[:TYPE]" joined by '+', the last one optionally
// followed by ":dup" for a key with duplicates; TYPE is string when left out. Gives the key, or
// nothing with the reason in `problem`. Only the form of the key spec is checked here; whether the
// key fits a record is layout_problem's.
std::optional<Key> parse_key_spec(std::string_view spec, std::string& problem);

// The spec of `key`, in the form parse_key_spec reads (types always written).
std::string key_spec(const Key& key);

}  // namespace records
