// cscape: the screen library (screen-set files, screens, fields, colours, keyboard, input loop).
//
// Conventions for every function here:
// - Screen sets and screens are opaque handles; null means failure. A handle passed in must be
//   one the library gave and has not closed; null is accepted and ignored.
// - Fields are numbered from 0 in the order of the screen's definition; colours are 8-bit
//   text-mode attributes (high nibble background, low nibble foreground); keys are 32-bit codes
//   (0x1C0D Enter, 0x011B Esc, ...).
// - Texts are NUL-terminated and copied by the library; the caller keeps ownership.
// - Results that a comment does not describe are not used by the module.
// - The Win32 library exports these by ordinal (given in brackets); elsewhere by name.
#pragma once

#include "host/host_abi.h"

extern "C" {

typedef struct ScrSet ScrSet;        // an open screen-set file
typedef struct ScrScreen ScrScreen;  // a loaded screen (a form or a popup)

// Key handler: sees each key of its screen first. Returns 1 when it handled the key, 0 to leave
// it to the library's own handling.
typedef uint8_t(HOST_CALL* scr_key_fn)(ScrScreen* screen, int32_t key);

// Mouse handler: called by the library for a click at (row, column) of the screen.
typedef uint8_t(HOST_CALL* scr_mouse_fn)(ScrScreen* screen, int32_t row, int32_t column);

// Field function: one behaviour of a field (a slot of FieldFuncs), called by the library with
// the field's number and the key that triggered it; its result is the library's affair.
typedef int32_t(HOST_CALL* scr_field_fn)(ScrScreen* screen, int32_t field, int32_t key);

// Object function: a window or border class; the library sends it messages with an argument.
typedef int32_t(HOST_CALL* scr_object_fn)(void* object, int32_t message, void* argument);

// The function of a binding entry; which member is meaningful follows from the name it is bound
// to. All members are one address wide.
typedef union ScrBoundFunction {
  scr_object_fn object;  // window and border classes
  scr_mouse_fn mouse;    // mouse handlers
  scr_key_fn key;        // key handlers
} ScrBoundFunction;

// One entry of a binding table: the names used by a set's screens resolve through it. A table
// ends with an entry whose three fields are null. Entries with neither function nor data only
// declare that the name may be used.
typedef struct BindingEntry {
  const char* name;
  ScrBoundFunction function;
  const void* data;
} BindingEntry;

// Six field functions, slots 1 to 6 at indexes 0 to 5; a slot without a function is null.
typedef struct FieldFuncs {
  scr_field_fn slots[6];
} FieldFuncs;

static_assert(sizeof(BindingEntry) == 12, "binding entries are three 4-byte fields");
static_assert(sizeof(FieldFuncs) == 24, "FieldFuncs holds six 4-byte function addresses");

// Functions and classes of the library that are handed over in binding tables and to
// scr_set_mouse, never called by the module.
int32_t HOST_CALL sedwin_Class(void* object, int32_t message, void* argument);         // [15]
int32_t HOST_CALL bd_prompt(void* object, int32_t message, void* argument);            // [218]
int32_t HOST_CALL bd_1(void* object, int32_t message, void* argument);                 // [219]
uint8_t HOST_CALL sedmou_GreedyClick(ScrScreen* screen, int32_t row, int32_t column);  // [166]
uint8_t HOST_CALL scr_main_mouse(ScrScreen* screen, int32_t row, int32_t column);      // [165]
int32_t HOST_CALL scr_menu_fn1(ScrScreen* screen, int32_t field, int32_t key);         // [181]
int32_t HOST_CALL scr_menu_fn2(ScrScreen* screen, int32_t field, int32_t key);         // [179]
int32_t HOST_CALL scr_menu_fn3(ScrScreen* screen, int32_t field, int32_t key);         // [185]

// [23] Opens the screen-set file at `path` (the module's backslash form); the names its screens
// use resolve through `bindings`, which must stay valid while the set and its screens live.
// Returns null when the file cannot be opened or does not resolve.
ScrSet* HOST_CALL scr_open_set(const char* path, const BindingEntry* bindings);

// [24] Closes a screen set. Screens loaded from it stay usable.
void HOST_CALL scr_close_set(ScrSet* set);

// [25] Loads the screen `name` from `set`; `kind` is 0 for a main screen, 1 for a popup.
// Returns null when the set has no screen of that name.
ScrScreen* HOST_CALL scr_load(ScrSet* set, const char* name, int32_t kind);
inline constexpr int32_t kMainScreenKind = 0;
inline constexpr int32_t kPopupKind = 1;

// [90] Closes a screen and takes it off the display.
void HOST_CALL scr_close(ScrScreen* screen);

// [55] The screen's first, second and third colours.
void HOST_CALL scr_set_colours(ScrScreen* screen, uint8_t first, uint8_t second, uint8_t third);

// [63] The screen's extra colour.
void HOST_CALL scr_set_extra_colour(ScrScreen* screen, uint8_t colour);

// [65] The screen's drawing style (8 for the module's main screen).
void HOST_CALL scr_set_style(ScrScreen* screen, int32_t style);

// [64] A screen option (1 for popups).
void HOST_CALL scr_set_option(ScrScreen* screen, int32_t option);
inline constexpr int32_t kPopupOption = 1;

// [69] Sets the key handler that sees each key of the screen first.
void HOST_CALL scr_set_key_hook(ScrScreen* screen, scr_key_fn hook);

// [59] Sets the screen's mouse handler, one of the library's own.
void HOST_CALL scr_set_mouse(ScrScreen* screen, scr_mouse_fn handler);

// [48] Number of fields of the screen.
int32_t HOST_CALL scr_field_count(ScrScreen* screen);

// [47] Number of the field under the cursor.
int32_t HOST_CALL scr_current_field(ScrScreen* screen);

// [98] Puts the cursor on `field`.
void HOST_CALL scr_goto_field(ScrScreen* screen, int32_t field);

// [143] The field's first and second colours.
void HOST_CALL scr_set_field_colours(ScrScreen* screen, int32_t field, uint8_t first,
                                     uint8_t second);

// [145] The operator can no longer move to or use the field.
void HOST_CALL scr_protect_field(ScrScreen* screen, int32_t field);

// [146] The operator can move to and use the field again.
void HOST_CALL scr_unprotect_field(ScrScreen* screen, int32_t field);

// [139] Copies `text` into the field (not drawn until the field or the screen is drawn).
void HOST_CALL scr_set_field_text(ScrScreen* screen, const char* text, int32_t field);

// [113] Draws the field anew on the display at once.
void HOST_CALL scr_draw_field(ScrScreen* screen, int32_t field);

// [78] Draws the whole screen on the display.
void HOST_CALL scr_show(ScrScreen* screen);

// [89] Runs the screen's input loop until a handler ends it. Returns the loop's result: a
// popup's answer (1 meaning yes), or what scr_end set.
int32_t HOST_CALL scr_run(ScrScreen* screen);

// [67] Ends the screen's input loop with `result`.
void HOST_CALL scr_end(ScrScreen* screen, int32_t result);
// The result the module ends its main screen's loop with.
inline constexpr int32_t kEndResult = 1;

// [92] Ends the screen's input loop, leaving the screen.
void HOST_CALL scr_leave(ScrScreen* screen);

// [80] Brings the display up to date at once.
void HOST_CALL scr_refresh(ScrScreen* screen);

// [4] Gives the audible signal selected by `setting`; `duration` is 10 in every call.
void HOST_CALL scr_signal(int16_t setting, int32_t duration);
inline constexpr int32_t kSignalDuration = 10;

// [9] Non-zero when a key is waiting.
uint8_t HOST_CALL scr_key_ready(void);

// [7] Takes the next key and returns its code; 0 when there is none.
int32_t HOST_CALL scr_read_key(void);

}  // extern "C"
