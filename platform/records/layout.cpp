/*
 * Describes how keys are cut out of fixed-length records and turns key values into bytes that sort
 * correctly under a plain bytewise comparison. A key is a list of segments, and its value is those
 * segments packed end to end in list order. Text specs become keys through the parser, which
 * checks syntax only; whether a key fits its record is decided by the layout check. The value
 * functions test no bounds, so they rely on a layout that has passed that check and on buffers of
 * sufficient size.
 */
#include "platform/records/layout.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace records {

namespace {

bool integer_type(SegmentType type) {
  // Everything but string counts as an integer, so a type added to the enum would be byte-reversed
  // and held to the integer lengths too.
  return type != SegmentType::string;
}

bool integer_length(std::size_t length) {
  return length == 1 || length == 2 || length == 4 || length == 8;
}

// Writes one segment's bytes in their ordered form.
void order_segment(const Segment& segment, const uint8_t* from, uint8_t* to) {
  if (!integer_type(segment.type)) {
    std::memcpy(to, from, segment.length);
    return;
  }
  // Integers are stored low byte first; reversing puts the most significant byte in front, where a
  // bytewise comparison looks first. The two-byte value 258, stored as 02 01, becomes 01 02 and
  // sorts after 255, which becomes 00 FF.
  std::reverse_copy(from, from + segment.length, to);
  if (segment.type == SegmentType::signed_integer) {
    // In two bytes, -1 becomes 7F FF and 0 becomes 80 00.
    to[0] ^= 0x80;  // negative values sort before positive ones
  }
}

std::optional<uint16_t> parse_number(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Requiring the parse to stop at the end refuses trailing characters such as "12x", and the
  // range check keeps the cast below from wrapping 65536 to 0.
  if (text.empty() || error != std::errc() || stop != end || value > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    // Empty parts are kept: "0:4+" gives "0:4" and "", and empty text gives one empty part, so the
    // caller gets to refuse them.
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return parts;
    }
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::string layout_problem(const Layout& layout) {
  if (layout.record_length == 0) {
    return "the record length must be at least 1";
  }
  if (layout.keys.empty() || layout.keys.size() > kMaxKeys) {
    return "a record file has 1 to " + std::to_string(kMaxKeys) + " keys";
  }
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    const Key& key = layout.keys[k];
    const std::string name = "key " + std::to_string(k);
    if (key.segments.empty() || key.segments.size() > kMaxSegments) {
      return name + " must have 1 to " + std::to_string(kMaxSegments) + " segments";
    }
    for (std::size_t s = 0; s < key.segments.size(); ++s) {
      const Segment& segment = key.segments[s];
      const std::string where = name + " segment " + std::to_string(s);
      if (segment.length == 0) {
        return where + " is empty";
      }
      // A segment may end exactly at the record's end: with 10-byte records, offset 8 and length 2
      // pass, while length 3 gives 11 and is refused.
      if (std::size_t{segment.offset} + segment.length > layout.record_length) {
        return where + " ends past the record (" + std::to_string(layout.record_length) + " bytes)";
      }
      if (integer_type(segment.type) && !integer_length(segment.length)) {
        return where + ": an integer is 1, 2, 4 or 8 bytes long";
      }
    }
    if (key_length(key) > kMaxKeyLength) {
      return name + " is longer than " + std::to_string(kMaxKeyLength) + " bytes";
    }
  }
  return "";
}

std::size_t key_length(const Key& key) {
  std::size_t length = 0;
  for (const Segment& segment : key.segments) {
    length += segment.length;
  }
  return length;
}

// The record must cover every segment, and `out` needs key_length(key) bytes.
void key_value(const Key& key, std::span<const uint8_t> record, std::span<uint8_t> out) {
  uint8_t* to = out.data();
  for (const Segment& segment : key.segments) {
    std::memcpy(to, record.data() + segment.offset, segment.length);
    to += segment.length;
  }
}

// Takes a value already packed by key_value, so segment offsets play no part; each segment keeps
// its place and length. The two buffers must not overlap.
void ordered_value(const Key& key, std::span<const uint8_t> value, std::span<uint8_t> out) {
  std::size_t at = 0;
  for (const Segment& segment : key.segments) {
    order_segment(segment, value.data() + at, out.data() + at);
    at += segment.length;
  }
}

// Gives the same bytes as key_value followed by ordered_value, without the buffer in between.
void ordered_value_of_record(const Key& key, std::span<const uint8_t> record,
                             std::span<uint8_t> out) {
  uint8_t* to = out.data();
  for (const Segment& segment : key.segments) {
    order_segment(segment, record.data() + segment.offset, to);
    to += segment.length;
  }
}

std::string_view type_name(SegmentType type) {
  switch (type) {
    case SegmentType::string:
      return "string";
    case SegmentType::unsigned_integer:
      return "uint";
    case SegmentType::signed_integer:
      return "int";
  }
  return "?";
}

std::optional<SegmentType> type_from_name(std::string_view name) {
  for (SegmentType type :
       {SegmentType::string, SegmentType::unsigned_integer, SegmentType::signed_integer}) {
    if (name == type_name(type)) {
      return type;
    }
  }
  return std::nullopt;
}

// For example, "0:4:int+8:10:dup" gives a signed integer segment, a 10-byte string segment and
// duplicates allowed. `problem` is written only on failure. A spec like "0:3:int" parses here and
// is refused later by layout_problem.
std::optional<Key> parse_key_spec(std::string_view spec, std::string& problem) {
  Key key;
  const std::vector<std::string_view> segments = split(spec, '+');
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const bool last = s + 1 == segments.size();
    std::vector<std::string_view> fields = split(segments[s], ':');
    // "dup" is taken off before the fields are counted, so it can follow either the length or the
    // type. With only two fields it stays and fails as a number.
    if (fields.size() > 2 && fields.back() == "dup") {
      if (!last) {
        problem = "\"dup\" may only end the key spec, after its last segment";
        return std::nullopt;
      }
      key.duplicates = true;
      fields.pop_back();
    }
    if (fields.size() < 2 || fields.size() > 3) {
      problem = "segment \"" + std::string(segments[s]) + "\" is not OFFSET:LENGTH[:TYPE][:dup]";
      return std::nullopt;
    }
    const std::optional<uint16_t> offset = parse_number(fields[0]);
    const std::optional<uint16_t> length = parse_number(fields[1]);
    if (!offset || !length) {
      problem = "segment \"" + std::string(segments[s]) +
                "\": offset and length must be whole numbers from 0 to 65535";
      return std::nullopt;
    }
    SegmentType type = SegmentType::string;
    if (fields.size() == 3) {
      const std::optional<SegmentType> named = type_from_name(fields[2]);
      if (!named) {
        problem = "segment \"" + std::string(segments[s]) + "\": unknown type \"" +
                  std::string(fields[2]) + "\" (string, uint or int)";
        return std::nullopt;
      }
      type = *named;
    }
    key.segments.push_back({*offset, *length, type});
  }
  return key;
}

// The type is always written out, so a key parsed from "0:4" comes back as "0:4:string", which
// parses to the same key.
std::string key_spec(const Key& key) {
  std::string spec;
  for (const Segment& segment : key.segments) {
    if (!spec.empty()) {
      spec += '+';
    }
    spec += std::to_string(segment.offset) + ':' + std::to_string(segment.length) + ':' +
            std::string(type_name(segment.type));
  }
  if (key.duplicates) {
    spec += ":dup";
  }
  return spec;
}

}  // namespace records
