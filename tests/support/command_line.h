// A Windows command line for CreateProcess: the tests that start a program (the qfix program,
// or the test program again in a child) build it here, so that every argument reaches the
// child's argv as it was.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace windows_command {

// One argument as the C runtime's parser takes it back: in quotes when it is empty or has blanks
// or quotes, its quotes and the backslashes before them escaped.
inline void append_argument(std::string& line, std::string_view argument) {
  if (!line.empty()) {
    line += ' ';
  }
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

// `program` and then each of `arguments`, quoted as append_argument does.
inline std::string line_of(std::string_view program, std::span<const std::string> arguments) {
  std::string line;
  append_argument(line, program);
  for (const std::string& argument : arguments) {
    append_argument(line, argument);
  }
  return line;
}

}  // namespace windows_command
