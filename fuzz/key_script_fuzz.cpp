// Key scripts: whatever the text, parse_key_script gives keys or std::invalid_argument.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "platform/screen/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  try {
    cscape::parse_key_script(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
