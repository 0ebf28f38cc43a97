// A name in single quotes, as the stand-ins' messages about their definition files show it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// 'name'. Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict, its bug 105651) on a
// string literal joined to a temporary string with operator+.
inline std::string quoted(std::string_view name) {
  std::string text;
  text.reserve(name.size() + 2);
  text += '\'';
  text += name;
  text += '\'';
  return text;
}

}  // namespace platform
