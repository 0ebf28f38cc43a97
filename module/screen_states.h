// Main screen states. Fields 0 to 2 are the actions (rebuild, empty, leave), field 3 the busy
// field, fields 4 and up counters (always protected: Appstart protects them once).
//
//   idle  --screen_busy-->  busy  --screen_idle-->  idle
//
// The states are not recorded: each call sets the fields afresh. None of these moves the cursor
// or refreshes the whole display; the callers do.
#pragma once

#include <cstdint>

// Main screen field roles.
enum MainField : int32_t {
  field_rebuild = 0,
  field_empty = 1,
  field_leave = 2,
  field_busy = 3,
  field_header_count = 4,  // the first counter field
  field_detail_count = 5,
};

// Colours of a field that shows, and of one that does not (colour 1 on colour 1).
inline constexpr uint8_t kShownFirst = 0x5F;
inline constexpr uint8_t kShownSecond = 0x6F;
inline constexpr uint8_t kHidden = 0x11;

// Action fields shown and usable, busy field hidden and protected.
void screen_idle();

// Busy field shown and usable, action fields hidden and protected (in the order 0, 2, 1).
void screen_busy();

// Shows `value` in counter `field` ("%8ld"), drawing only that field.
void screen_count(int32_t field, int32_t value);
