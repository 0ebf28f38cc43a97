// The host tree's files that ship with the program (qfix/tree/shipped in the sources): the module's
// screen set, menu bar and help, and the exit confirmation popup.
#pragma once

#include <string_view>
#include <vector>

namespace qfix_tool {

struct ShippedFile {
  std::string_view path;  // relative to the host tree, '/'-separated
  std::string_view bytes;
};

const std::vector<ShippedFile>& shipped_files();

}  // namespace qfix_tool
