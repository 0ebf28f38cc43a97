#include "module/popup.h"

#include "host/hostcore.h"
#include "module/bindings.h"
#include "module/module_state.h"
#include "module/paths.h"
#include "report/error_log.h"

namespace {

// Builds the set path with `number` in `path` and opens it; null when the path does not fit or
// the file does not open.
ScrSet* open_popup_set(char* path, const char* base, int32_t number) {
  if (path_popup_set(path, kPathSize, base, number) == 0) {
    return nullptr;
  }
  return scr_open_set(path, popup_bindings);
}

}  // namespace

int32_t popup_run(const char* base, int32_t initial_field) {
  const AppContext& context = *module_state.context;
  const AppSettings& settings = *context.settings;
  char path[kPathSize];

  // 1. Open the popup's set: the preferred number first, the fallback only when that set does
  // not open.
  ScrSet* set = open_popup_set(path, base, context.set_info->set_number);
  if (set == nullptr) {
    set = open_popup_set(path, base, settings.fallback_set);
  }
  // 2. No set: post the last path tried; the operator sees nothing.
  if (set == nullptr) {
    errlog_post(hc_identity(), kErrorPopupSet, path);
    return -1;
  }
  // 3. Load the screen "popup" from the set.
  ScrScreen* popup = scr_load(set, "popup", 1);
  // 4. Close the set: the loaded popup does not need it any more.
  scr_close_set(set);
  // 5. No such screen: post the path of the set that opened.
  if (popup == nullptr) {
    errlog_post(hc_identity(), kErrorPopupScreen, path);
    return -1;
  }
  // 6. The popup signal, when the host's settings ask for one.
  if (settings.popup_signal_on != 0) {
    scr_signal(settings.popup_signal, 10);
  }
  // 7. The popup colours from the host's settings.
  scr_set_colours(popup, settings.popup_colour_c, settings.popup_colour_a, settings.popup_colour_d);
  // 8. Its key handler, which leaves every key to the library.
  scr_set_key_hook(popup, popup_special);
  // 9. The popups' screen option.
  scr_set_option(popup, 1);
  // 10. The greedy mouse handler.
  scr_set_mouse(popup, sedmou_GreedyClick);
  // 11. Its extra colour.
  scr_set_extra_colour(popup, settings.popup_colour_b);
  // 12. The cursor on the initial field.
  scr_goto_field(popup, initial_field);
  // 13. Show it over the main screen.
  scr_show(popup);
  // 14. Run its input loop: the operator's answer.
  const int32_t result = scr_run(popup);
  // 15. Close it.
  scr_close(popup);
  // 16. Give the answer unchanged.
  return result;
}

uint8_t exit_confirm() {
  char base[kPathSize];
  if (path_exit_popup_base(base, sizeof base) == 0) {
    // A base that does not fit names no set that could be opened: the popup cannot be shown.
    errlog_post(hc_identity(), kErrorPopupSet, base);
    return 0;
  }
  return popup_run(base, 0) == 1 ? 1 : 0;
}

uint8_t HOST_CALL popup_special(ScrScreen*, int32_t) {
  return 0;
}
