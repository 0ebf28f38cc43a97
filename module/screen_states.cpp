// Main screen states: the colours of a field are always set before its protection changes.
#include "module/screen_states.h"

#include <cstdio>

#include "host/cscape.h"
#include "module/module_state.h"

namespace {

void show_field(int32_t field) {
  scr_set_field_colours(module_state.main_screen, field, kShownFirst, kShownSecond);
  scr_unprotect_field(module_state.main_screen, field);
}

// The field keeps its text, which merely cannot be seen while both colours are the same.
void hide_field(int32_t field) {
  scr_set_field_colours(module_state.main_screen, field, kHidden, kHidden);
  scr_protect_field(module_state.main_screen, field);
}

}  // namespace

void screen_idle() {
  show_field(field_rebuild);
  show_field(field_empty);
  show_field(field_leave);
  hide_field(field_busy);
}

// As in screen_idle, fields are shown before others are hidden, so at no point are all four
// protected.
void screen_busy() {
  show_field(field_busy);
  hide_field(field_rebuild);
  hide_field(field_leave);
  hide_field(field_empty);
}

void screen_count(int32_t field, int32_t value) {
  char text[20];
  // Right-aligned in eight places: 42 comes after six spaces. A longer number widens the text, up
  // to the 11 characters of -2147483648, which still fit.
  std::snprintf(text, sizeof text, "%8ld", static_cast<long>(value));
  scr_set_field_text(module_state.main_screen, text, field);
  scr_draw_field(module_state.main_screen, field);
}
