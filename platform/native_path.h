// Paths as the module and the host write them (DOS style, backslashes) turned into the paths of
// this system. Shared by every stand-in that opens a file the module names.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The native form of a module path: every backslash becomes '/'. On Win32 backslashes are the
// system's own: the path stays as it is.
inline std::string native_path(std::string_view module_path) {
  std::string native(module_path);
#if defined(_WIN32)
  return native;
#endif
  for (char& c : native) {
    if (c == '\\') {
      c = '/';
    }
  }
  return native;
}

}  // namespace platform
