// The record manager's status numbers that a run's report lines carry, explained for the
// operator who reads the lines on the terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qfix/host_config.h"

namespace qfix_tool {

// One line for each status number of the report lines in `report_text`, once for each file it
// concerns, in the order of first appearance: "status 12: file or directory not found:
// DATA/QHEAD.DBF". The file is the live one for opens of the existing file and reads, the
// rebuilt one in TEMP for opens of the new file, writes and closes; the summary's status is the
// live header file's last read unless it is the status of the run's last failed call. A path
// inside the tree is given from the tree.
std::vector<std::string> explain_statuses(std::string_view report_text, const HostConfig& config);

}  // namespace qfix_tool
