// What a terminal (or console window) too small for the 80x25 screen shows instead of it: a
// notice of the size needed, laid out to fit the terminal it is shown in.
#pragma once

#include <string>
#include <vector>

#include "platform/screen/export.h"

namespace cscape {

// The notice for a terminal of `columns` x `rows`, as the lines to show from its top left corner:
// at most `rows` lines of at most `columns` characters, all printable ASCII. The longest wording
// that fits whole, word-wrapped, is taken; when even the shortest does not, it is cut to fit.
// Nothing for a terminal without a cell.
CSCAPE_API std::vector<std::string> size_notice(int columns, int rows);

}  // namespace cscape
