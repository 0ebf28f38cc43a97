// Menu-bar definitions: whatever the bytes, menu_load loads a bar or refuses it, and a bar it
// loads opens, moves, runs a command and goes.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/appmenu.h"
#include "platform/screen/cscape_api.h"
#include "platform/screen/pc_keys.h"

namespace {

void HOST_CALL on_command(int32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // menu_load adds the extension itself.
  static const std::string path = fuzz::scratch_directory() + "/BAR";
  fuzz::quiet_diagnostics();
  fuzz::write_file(path + ".MNU", data, size);
  if (menu_load(path.c_str(), on_command) != 0) {
    cscape::use_headless("Right Right Left Tab Shift-Tab h 1 Enter F10");
    menu_offer_key(cscape::key::f10);
    for (const char letter : {'h', 'X', '7'}) {
      if (const auto key = cscape::key::alt(letter)) {
        menu_offer_key(*key);
      }
    }
    menu_unload();
  }
  cscape::shutdown();
  return 0;
}
