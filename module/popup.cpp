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

// In order: the popup's set opened (the preferred number, then the fallback), the screen
// "popup" loaded and the set closed, the popup signal when the settings ask for one, the
// colours, key handler, screen option, greedy mouse handler and extra colour, the cursor on the
// initial field, the popup shown and its loop run, the popup closed and its answer given back
// unchanged.
int32_t popup_run(const char* base, int32_t initial_field) {
  const AppContext& context = *module_state.context;
  const AppSettings& settings = *context.settings;
  char path[kPathSize];

  ScrSet* set = open_popup_set(path, base, context.set_info->set_number);
  if (set == nullptr) {
    set = open_popup_set(path, base, settings.fallback_set);
  }
  if (set == nullptr) {
    // The operator sees nothing: the error record names the last path tried.
    errlog_post(hc_identity(), kErrorPopupSet, path);
    return -1;
  }
  ScrScreen* popup = scr_load(set, "popup", kPopupKind);
  // A loaded screen no longer needs its set, so the set is closed before anything can fail.
  scr_close_set(set);
  if (popup == nullptr) {
    errlog_post(hc_identity(), kErrorPopupScreen, path);
    return -1;
  }
  if (settings.popup_signal_on != 0) {
    scr_signal(settings.popup_signal, kSignalDuration);
  }
  scr_set_colours(popup, settings.popup_colour_c, settings.popup_colour_a, settings.popup_colour_d);
  scr_set_key_hook(popup, popup_special);
  scr_set_option(popup, kPopupOption);
  scr_set_mouse(popup, sedmou_GreedyClick);
  scr_set_extra_colour(popup, settings.popup_colour_b);
  scr_goto_field(popup, initial_field);
  scr_show(popup);
  const int32_t result = scr_run(popup);
  scr_close(popup);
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
