// Module entry and run: Appstart opens the screen set, loads the form and the menu bar, runs
// the screen library's input loop, and tears down exactly what it opened, in reverse order.
//
// Appstart, in order:
//   - the run's state set afresh from the host's context, the host value in the detail key
//     table before any file is opened;
//   - the main screen set opened: the preferred number, then the fallback;
//   - the form "screen" loaded from it, then the menu bar;
//   - run_main_screen: the form's colours, extra colour, drawing style, key and mouse handlers,
//     its counter fields protected, the idle state shown, the form published to the host, the
//     input loop run and the menu bar unloaded;
//   - the form closed, the set closed, the host told the module has ended, its module flag
//     cleared.
//
// A start-up failure shows its console message, waits for a key, pops the module's entry off
// the host's list and goes on with the teardown, which releases what was opened so far.
#include <cstring>

#include "host/appmenu.h"
#include "host/hostcore.h"
#include "host/mainmenu.h"
#include "maintenance/record_files.h"
#include "module/bindings.h"
#include "module/file_layer.h"
#include "module/keys.h"
#include "module/qfix.h"
#include "module/screen_states.h"

ModuleState module_state;

namespace {

// The form's first and third colours: bright white on blue, whatever the host's settings.
constexpr uint8_t kFormColour = 0x1F;
// The drawing style the form is drawn in.
constexpr int32_t kFormStyle = 8;

// The message shows what the path buffer holds: the path that failed.
void startup_failure(const char* format) {
  hc_message(format, path_buffer());
  console_getchar();
  filelist_pop();
}

ScrSet* open_main_set(int32_t number) {
  if (path_main_set(path_buffer(), kPathSize, number) == 0) {
    return nullptr;  // a path cut short is never opened
  }
  return scr_open_set(path_buffer(), main_bindings);
}

// The form's run, with the screen and the menu bar loaded.
void run_main_screen(ScrScreen* screen) {
  const AppSettings& settings = app_settings();
  scr_set_colours(screen, kFormColour, settings.main_colour, kFormColour);
  scr_set_extra_colour(screen, settings.main_colour2);
  scr_set_style(screen, kFormStyle);
  scr_set_key_hook(screen, screen_key);
  scr_set_mouse(screen, scr_main_mouse);
  // The counters are protected once, here: the idle and busy states never touch them.
  const int32_t fields = scr_field_count(screen);
  for (int32_t field = field_header_count; field < fields; ++field) {
    scr_protect_field(screen, field);
  }
  screen_idle();
  scr_show(screen);
  // The host reaches the form through the context while the loop runs; the menu bar lives as
  // long as the loop.
  module_state.context->screen_handle = screen;
  module_state.context->screen_flag = 0;
  scr_run(screen);
  menu_unload();
}

}  // namespace

extern "C" QFIX_EXPORT int32_t ENTRY_CALL Appstart(AppContext* context) {
  // The host value must be in the key table before any detail file is opened: every open hands
  // the table to the record manager.
  module_state = ModuleState{};
  module_state.context = context;
  record_files.detail_keys[kHostValueKey] = static_cast<uint32_t>(context->host_value);

  // The fallback only when the preferred set does not open.
  ScrSet* set = open_main_set(context->set_info->set_number);
  if (set == nullptr) {
    set = open_main_set(context->settings->fallback_set);
  }
  if (set == nullptr) {
    // The console message names the last path tried.
    startup_failure("\nCan't open %s; press any key...");
  } else {
    module_state.main_set = set;
    ScrScreen* screen = scr_load(set, "screen", kMainScreenKind);
    if (screen == nullptr) {
      startup_failure("\nCan't load 'screen' from %s; press any key...");
    } else {
      module_state.main_screen = screen;
      // Without its menu bar the form does not run.
      if (path_menu(path_buffer(), kPathSize) == 1 && menu_load(path_buffer(), menu_command) != 0) {
        run_main_screen(screen);
      } else {
        startup_failure("\nCan't load %s; press any key...");
      }
      scr_close(screen);
    }
    scr_close_set(set);
  }
  hc_module_end();
  context->module_flag = 0;
  return 0;
}
