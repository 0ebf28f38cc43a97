// Paths as the module and the host write them (DOS style, backslashes) turned into the paths of
// this system. Shared by every stand-in that opens a file the module names.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The native form of a module path: on Windows the path as it is (backslashes are native there,
// and the texts are the host's 8-bit code page, as the A functions take them); elsewhere every
// backslash becomes '/'.
inline std::string native_path(std::string_view module_path) {
  std::string native(module_path);
#if !defined(_WIN32)
  for (char& c : native) {
    if (c == '\\') {
      c = '/';
    }
  }
#endif
  return native;
}

}  // namespace platform
