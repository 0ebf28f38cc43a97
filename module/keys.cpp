#include "module/keys.h"

#include "host/appmenu.h"
#include "host/helpsys.h"
#include "host/mainmenu.h"
#include "maintenance/empty.h"
#include "maintenance/rebuild.h"
#include "module/module_state.h"
#include "module/paths.h"
#include "module/popup.h"
#include "module/screen_states.h"

namespace {

constexpr uint16_t kHelpContext = 3000;

}  // namespace

// In order: the selection keys act on the current field, the menu bar is offered the rest,
// Esc is swallowed, and what is left goes to the screen library.
uint8_t HOST_CALL screen_key(ScrScreen* screen, int32_t key) {
  // The selection keys never reach the menu bar, whatever the field.
  if (key == key_enter || key == key_select) {
    switch (scr_current_field(screen)) {
      case field_rebuild:
        fix_rebuild();
        break;
      case field_empty:
        fix_empty();
        break;
      case field_leave:
        filelist_pop();  // the loop ends whatever the list says
        scr_end(screen, kEndResult);
        break;
      default:
        break;
    }
    return 1;
  }
  // Any answer but exactly 1 leaves the key to the screen library.
  if (menu_offer_key(key) == 1) {
    return 1;
  }
  // Handled here so that the module is left only by its own field and commands, never by Esc.
  if (key == key_esc) {
    return 1;
  }
  return 0;
}

void HOST_CALL menu_command(int32_t command) {
  switch (command) {
    case command_help:
      if (path_help(path_buffer(), kPathSize) == 1) {
        helpsys_go(path_buffer(), kHelpContext);
      }
      break;
    case command_exit:
      if (may_leave() == 1 && exit_confirm() == 1) {
        filelist_clear();
        scr_end(module_state.main_screen, kEndResult);
      }
      break;
    case command_leave:
      if (may_leave() != 0 && filelist_pop() != 0) {
        scr_leave(module_state.main_screen);
      }
      break;
    default:
      break;
  }
}

uint8_t may_leave() {
  return 1;
}
