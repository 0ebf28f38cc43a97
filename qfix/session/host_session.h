// One start of the module as the host starts it: the host core configured from the host tree,
// the screen backend chosen, the module's entry on the module list, the module library loaded
// and its Appstart called with the host's records.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "qfix/tree/host_config.h"

namespace qfix_tool {

struct SessionOptions {
  std::optional<std::string> keys;    // a key script: headless; none: the terminal
  std::filesystem::path screen_dump;  // headless only: where the screen is written
  bool dump_attributes = false;
  // Called now and then while the module runs (headless), for a progress line.
  std::function<void()> on_progress;
  // Called at each signal the module gives (the completion of an operation, while it still
  // holds the tree).
  std::function<void()> on_signal;
  // Standard output is kept for one JSON object: what the module shows on the host's console
  // (its start-up failure) goes to standard error instead.
  bool console_on_stderr = false;
};

struct SessionOutcome {
  bool start_failed = false;  // the module showed a start-up failure and returned
  std::string console_text;   // what it showed on the host's console
  bool input_ended = false;   // the key script ran out before the module was left
  // The operator left with Esc or F10 while the terminal was too small for the form, which ends
  // the module's input loops as if no key were to come.
  bool left_at_size_notice = false;
  int signals = 0;  // audible signals the module gave (completions, popups)
  // SIGINT, SIGTERM or SIGHUP when one asked the program to stop, which ends the module's input
  // loops as if no key were to come (a rebuild under way stops as on Esc); 0 when none came.
  int stop_signal = 0;
  // Error records the host could not append to its error log, and the last reason: "PATH:
  // the system's reason".
  int failed_posts = 0;
  std::string post_failure;
};

// The module library: libqfix.so beside the qfix program.
std::filesystem::path module_library_path();

// Starts the module once and returns when Appstart has returned. Throws CommandError (with what
// failed and how to fix it) when the module library or the terminal cannot be had, or the
// module's work folder TEMP is a link (tree_guard.h).
SessionOutcome run_module(const HostConfig& config, const SessionOptions& options);

}  // namespace qfix_tool
