// A recording fake of the host's libraries (hostcore, appmenu, MainMenu, HelpSys, datetime and
// the screen library). Every call is recorded as one line of text, in order, for example
// "scr_set_field_colours(screen1,0,0x5F,0x6F)"; screens and sets are named by the order of their
// creation ("screen1", "set1"). Each call's result comes from a member a test may set. The host
// records handed to Appstart are owned here.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/appmenu.h"
#include "host/cscape.h"
#include "host/hostcore.h"
#include "module/qfix.h"
#include "report/error_log.h"
#include "tests/fake/fake_records.h"

// What the fake keeps of a screen; reachable for assertions.
struct ScrScreen {
  int id;
  std::string name;
  int32_t kind;
  scr_key_fn hook = nullptr;
  bool ended = false;
  int32_t end_result = 0;
  bool closed = false;
  std::vector<std::string> field_text = std::vector<std::string>(16);
};

struct ScrSet {
  int id;
  std::string path;
  bool closed = false;
};

// One key the fake main screen's input loop hands to the key hook, with the cursor on `field`
// (or where it already is, for -1).
struct ScriptedKey {
  int32_t key;
  int32_t field = -1;
};

struct FakeHost {
  FakeHost();

  // Every call, in order.
  std::vector<std::string> calls;

  // The host's records; context points at the others.
  AppSettings settings{};
  AppLocation location{};
  AppSetInfo set_info{};
  AppContext context{};
  std::string popup_prefix = "C:\\POP\\";
  std::string root_prefix = "C:\\";
  std::string data_prefix = "C:\\DATA\\";
  char identity[8] = {'O', 'P', 'E', 'R', 'A', 'T', 'O', 'R'};  // the host's 8-byte area
  bool has_identity = true;                                     // false: hc_identity gives null
  std::deque<hc_time> now_values;  // hc_now takes these in turn, then `now`
  hc_time now = 1000;
  std::function<std::string(hc_time)> date_for = [](hc_time) { return "12/22/26"; };
  std::function<std::string(hc_time)> time_for;  // default "T" and 7 digits of the value

  // Screen library results.
  std::function<bool(std::string_view path)> set_opens = [](std::string_view) { return true; };
  std::function<bool(std::string_view path, std::string_view name)> set_has_screen =
      [](std::string_view, std::string_view) { return true; };
  int32_t field_count = 6;
  int32_t current_field = 0;
  std::vector<ScriptedKey> main_keys;      // the main screen's input loop hands these to its hook
  int32_t popup_result = 1;                // what scr_run of a popup gives
  std::deque<int32_t> typed_keys;          // what scr_key_ready / scr_read_key see
  std::function<void()> before_key_ready;  // called at every scr_key_ready, before it looks

  // Menu bar, module list.
  uint8_t menu_load_result = 1;
  std::function<uint8_t(int32_t key)> offer_key = [](int32_t) -> uint8_t { return 0; };
  menu_command_fn menu_callback = nullptr;       // while the bar is loaded
  menu_command_fn menu_load_callback = nullptr;  // what the last menu_load was given
  int32_t filelist_pop_result = 1;

  // Error log: the bytes of every request and of the record it pointed to, at post time.
  std::vector<PostRequest> requests;
  std::vector<ErrorRecord> posted;

  // Console.
  std::vector<std::string> messages;  // each hc_message, formatted
  int32_t module_flag_at_end = -1;    // context.module_flag when hc_module_end was called

  FakeRecords records;

  // Calls whose line starts with `prefix`, in order.
  std::vector<std::string> calls_starting(std::string_view prefix) const;
  // Position of the first call equal to `line` at or after `from`; calls.size() when none.
  std::size_t find_call(std::string_view line, std::size_t from = 0) const;
  // Number of calls equal to `line`.
  std::size_t count_call(std::string_view line) const;

  // Handles the fake gave out; they stay so that tests can look at them after a close.
  std::vector<std::unique_ptr<ScrSet>> sets;
  std::vector<std::unique_ptr<ScrScreen>> screens;
  std::string name_of(const ScrSet* set) const;
  std::string name_of(const ScrScreen* screen) const;

  void record(std::string line) { calls.push_back(std::move(line)); }
};

// The fake the host functions use. Tests create one per case through fake_reset().
FakeHost& fake();
FakeHost& fake_reset();
