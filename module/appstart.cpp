// Module entry and run: Appstart opens the screen set, loads the form and the menu bar, runs
// the screen library's input loop, and tears down exactly what it opened, in reverse order.
//
//   start-up (1-5: Appstart, open_main_set; 6-11: run_main_screen)
//     --> input loop (12: run_main_screen, scr_run)
//     --> teardown (13 screen, 14 set, 15 end notice: Appstart)
//
// A start-up failure shows its console message, waits for a key, pops the module's entry off
// the host's list and enters the teardown where it releases what was opened so far.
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

// Steps 6 to 12, with the screen and the menu bar loaded.
void run_main_screen(ScrScreen* screen) {
  const AppSettings& settings = app_settings();
  // 6. The main screen's colours from the host's settings.
  scr_set_colours(screen, 0x1F, settings.main_colour, 0x1F);
  // 7. Its extra colour.
  scr_set_extra_colour(screen, settings.main_colour2);
  // 8. Its drawing style.
  scr_set_style(screen, 8);
  // 9. The module's key handler and the main screen's mouse handler.
  scr_set_key_hook(screen, screen_key);
  scr_set_mouse(screen, scr_main_mouse);
  // 10. The counter fields are protected once, before the first idle state.
  const int32_t fields = scr_field_count(screen);
  for (int32_t field = field_header_count; field < fields; ++field) {
    scr_protect_field(screen, field);
  }
  // 11. Idle state, and the form shown.
  screen_idle();
  scr_show(screen);
  // 12. Publish the form to the host and run the input loop until the module is left; the menu
  // bar goes with the loop.
  module_state.context->screen_handle = screen;
  module_state.context->screen_flag = 0;
  scr_run(screen);
  menu_unload();
}

}  // namespace

extern "C" QFIX_EXPORT int32_t ENTRY_CALL Appstart(AppContext* context) {
  // 1. Start the run's state afresh from the host's context; the run's host_value goes into the
  // detail key table before any file is opened.
  module_state = ModuleState{};
  module_state.context = context;
  record_files.detail_keys[2] = static_cast<uint32_t>(context->host_value);

  // 2. Open the main screen set: the preferred number, the fallback only when that file does
  // not open.
  ScrSet* set = open_main_set(context->set_info->set_number);
  if (set == nullptr) {
    set = open_main_set(context->settings->fallback_set);
  }
  if (set == nullptr) {
    // 3. No set: the console message names the last path tried.
    startup_failure("\nCan't open %s; press any key...");
  } else {
    module_state.main_set = set;
    // 4. Load the form "screen" from the set.
    ScrScreen* screen = scr_load(set, "screen", 0);
    if (screen == nullptr) {
      startup_failure("\nCan't load 'screen' from %s; press any key...");
    } else {
      module_state.main_screen = screen;
      // 5. Load the menu bar; with it the form runs (steps 6 to 12).
      if (path_menu(path_buffer(), kPathSize) == 1 && menu_load(path_buffer(), menu_command) != 0) {
        run_main_screen(screen);
      } else {
        startup_failure("\nCan't load %s; press any key...");
      }
      // 13. Close the form.
      scr_close(screen);
    }
    // 14. Close the screen set.
    scr_close_set(set);
  }
  // 15. Tell the host the module has ended, then clear its module flag.
  hc_module_end();
  context->module_flag = 0;
  return 0;
}
