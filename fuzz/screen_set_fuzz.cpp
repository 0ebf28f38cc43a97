// Screen-set files: whatever the bytes, scr_open_set gives a set or gives the reason, and every
// screen of a set that opens loads, shows, runs its input loop and closes.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/cscape.h"
#include "module/bindings.h"
#include "platform/screen/cscape_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::scratch_directory() + "/SET.L03";
  fuzz::quiet_diagnostics();
  fuzz::write_file(path, data, size);
  // The module's two tables: the names of its main set and of its popups.
  for (const BindingEntry* table : {main_bindings, popup_bindings}) {
    ScrSet* set = scr_open_set(path.c_str(), table);
    if (set == nullptr) {
      continue;
    }
    for (const char* name : {"screen", "popup"}) {
      for (const int32_t kind : {0, 1}) {
        ScrScreen* screen = scr_load(set, name, kind);
        if (screen == nullptr) {
          continue;
        }
        const int32_t fields = scr_field_count(screen);
        for (int32_t field = 0; field < fields; ++field) {
          scr_set_field_text(screen, field % 2 == 0 ? "" : "a text longer than most fields are",
                             field);
        }
        if (fields > 1) {
          scr_protect_field(screen, 0);
        }
        cscape::use_headless("Down Tab Right Up Shift-Tab Left Enter Esc");
        scr_show(screen);
        scr_run(screen);
        scr_draw_field(screen, fields - 1);
        scr_close(screen);
      }
    }
    scr_close_set(set);
  }
  cscape::shutdown();
  return 0;
}
