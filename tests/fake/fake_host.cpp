/*
 * Defines the host functions the module calls as scripted doubles that work on one current
 * FakeHost. A test calls fake_reset first, then sets results, times and keys on the host; the
 * doubles read these, update its state and record a line of text with their arguments. The test
 * afterwards searches the lines with calls_starting, find_call and count_call. Record calls are
 * passed on to the host's records, while sets and screens are objects the host owns until the next
 * reset.
 */
#include "tests/fake/fake_host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/appmenu.h"
#include "host/datetime.h"
#include "host/helpsys.h"
#include "host/mainmenu.h"
#include "maintenance/record_files.h"
#include "module/bindings.h"
#include "module/file_layer.h"

namespace {

// Null until the first fake_reset, so fake() may not be used before it. Replacing it destroys the
// old host with its sets and screens.
std::unique_ptr<FakeHost> current;

// Gives two upper-case digits at least: 62 becomes 0x3E and 5 becomes 0x05. The longest result is
// four characters and the ending zero, which fits the 8 bytes.
std::string hex(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// The wide parameter makes a uint8_t print as a number and not as a character.
std::string str(int64_t value) {
  return std::to_string(value);
}

// How a key buffer handed to the record manager is named in the call lines.
std::string key_buffer_name(const void* key) {
  // The buffer is told by its address, not by its contents: a copy of the header record is named
  // "other".
  if (key == nullptr) {
    return "null";
  }
  if (key == key_buffer()) {
    return "path";
  }
  if (key == record_files.header_record) {
    return "header";
  }
  return "other";
}

// Zeroes all of `out` and then copies at most `size` bytes, so a shorter text ends in zeros. A
// text of `size` bytes or more fills the buffer and leaves no ending zero: "T0000042" needs a size
// of 9 to have one. The size must not be negative, as the cast would make it huge.
void copy_text(const std::string& text, char* out, int32_t size) {
  std::memset(out, 0, static_cast<std::size_t>(size));
  std::memcpy(out, text.data(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(size)));
}

}  // namespace

// The defaults a test starts from. The four popup colours all differ, so a call line shows which
// of them was passed and in which place.
FakeHost::FakeHost() {
  std::strcpy(location.base_dir, "MODULES");
  std::strcpy(location.module_dir, "QFIX");
  std::strcpy(location.module_name, "QFIX");
  set_info.set_number = 3;
  settings.fallback_set = 1;
  settings.done_signal = 7;
  settings.popup_signal = 9;
  settings.main_colour = 0x3E;
  settings.main_colour2 = 0x4E;
  settings.popup_colour_a = 0xA1;
  settings.popup_colour_b = 0xB2;
  settings.popup_colour_c = 0xC3;
  settings.popup_colour_d = 0xD4;
  // The context points into this same object, so a copied or moved host would still refer to the
  // first one's members.
  context.settings = &settings;
  context.location = &location;
  context.set_info = &set_info;
  // The pointer is taken from the string as it is now; a test that assigns popup_prefix later has
  // to set this pointer again.
  context.popup_prefix = popup_prefix.c_str();
  context.module_flag = 1;
  context.host_value = 0x12345678;
  time_for = [](hc_time time) {
    char text[16];
    // Keeps the last seven digits, padded with zeros: a time of 1700000042 gives T0000042.
    std::snprintf(text, sizeof text, "T%07u", static_cast<unsigned>(time % 10000000));
    return std::string(text);
  };
}

FakeHost& fake() {
  return *current;
}

// References to the previous host, and pointers to its sets and screens, are dead after this call.
FakeHost& fake_reset() {
  current = std::make_unique<FakeHost>();
  // The reset goes first, so that it cannot undo the console replacement set below.
  file_calls_reset();
  // No test ever waits on the real standard input.
  file_calls.read_console = [] {
    // fake() is looked up when the console is read, so the line goes to the host that is current
    // then.
    fake().record("getchar()");
    return static_cast<int>('\n');
  };
  return *current;
}

// The prefix is plain text: "scr_close" also finds the scr_close_set lines, while "scr_close("
// finds only the lines of scr_close.
std::vector<std::string> FakeHost::calls_starting(std::string_view prefix) const {
  std::vector<std::string> found;
  for (const std::string& line : calls) {
    if (line.starts_with(prefix)) {
      found.push_back(line);
    }
  }
  return found;
}

// Compares whole lines, including any "=result" at the end. When nothing matches it gives
// calls.size(), so a test must compare with that before using the index. Passing the found index +
// 1 as `from` finds the next occurrence.
std::size_t FakeHost::find_call(std::string_view line, std::size_t from) const {
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i] == line) {
      return i;
    }
  }
  return calls.size();
}

std::size_t FakeHost::count_call(std::string_view line) const {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), line));
}

// A null set has a name too, so the doubles can record a call made with a set that failed to open.
std::string FakeHost::name_of(const ScrSet* set) const {
  return set == nullptr ? "null" : "set" + str(set->id);
}

std::string FakeHost::name_of(const ScrScreen* screen) const {
  return screen == nullptr ? "null" : "screen" + str(screen->id);
}

// ---- hostcore --------------------------------------------------------------------------------

extern "C" {

const char* HOST_CALL hc_root_prefix(void) {
  fake().record("hc_root_prefix()");
  // The pointer leads into the host's own string and holds until the test changes root_prefix or
  // resets the host.
  return fake().root_prefix.c_str();
}

const char* HOST_CALL hc_data_prefix(void) {
  fake().record("hc_data_prefix()");
  return fake().data_prefix.c_str();
}

hc_time HOST_CALL hc_now(void) {
  FakeHost& host = fake();
  host.record("hc_now()");
  // Scripted times are used up first and then the fixed one repeats: with now_values 10, 20 and
  // now 5, four calls give 10, 20, 5, 5.
  if (host.now_values.empty()) {
    return host.now;
  }
  const hc_time value = host.now_values.front();
  host.now_values.pop_front();
  return value;
}

void HOST_CALL hc_message(const char* format, const char* text) {
  char shown[1024];
  // The text as the user would see it goes to messages, cut at 1023 characters; the call line
  // holds only the argument, without the format.
  std::snprintf(shown, sizeof shown, format, text);
  fake().messages.push_back(shown);
  fake().record(std::string("hc_message(") + text + ")");
}

const char* HOST_CALL hc_identity(void) {
  fake().record("hc_identity()");
  errno = EDOM;  // a host call may change errno: the module must have taken it already
  return fake().has_identity ? fake().identity : nullptr;
}

int32_t HOST_CALL hc_post(const void* request) {
  FakeHost& host = fake();
  PostRequest copy;
  // Copied at the time of the call, so a test sees the request as it was even if the caller reuses
  // its buffer. requests and posted grow together, so the same index in both belongs to one call.
  std::memcpy(&copy, request, sizeof copy);
  host.requests.push_back(copy);
  ErrorRecord record;
  std::memcpy(&record, copy.record, sizeof record);
  host.posted.push_back(record);
  host.record("hc_post()");
  return 0;
}

int32_t HOST_CALL hc_record_open(uint32_t* key_table, const char* path, int32_t mode,
                                 void* pos_block) {
  // The call is made before the line is recorded, since the line includes its status.
  const int32_t status = fake().records.open(key_table, path, pos_block);
  fake().record("hc_record_open(" + std::string(path) + "," + str(mode) + ")=" + str(status));
  return status;
}

int32_t HOST_CALL hc_record_call(int32_t op, void* pos_block, void* data, uint16_t* data_length,
                                 void* key, int32_t key_number, uint32_t key_slot) {
  FakeHost& host = fake();
  // The path and the length are taken before the call, which may change either one; the line
  // therefore shows what the module passed in. A null length is written as 65535, the same as a
  // real 0xFFFF, and a block without a path as "closed".
  const std::string file = host.records.path_of(pos_block);
  const uint16_t length = data_length == nullptr ? 0xFFFF : *data_length;
  const int32_t status =
      host.records.call(op, pos_block, data, data_length, key, key_number, key_slot);
  host.record("hc_record_call(" + str(op) + "," + (file.empty() ? "closed" : file) + "," +
              (data == nullptr ? "null" : "data") + "," + str(length) + "," + key_buffer_name(key) +
              "," + str(key_number) + "," + str(key_slot) + ")=" + str(status));
  return status;
}

void HOST_CALL hc_module_end(void) {
  fake().record("hc_module_end()");
  // Keeps the flag as it stood at this moment, so a test can tell whether the module changed it
  // before or after the call.
  fake().module_flag_at_end = fake().context.module_flag;
}

// ---- appmenu, MainMenu, HelpSys, datetime ------------------------------------------------------

uint8_t HOST_CALL menu_load(const char* path, menu_command_fn callback) {
  FakeHost& host = fake();
  host.record("menu_load(" + std::string(path) + ")");
  // Kept even when the load is scripted to fail, so a test can check what was passed.
  // menu_callback is set only by a load that succeeds.
  host.menu_load_callback = callback;
  if (host.menu_load_result != 0) {
    host.menu_callback = callback;
  }
  return host.menu_load_result;
}

void HOST_CALL menu_unload(void) {
  fake().record("menu_unload()");
  // Only the active callback is dropped; menu_load_callback still holds the last one passed.
  fake().menu_callback = nullptr;
}

uint8_t HOST_CALL menu_offer_key(int32_t key) {
  fake().record("menu_offer_key(" + str(key) + ")");
  return fake().offer_key(key);
}

int32_t HOST_CALL filelist_pop(void) {
  fake().record("filelist_pop()");
  return fake().filelist_pop_result;
}

void HOST_CALL filelist_clear(void) {
  fake().record("filelist_clear()");
}

void HOST_CALL helpsys_go(const char* path, uint16_t context) {
  fake().record("helpsys_go(" + std::string(path) + "," + str(context) + ")");
}

// The options show up only in the call line; the text comes from date_for and depends on the time
// alone.
void HOST_CALL date_text(hc_time time, int32_t option1, int32_t option2, int32_t option3, char* out,
                         int32_t size) {
  fake().record("date_text(" + str(time) + "," + str(option1) + "," + str(option2) + "," +
                str(option3) + "," + str(size) + ")");
  copy_text(fake().date_for(time), out, size);
}

void HOST_CALL time_text(hc_time time, int32_t option1, int32_t option2, char* out, int32_t size) {
  fake().record("time_text(" + str(time) + "," + str(option1) + "," + str(option2) + "," +
                str(size) + ")");
  // time_for can be replaced by a test; the default gives eight characters, and copy_text cuts
  // them to `size`.
  copy_text(fake().time_for(time), out, size);
}

// ---- screen library ----------------------------------------------------------------------------

int32_t HOST_CALL sedwin_Class(void*, int32_t, void*) {
  // Gives 0 for any arguments and records nothing, as do the functions below down to scr_menu_fn3.
  return 0;
}
int32_t HOST_CALL bd_prompt(void*, int32_t, void*) {
  return 0;
}
int32_t HOST_CALL bd_1(void*, int32_t, void*) {
  return 0;
}
uint8_t HOST_CALL sedmou_GreedyClick(ScrScreen*, int32_t, int32_t) {
  return 0;
}
// scr_set_mouse recognises this function and sedmou_GreedyClick by address, so they must stay two
// separate functions.
uint8_t HOST_CALL scr_main_mouse(ScrScreen*, int32_t, int32_t) {
  return 0;
}
int32_t HOST_CALL scr_menu_fn1(ScrScreen*, int32_t, int32_t) {
  return 0;
}
int32_t HOST_CALL scr_menu_fn2(ScrScreen*, int32_t, int32_t) {
  return 0;
}
int32_t HOST_CALL scr_menu_fn3(ScrScreen*, int32_t, int32_t) {
  return 0;
}

ScrSet* HOST_CALL scr_open_set(const char* path, const BindingEntry* bindings) {
  FakeHost& host = fake();
  // The table is told by its address, so the line shows which bindings were passed but nothing of
  // their entries.
  const std::string table = bindings == main_bindings    ? "main"
                            : bindings == popup_bindings ? "popup"
                                                         : "other";
  ScrSet* set = nullptr;
  if (host.set_opens(path)) {
    // Numbers follow the order of successful opens: the first set is set1, and a failed open uses
    // up no number. Each set is allocated on its own, so its address holds when the vector grows.
    host.sets.push_back(
        std::make_unique<ScrSet>(ScrSet{static_cast<int>(host.sets.size()) + 1, path}));
    set = host.sets.back().get();
  }
  host.record("scr_open_set(" + std::string(path) + "," + table + ")=" + host.name_of(set));
  return set;
}

void HOST_CALL scr_close_set(ScrSet* set) {
  if (set != nullptr) {
    // The set is only marked, not freed, so a later call with it can still be named in the lines.
    set->closed = true;
  }
  fake().record("scr_close_set(" + fake().name_of(set) + ")");
}

ScrScreen* HOST_CALL scr_load(ScrSet* set, const char* name, int32_t kind) {
  FakeHost& host = fake();
  ScrScreen* screen = nullptr;
  // A null set gives a null screen, so a load after a failed open fails too and does not crash.
  // Screens are numbered across all sets, from 1.
  if (set != nullptr && host.set_has_screen(set->path, name)) {
    host.screens.push_back(std::make_unique<ScrScreen>(
        ScrScreen{static_cast<int>(host.screens.size()) + 1, name, kind}));
    screen = host.screens.back().get();
  }
  host.record("scr_load(" + host.name_of(set) + "," + name + "," + str(kind) +
              ")=" + host.name_of(screen));
  return screen;
}

void HOST_CALL scr_close(ScrScreen* screen) {
  if (screen != nullptr) {
    // Marked and not freed, as sets are, so a test can still look at the screen's text and hook
    // after the close.
    screen->closed = true;
  }
  fake().record("scr_close(" + fake().name_of(screen) + ")");
}

// Colours are written in hex, while fields, styles and options are written in decimal; a line
// searched for has to match that exactly.
void HOST_CALL scr_set_colours(ScrScreen* screen, uint8_t first, uint8_t second, uint8_t third) {
  fake().record("scr_set_colours(" + fake().name_of(screen) + "," + hex(first) + "," + hex(second) +
                "," + hex(third) + ")");
}

void HOST_CALL scr_set_extra_colour(ScrScreen* screen, uint8_t colour) {
  fake().record("scr_set_extra_colour(" + fake().name_of(screen) + "," + hex(colour) + ")");
}

void HOST_CALL scr_set_style(ScrScreen* screen, int32_t style) {
  fake().record("scr_set_style(" + fake().name_of(screen) + "," + str(style) + ")");
}

void HOST_CALL scr_set_option(ScrScreen* screen, int32_t option) {
  fake().record("scr_set_option(" + fake().name_of(screen) + "," + str(option) + ")");
}

void HOST_CALL scr_set_key_hook(ScrScreen* screen, scr_key_fn hook) {
  if (screen != nullptr) {
    // scr_run calls this hook for each scripted key; a null hook leaves the keys unhandled. The
    // call line does not show which hook was set.
    screen->hook = hook;
  }
  fake().record("scr_set_key_hook(" + fake().name_of(screen) + ")");
}

void HOST_CALL scr_set_mouse(ScrScreen* screen, scr_mouse_fn handler) {
  const std::string name = handler == scr_main_mouse       ? "scr_main_mouse"
                           : handler == sedmou_GreedyClick ? "sedmou_GreedyClick"
                                                           : "other";
  fake().record("scr_set_mouse(" + fake().name_of(screen) + "," + name + ")");
}

int32_t HOST_CALL scr_field_count(ScrScreen* screen) {
  fake().record("scr_field_count(" + fake().name_of(screen) + ")");
  // One count serves all screens, null included.
  return fake().field_count;
}

int32_t HOST_CALL scr_current_field(ScrScreen* screen) {
  fake().record("scr_current_field(" + fake().name_of(screen) + ")");
  return fake().current_field;
}

void HOST_CALL scr_goto_field(ScrScreen* screen, int32_t field) {
  // The current field belongs to the host, not to the screen: moving on one screen changes what
  // scr_current_field gives for another.
  fake().current_field = field;
  fake().record("scr_goto_field(" + fake().name_of(screen) + "," + str(field) + ")");
}

void HOST_CALL scr_set_field_colours(ScrScreen* screen, int32_t field, uint8_t first,
                                     uint8_t second) {
  fake().record("scr_set_field_colours(" + fake().name_of(screen) + "," + str(field) + "," +
                hex(first) + "," + hex(second) + ")");
}

void HOST_CALL scr_protect_field(ScrScreen* screen, int32_t field) {
  fake().record("scr_protect_field(" + fake().name_of(screen) + "," + str(field) + ")");
}

void HOST_CALL scr_unprotect_field(ScrScreen* screen, int32_t field) {
  fake().record("scr_unprotect_field(" + fake().name_of(screen) + "," + str(field) + ")");
}

void HOST_CALL scr_set_field_text(ScrScreen* screen, const char* text, int32_t field) {
  // A field outside field_text is not stored but is still recorded, so a wrong number can be seen
  // in the lines. The text itself must not be null.
  if (screen != nullptr && field >= 0 &&
      static_cast<std::size_t>(field) < screen->field_text.size()) {
    screen->field_text[static_cast<std::size_t>(field)] = text;
  }
  fake().record("scr_set_field_text(" + fake().name_of(screen) + "," + text + "," + str(field) +
                ")");
}

void HOST_CALL scr_draw_field(ScrScreen* screen, int32_t field) {
  fake().record("scr_draw_field(" + fake().name_of(screen) + "," + str(field) + ")");
}

void HOST_CALL scr_show(ScrScreen* screen) {
  fake().record("scr_show(" + fake().name_of(screen) + ")");
}

// A popup's loop gives popup_result; the main screen's loop hands main_keys to its hook until
// a handler ends it or the keys run out.
int32_t HOST_CALL scr_run(ScrScreen* screen) {
  FakeHost& host = fake();
  host.record("scr_run(" + host.name_of(screen) + ")");
  if (screen == nullptr) {
    return 0;
  }
  // A popup returns at once: it takes no keys, calls no hook and records no scr_run_end line.
  if (screen->kind == 1) {
    return host.popup_result;
  }
  // The end is tested before each key, so a hook that calls scr_end or scr_leave still finishes
  // its own key, and the keys after it are not handed over.
  for (std::size_t i = 0; i < host.main_keys.size() && !screen->ended; ++i) {
    const ScriptedKey key = host.main_keys[i];
    // A negative field leaves the current field where the previous key or scr_goto_field put it.
    if (key.field >= 0) {
      host.current_field = key.field;
    }
    const uint8_t handled = screen->hook == nullptr ? 0 : screen->hook(screen, key.key);
    // Recorded after the hook returns, so the calls a key caused stand before its own line.
    host.record("key(" + str(key.key) + ")=" + str(handled));
  }
  host.record("scr_run_end(" + host.name_of(screen) + ")");
  return screen->end_result;
}

void HOST_CALL scr_end(ScrScreen* screen, int32_t result) {
  if (screen != nullptr) {
    screen->ended = true;
    // scr_run gives this value back once its loop stops; if called more than once, the last result
    // counts.
    screen->end_result = result;
  }
  fake().record("scr_end(" + fake().name_of(screen) + "," + str(result) + ")");
}

void HOST_CALL scr_leave(ScrScreen* screen) {
  if (screen != nullptr) {
    // Stops the loop as scr_end does but leaves end_result alone, so scr_run gives the value it
    // already had.
    screen->ended = true;
  }
  fake().record("scr_leave(" + fake().name_of(screen) + ")");
}

void HOST_CALL scr_refresh(ScrScreen* screen) {
  fake().record("scr_refresh(" + fake().name_of(screen) + ")");
}

void HOST_CALL scr_signal(int16_t setting, int32_t duration) {
  fake().record("scr_signal(" + str(setting) + "," + str(duration) + ")");
}

uint8_t HOST_CALL scr_key_ready(void) {
  FakeHost& host = fake();
  // Runs before the queue is looked at, so a key that the test adds here is reported by this same
  // call.
  if (host.before_key_ready) {
    host.before_key_ready();
  }
  // The key is only reported, not taken; scr_read_key removes it.
  const uint8_t ready = host.typed_keys.empty() ? 0 : 1;
  host.record("scr_key_ready()=" + str(ready));
  return ready;
}

int32_t HOST_CALL scr_read_key(void) {
  FakeHost& host = fake();
  int32_t key = 0;
  // Keys come out in the order they were queued. An empty queue gives 0 at once, so a read without
  // a key never blocks a test.
  if (!host.typed_keys.empty()) {
    key = host.typed_keys.front();
    host.typed_keys.pop_front();
  }
  host.record("scr_read_key()=" + str(key));
  return key;
}

}  // extern "C"
