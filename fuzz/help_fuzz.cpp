// Help sets: whatever the bytes, helpsys_go shows the context asked for, or a notice saying why
// it cannot, scrolls it and closes it again.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/helpsys.h"
#include "platform/screen/cscape_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::scratch_directory() + "/HELP";
  fuzz::quiet_diagnostics();
  fuzz::write_file(path, data, size);
  // 3000 is the module's context; 0 and 65535 are the ends of the range.
  for (const uint16_t context : {3000, 0, 65535}) {
    cscape::use_headless("Down Down PgDn End Up PgUp Home x Esc");
    helpsys_go(path.c_str(), context);
  }
  cscape::shutdown();
  return 0;
}
