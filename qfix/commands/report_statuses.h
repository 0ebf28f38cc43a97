// The record manager's status numbers that a run's report lines carry, explained for the
// operator who reads the lines on the terminal.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qfix/commands/errors_command.h"
#include "qfix/tree/host_config.h"

namespace qfix_tool {

// One line for each status number of the report lines in `report_text`, once for each file it
// concerns, and for each failed copy, in the order of the lines: "status 12: file or directory
// not found: DATA/QHEAD.DBF". The file is the live one for opens of the existing file and reads,
// the rebuilt one in TEMP for opens of the new file, writes and closes; the summary's status is
// the live header file's last read unless it is the status of the run's last failed call. A
// rebuilt file is a copy of its template, and a failed copy (a template laid in TEMP, an empty
// operation's, a copy-back) is explained by the file failure of `posted` (the run's, in order)
// that names its source or destination: which file and the system's reason, and that `qfix
// errors` lists the records. A path inside the tree is given from the tree.
std::vector<std::string> explain_statuses(std::string_view report_text, const HostConfig& config,
                                          std::span<const PostedFailure> posted = {});

}  // namespace qfix_tool
