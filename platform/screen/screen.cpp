// Screens, fields and the input loop: the C interface of host/cscape.h.
//
// Colours of a screen: the first for the window, its labels and the fields without colours of
// their own; the second for such a field under the cursor; the third for the border; the extra
// colour for the title. A field's own colours: the first normally, the second under the cursor.
//
// Field functions (the FieldFuncs record a field names): slot 1 is called when the cursor
// arrives on the field, slot 3 when it leaves it, slot 2 when the field is chosen (Enter or
// 0x4606 that the key hook left to the library); slots 4 to 6 are not called. The library's
// own: scr_menu_fn1 shows the field as under the cursor, scr_menu_fn3 as not, scr_menu_fn2 ends
// the loop with the field's result. The cursor exists only while the screen's loop runs.
//
// Shown screens are stacked in the order they were shown; drawing one redraws those above it.
// Closing one puts back what was under it when it was first shown.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cscape.h"
#include "platform/screen/cscape_api.h"
#include "platform/screen/pc_keys.h"
#include "platform/screen/screen_set.h"

using cscape::Border;
using cscape::FieldDef;
using cscape::ScreenDef;

struct ScrSet {
  std::string path;
  std::vector<ScreenDef> screens;
};

struct ScrScreen {
  struct Field {
    std::string text;
    std::optional<std::array<uint8_t, 2>> colours;  // own colours, else the screen's
    bool protect = false;
    bool highlighted = false;  // drawn as under the cursor
    int drawn_width = 0;       // cells the last drawing covered
  };

  ScreenDef def;
  int32_t kind = 0;
  std::vector<Field> fields;
  int32_t current = 0;
  int32_t style = 0;
  int32_t option = 0;
  scr_key_fn hook = nullptr;
  scr_mouse_fn mouse = nullptr;
  bool shown = false;
  cscape::SavedRect under;
  int depth = 0;  // input loops of this screen now running
  bool end = false;
  int32_t result = 0;
  bool close_pending = false;  // closed inside its own loop: freed when the loop returns
};

namespace {

struct Registry {
  std::vector<std::unique_ptr<ScrSet>> sets;
  std::vector<std::unique_ptr<ScrScreen>> screens;
  std::vector<ScrScreen*> stack;  // shown screens, bottom first
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// The screen behind a handle, or null for null, a handle the library did not give or a screen
// closed already. The handle is looked up before anything is read through it: a closed
// screen's memory is gone.
ScrScreen* live(ScrScreen* screen) {
  for (const auto& owned : registry().screens) {
    if (owned.get() == screen) {
      return screen->close_pending ? nullptr : screen;
    }
  }
  return nullptr;
}

ScrScreen::Field* field_of(ScrScreen* screen, int32_t field) {
  if (screen == nullptr || field < 0 || field >= static_cast<int32_t>(screen->fields.size())) {
    return nullptr;
  }
  return &screen->fields[static_cast<std::size_t>(field)];
}

cscape::Rect area_of(const ScrScreen& screen) {
  return cscape::inner_area(screen.def.window, screen.def.border);
}

void draw_field(ScrScreen& screen, int32_t number) {
  if (!screen.shown) {
    return;
  }
  ScrScreen::Field& field = screen.fields[static_cast<std::size_t>(number)];
  const FieldDef& def = screen.def.fields[static_cast<std::size_t>(number)];
  const cscape::Rect area = area_of(screen);
  const int row = area.row + def.row;
  const int column = area.column + def.column;
  const int limit = area.column + area.width;
  const auto& colours = field.colours;
  const uint8_t first = colours ? (*colours)[0] : screen.def.colours[0];
  const uint8_t second = colours ? (*colours)[1] : screen.def.colours[1];

  std::string shown = field.text;
  if (static_cast<int>(shown.size()) < def.width) {
    shown.resize(static_cast<std::size_t>(def.width), ' ');
  }
  const int width = std::min(static_cast<int>(shown.size()), limit - column);
  cscape::VirtualScreen& virtual_screen = cscape::screen();
  if (field.drawn_width > width) {
    // A shorter text than last time: the cells it no longer covers go back to the window.
    virtual_screen.fill({row, column + width, 1, field.drawn_width - width}, ' ',
                        screen.def.colours[0]);
  }
  virtual_screen.text(row, column, shown, field.highlighted ? second : first, limit);
  field.drawn_width = width;
}

void draw_whole(ScrScreen& screen) {
  cscape::VirtualScreen& v = cscape::screen();
  const ScreenDef& def = screen.def;
  const uint8_t body = def.colours[0];
  v.fill(def.window, ' ', body);
  if (def.border != Border::none) {
    v.frame(
        def.window,
        def.border == Border::single ? cscape::FrameStyle::single : cscape::FrameStyle::double_line,
        def.colours[2], def.title, def.extra_colour);
  } else if (!def.title.empty()) {
    const int start = def.window.column +
                      std::max(0, (def.window.width - static_cast<int>(def.title.size())) / 2);
    v.text(def.window.row, start, def.title, def.extra_colour,
           def.window.column + def.window.width);
  }
  const cscape::Rect area = area_of(screen);
  for (const cscape::LabelDef& label : def.labels) {
    v.text(area.row + label.row, area.column + label.column, label.text,
           label.colour.value_or(body), area.column + area.width);
  }
  for (std::size_t i = 0; i < screen.fields.size(); ++i) {
    screen.fields[i].drawn_width = 0;
    draw_field(screen, static_cast<int32_t>(i));
  }
}

// After `screen` was drawn, the screens shown over it are drawn again on top.
void redraw_above(const ScrScreen& screen) {
  auto& stack = registry().stack;
  auto at = std::find(stack.begin(), stack.end(), &screen);
  if (at == stack.end()) {
    return;
  }
  for (++at; at != stack.end(); ++at) {
    draw_whole(**at);
  }
}

void show(ScrScreen& screen) {
  if (!screen.shown) {
    screen.under = cscape::screen().save(screen.def.window);
    screen.shown = true;
    registry().stack.push_back(&screen);
  }
  draw_whole(screen);
  redraw_above(screen);
}

void hide(ScrScreen& screen) {
  if (!screen.shown) {
    return;
  }
  cscape::screen().restore(screen.under);
  screen.shown = false;
  auto& stack = registry().stack;
  stack.erase(std::remove(stack.begin(), stack.end(), &screen), stack.end());
  cscape::present_now();
}

void destroy(ScrScreen* screen) {
  auto& screens = registry().screens;
  screens.erase(std::remove_if(screens.begin(), screens.end(),
                               [screen](const auto& owned) { return owned.get() == screen; }),
                screens.end());
}

// Calls slot `slot` (1 to 6) of the field's functions, when it has one.
void call_slot(ScrScreen& screen, int32_t field, int slot, int32_t key) {
  if (field_of(&screen, field) == nullptr) {
    return;
  }
  const FieldFuncs* funcs = screen.def.fields[static_cast<std::size_t>(field)].funcs;
  if (funcs != nullptr && funcs->slots[slot - 1] != nullptr) {
    const cscape::CallOut out;
    funcs->slots[slot - 1](&screen, field, key);
  }
}

// Moves the cursor to `field`, calling the leave and arrive functions while the loop runs.
void move_cursor(ScrScreen& screen, int32_t field, int32_t key) {
  if (field == screen.current) {
    return;
  }
  if (screen.depth > 0) {
    call_slot(screen, screen.current, 3, key);
  }
  screen.current = field;
  if (screen.depth > 0) {
    call_slot(screen, screen.current, 1, key);
  }
}

// The next unprotected field from `from` in direction `step`, wrapping; `from` itself when no
// other field is usable.
int32_t next_usable(const ScrScreen& screen, int32_t from, int step) {
  const int32_t count = static_cast<int32_t>(screen.fields.size());
  for (int32_t i = 1; i <= count; ++i) {
    const int32_t candidate = ((from + step * i) % count + count) % count;
    if (!screen.fields[static_cast<std::size_t>(candidate)].protect) {
      return candidate;
    }
  }
  return from;
}

void library_key(ScrScreen& screen, int32_t key) {
  namespace key_code = cscape::key;
  if (screen.fields.empty()) {
    if (key == key_code::esc && screen.kind == 1) {
      scr_end(&screen, 0);
    }
    return;
  }
  switch (key) {
    case key_code::down:
    case key_code::right:
    case key_code::tab:
      move_cursor(screen, next_usable(screen, screen.current, 1), key);
      break;
    case key_code::up:
    case key_code::left:
    case key_code::shift_tab:
      move_cursor(screen, next_usable(screen, screen.current, -1), key);
      break;
    case key_code::enter:
    case key_code::select:
      if (const ScrScreen::Field* field = field_of(&screen, screen.current);
          field != nullptr && !field->protect) {
        call_slot(screen, screen.current, 2, key);
      }
      break;
    case key_code::esc:
      if (screen.kind == 1) {
        scr_end(&screen, 0);
      }
      break;
    default:
      break;
  }
}

// The host's key hook, called out of the library; true when it took the key.
bool hook_takes(ScrScreen& screen, int32_t key) {
  const cscape::CallOut out;
  return screen.hook(&screen, key) == 1;
}

void set_highlight(ScrScreen* screen, int32_t field, bool on) {
  if (ScrScreen::Field* f = field_of(live(screen), field)) {
    f->highlighted = on;
    draw_field(*screen, field);
    cscape::present();
  }
}

}  // namespace

extern "C" {

QFIX_EXPORT int32_t HOST_CALL sedwin_Class(void*, int32_t, void*) {
  const cscape::InLibrary inside;
  return 0;
}
QFIX_EXPORT int32_t HOST_CALL bd_prompt(void*, int32_t, void*) {
  const cscape::InLibrary inside;
  return 0;
}
QFIX_EXPORT int32_t HOST_CALL bd_1(void*, int32_t, void*) {
  const cscape::InLibrary inside;
  return 0;
}
// This library reads no mouse: the handlers are kept with their screen but never called.
QFIX_EXPORT uint8_t HOST_CALL sedmou_GreedyClick(ScrScreen*, int32_t, int32_t) {
  const cscape::InLibrary inside;
  return 0;
}
QFIX_EXPORT uint8_t HOST_CALL scr_main_mouse(ScrScreen*, int32_t, int32_t) {
  const cscape::InLibrary inside;
  return 0;
}

QFIX_EXPORT int32_t HOST_CALL scr_menu_fn1(ScrScreen* screen, int32_t field, int32_t) {
  const cscape::InLibrary inside;
  set_highlight(screen, field, true);
  return 0;
}

QFIX_EXPORT int32_t HOST_CALL scr_menu_fn2(ScrScreen* screen, int32_t field, int32_t) {
  const cscape::InLibrary inside;
  if (live(screen) != nullptr && field_of(screen, field) != nullptr) {
    scr_end(screen, screen->def.fields[static_cast<std::size_t>(field)].result);
    return 1;
  }
  return 0;
}

QFIX_EXPORT int32_t HOST_CALL scr_menu_fn3(ScrScreen* screen, int32_t field, int32_t) {
  const cscape::InLibrary inside;
  set_highlight(screen, field, false);
  return 0;
}

QFIX_EXPORT ScrSet* HOST_CALL scr_open_set(const char* path, const BindingEntry* bindings) {
  const cscape::InLibrary inside;
  if (path == nullptr || bindings == nullptr) {
    return nullptr;
  }
  auto screens = cscape::read_screen_set(path, bindings);
  if (!screens) {
    return nullptr;
  }
  auto set = std::make_unique<ScrSet>(ScrSet{path, std::move(*screens)});
  ScrSet* handle = set.get();
  registry().sets.push_back(std::move(set));
  return handle;
}

QFIX_EXPORT void HOST_CALL scr_close_set(ScrSet* set) {
  const cscape::InLibrary inside;
  auto& sets = registry().sets;
  sets.erase(std::remove_if(sets.begin(), sets.end(),
                            [set](const auto& owned) { return owned.get() == set; }),
             sets.end());
}

QFIX_EXPORT ScrScreen* HOST_CALL scr_load(ScrSet* set, const char* name, int32_t kind) {
  const cscape::InLibrary inside;
  auto& sets = registry().sets;
  const bool known = std::any_of(sets.begin(), sets.end(),
                                 [set](const auto& owned) { return owned.get() == set; });
  if (!known || name == nullptr) {
    return nullptr;
  }
  const auto def = std::find_if(set->screens.begin(), set->screens.end(),
                                [name](const ScreenDef& d) { return d.name == name; });
  if (def == set->screens.end()) {
    return nullptr;
  }
  auto screen = std::make_unique<ScrScreen>();
  screen->def = *def;
  screen->kind = kind;
  screen->hook = def->key_hook;
  screen->mouse = def->mouse;
  for (const FieldDef& field : def->fields) {
    screen->fields.push_back({field.text, field.colours});
  }
  screen->current = screen->fields.empty() ? -1 : 0;
  ScrScreen* handle = screen.get();
  registry().screens.push_back(std::move(screen));
  return handle;
}

QFIX_EXPORT void HOST_CALL scr_close(ScrScreen* screen) {
  const cscape::InLibrary inside;
  if (live(screen) == nullptr) {
    return;
  }
  hide(*screen);
  if (screen->depth > 0) {
    screen->close_pending = true;
    screen->end = true;
    return;
  }
  destroy(screen);
}

QFIX_EXPORT void HOST_CALL scr_set_colours(ScrScreen* screen, uint8_t first, uint8_t second,
                                           uint8_t third) {
  const cscape::InLibrary inside;
  if (live(screen) != nullptr) {
    screen->def.colours = {first, second, third};
  }
}

QFIX_EXPORT void HOST_CALL scr_set_extra_colour(ScrScreen* screen, uint8_t colour) {
  const cscape::InLibrary inside;
  if (live(screen) != nullptr) {
    screen->def.extra_colour = colour;
  }
}

// Kept with the screen; this library draws every style alike.
QFIX_EXPORT void HOST_CALL scr_set_style(ScrScreen* screen, int32_t style) {
  const cscape::InLibrary inside;
  if (live(screen) != nullptr) {
    screen->style = style;
  }
}

// Kept with the screen; a popup's behaviour comes from scr_load's kind.
QFIX_EXPORT void HOST_CALL scr_set_option(ScrScreen* screen, int32_t option) {
  const cscape::InLibrary inside;
  if (live(screen) != nullptr) {
    screen->option = option;
  }
}

QFIX_EXPORT void HOST_CALL scr_set_key_hook(ScrScreen* screen, scr_key_fn hook) {
  const cscape::InLibrary inside;
  if (live(screen) != nullptr) {
    screen->hook = hook;
  }
}

QFIX_EXPORT void HOST_CALL scr_set_mouse(ScrScreen* screen, scr_mouse_fn handler) {
  const cscape::InLibrary inside;
  if (live(screen) != nullptr) {
    screen->mouse = handler;
  }
}

QFIX_EXPORT int32_t HOST_CALL scr_field_count(ScrScreen* screen) {
  const cscape::InLibrary inside;
  return live(screen) != nullptr ? static_cast<int32_t>(screen->fields.size()) : 0;
}

QFIX_EXPORT int32_t HOST_CALL scr_current_field(ScrScreen* screen) {
  const cscape::InLibrary inside;
  return live(screen) != nullptr ? screen->current : -1;
}

QFIX_EXPORT void HOST_CALL scr_goto_field(ScrScreen* screen, int32_t field) {
  const cscape::InLibrary inside;
  if (field_of(live(screen), field) != nullptr) {
    move_cursor(*screen, field, 0);
  }
}

QFIX_EXPORT void HOST_CALL scr_set_field_colours(ScrScreen* screen, int32_t field, uint8_t first,
                                                 uint8_t second) {
  const cscape::InLibrary inside;
  if (ScrScreen::Field* f = field_of(live(screen), field)) {
    f->colours = std::array<uint8_t, 2>{first, second};
  }
}

QFIX_EXPORT void HOST_CALL scr_protect_field(ScrScreen* screen, int32_t field) {
  const cscape::InLibrary inside;
  if (ScrScreen::Field* f = field_of(live(screen), field)) {
    f->protect = true;
  }
}

QFIX_EXPORT void HOST_CALL scr_unprotect_field(ScrScreen* screen, int32_t field) {
  const cscape::InLibrary inside;
  if (ScrScreen::Field* f = field_of(live(screen), field)) {
    f->protect = false;
  }
}

QFIX_EXPORT void HOST_CALL scr_set_field_text(ScrScreen* screen, const char* text, int32_t field) {
  const cscape::InLibrary inside;
  if (ScrScreen::Field* f = field_of(live(screen), field)) {
    f->text = text != nullptr ? text : "";
  }
}

QFIX_EXPORT void HOST_CALL scr_draw_field(ScrScreen* screen, int32_t field) {
  const cscape::InLibrary inside;
  if (field_of(live(screen), field) != nullptr && screen->shown) {
    draw_field(*screen, field);
    if (registry().stack.back() != screen) {
      redraw_above(*screen);
    }
    cscape::present();
  }
}

QFIX_EXPORT void HOST_CALL scr_show(ScrScreen* screen) {
  const cscape::InLibrary inside;
  if (live(screen) != nullptr) {
    show(*screen);
    cscape::present_now();
  }
}

QFIX_EXPORT int32_t HOST_CALL scr_run(ScrScreen* screen) {
  const cscape::InLibrary inside;
  if (live(screen) == nullptr) {
    return 0;
  }
  if (!screen->shown) {
    show(*screen);
  }
  screen->depth += 1;
  screen->end = false;
  screen->result = 0;
  if (ScrScreen::Field* f = field_of(screen, screen->current); f != nullptr && f->protect) {
    screen->current = next_usable(*screen, screen->current, 1);
  }
  call_slot(*screen, screen->current, 1, 0);
  while (!screen->end) {
    const std::optional<int32_t> key = cscape::read_key();
    if (!key) {
      screen->result = 0;  // no key will come: every loop ends
      break;
    }
    if (screen->hook != nullptr && hook_takes(*screen, *key)) {
      continue;
    }
    if (!screen->end) {
      library_key(*screen, *key);
    }
  }
  const int32_t result = screen->result;
  screen->depth -= 1;
  screen->end = false;
  if (screen->close_pending) {
    if (screen->depth == 0) {
      destroy(screen);
    }
  } else {
    call_slot(*screen, screen->current, 3, 0);
  }
  return result;
}

QFIX_EXPORT void HOST_CALL scr_end(ScrScreen* screen, int32_t result) {
  const cscape::InLibrary inside;
  if (live(screen) != nullptr) {
    screen->end = true;
    screen->result = result;
  }
}

QFIX_EXPORT void HOST_CALL scr_leave(ScrScreen* screen) {
  const cscape::InLibrary inside;
  scr_end(screen, 0);
}

QFIX_EXPORT void HOST_CALL scr_refresh(ScrScreen* screen) {
  const cscape::InLibrary inside;
  if (live(screen) != nullptr && screen->shown) {
    draw_whole(*screen);
    redraw_above(*screen);
  }
  cscape::present_now();
}

QFIX_EXPORT void HOST_CALL scr_signal(int16_t setting, int32_t) {
  const cscape::InLibrary inside;
  cscape::signal_operator(setting);
}

QFIX_EXPORT uint8_t HOST_CALL scr_key_ready(void) {
  const cscape::InLibrary inside;
  return cscape::key_ready() ? 1 : 0;
}

QFIX_EXPORT int32_t HOST_CALL scr_read_key(void) {
  const cscape::InLibrary inside;
  return cscape::poll_key();
}

}  // extern "C"

namespace cscape {

std::vector<std::string> top_screen_fields() {
  std::vector<std::string> texts;
  if (!registry().stack.empty()) {
    for (const ScrScreen::Field& field : registry().stack.back()->fields) {
      texts.push_back(field.text);
    }
  }
  return texts;
}

}  // namespace cscape
