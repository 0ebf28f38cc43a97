// The host's records: what the host hands Appstart, laid out byte for byte as the host stores
// them (32-bit, least significant byte first), and the entry itself. The module touches only the
// fields named here and leaves every other byte to the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/cscape.h"
#include "host/host_abi.h"

// The host's display settings. Byte-packed: several 16-bit fields stand at odd offsets.
#pragma pack(push, 1)
struct AppSettings {
  uint8_t host_0[5];
  int16_t done_signal;      // signal given after an operation succeeded
  uint8_t popup_signal_on;  // non-zero: a signal whenever a popup opens
  int16_t popup_signal;     // that signal
  uint8_t host_10[7];
  uint8_t main_colour;   // second colour of the main screen
  uint8_t main_colour2;  // extra colour of the main screen
  uint8_t host_19[9];
  uint8_t popup_colour_a;  // second colour of popups
  uint8_t popup_colour_b;  // extra colour of popups
  uint8_t popup_colour_c;  // first colour of popups
  uint8_t popup_colour_d;  // third colour of popups
  uint8_t host_32[65];
  int16_t fallback_set;  // screen-set number tried when set_number's file does not open
};
#pragma pack(pop)

static_assert(offsetof(AppSettings, done_signal) == 5);
static_assert(offsetof(AppSettings, popup_signal_on) == 7);
static_assert(offsetof(AppSettings, popup_signal) == 8);
static_assert(offsetof(AppSettings, main_colour) == 17);
static_assert(offsetof(AppSettings, main_colour2) == 18);
static_assert(offsetof(AppSettings, popup_colour_a) == 28);
static_assert(offsetof(AppSettings, popup_colour_b) == 29);
static_assert(offsetof(AppSettings, popup_colour_c) == 30);
static_assert(offsetof(AppSettings, popup_colour_d) == 31);
static_assert(offsetof(AppSettings, fallback_set) == 97);
static_assert(sizeof(AppSettings) == 99);

// Names of at most 8 characters, NUL-terminated, from which the module's paths are built.
struct AppLocation {
  char base_dir[9];     // first directory level under the root prefix
  char module_dir[9];   // second directory level: the module's own directory
  char module_name[9];  // base name of the screen-set and menu-bar files
};

static_assert(offsetof(AppLocation, base_dir) == 0);
static_assert(offsetof(AppLocation, module_dir) == 9);
static_assert(offsetof(AppLocation, module_name) == 18);
static_assert(sizeof(AppLocation) == 27);

// The host record that AppContext.set_info points to; the module reads set_number only.
struct AppSetInfo {
  uint8_t host_0[48];
  int32_t set_number;  // preferred screen-set number
};

static_assert(offsetof(AppSetInfo, set_number) == 48);

// The host's context record, valid for the whole call of Appstart.
struct AppContext {
  uint8_t host_0[8];
  AppSettings* settings;
  const char* popup_prefix;  // path prefix of the exit confirmation popup
  AppLocation* location;
  uint8_t host_20[4];
  AppSetInfo* set_info;
  uint8_t host_28[8];
  int32_t module_flag;       // written 0 just before Appstart returns
  ScrScreen* screen_handle;  // the main screen, written just before the input loop runs
  int16_t screen_flag;       // written 0 just before the input loop runs
  uint8_t host_46[14];
  int32_t host_value;  // read once, at the start of Appstart
};

static_assert(offsetof(AppContext, settings) == 8);
static_assert(offsetof(AppContext, popup_prefix) == 12);
static_assert(offsetof(AppContext, location) == 16);
static_assert(offsetof(AppContext, set_info) == 24);
static_assert(offsetof(AppContext, module_flag) == 36);
static_assert(offsetof(AppContext, screen_handle) == 40);
static_assert(offsetof(AppContext, screen_flag) == 44);
static_assert(offsetof(AppContext, host_value) == 60);

// The module's single entry point. The Win32 module exports it as _Appstart@4 (stdcall, one
// 4-byte argument); an ELF symbol cannot carry that name, since the linker reads '@' as a symbol
// version, so elsewhere it is exported as Appstart with C linkage. Always returns 0.
extern "C" QFIX_EXPORT int32_t ENTRY_CALL Appstart(AppContext* context);
