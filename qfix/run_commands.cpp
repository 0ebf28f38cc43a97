// The module started from the command line: interactively (`run`), or headless with the keys
// an operator would press to start one operation and leave (`rebuild`, `empty`).
#include "qfix/run_commands.h"

#include <cstdio>
#include <iostream>
#include <iterator>

#include "platform/hostcore/host_core.h"
#include "platform/regular_file.h"
#include "platform/screen/cscape_api.h"
#include "qfix/command.h"
#include "qfix/host_config.h"
#include "qfix/host_session.h"
#include "qfix/init_command.h"
#include "qfix/json_output.h"
#include "qfix/live_files.h"
#include "qfix/rebuild_preview.h"
#include "qfix/report_statuses.h"
#include "qfix/session_backup.h"
#include "qfix/system.h"
#include "qfix/tree_guard.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;

// The keys of one operation from the form's first field: the action, then the leave field,
// on which the module puts the cursor after every operation.
constexpr char kRebuildKeys[] = "Enter Enter";
constexpr char kEmptyKeys[] = "Down Enter Enter";

std::string count_text(const std::optional<uint64_t>& count) {
  return count ? std::to_string(*count) : "?";
}

uintmax_t size_of(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// What a run added to FIXLOG.TXT, with the report's CR LF line ends and form feeds taken out;
// nothing when the report is not a file that can be read (the module could not write it).
std::string added_report_text(const fs::path& report, uintmax_t size_before) {
  std::string text;
  if (!platform::read_regular_file_part(report, size_before, text.max_size(), text).empty()) {
    return "";
  }
  std::string shown;
  for (char c : text) {
    if (c != '\r' && c != '\f') {
      shown.push_back(c);
    }
  }
  return shown;
}

// The run's report is the operator's only account of it: when the module could not write it,
// why, on standard error and in the host's log.
void report_lost(const fs::path& report) {
  const std::string why = system::why_not_writable(report);
  const std::string line = "the module could not write its report " + report.string() + ": " +
                           (why.empty() ? "its lines did not reach the file" : why);
  std::cerr << "qfix: " << line << "\n";
  hostcore::log_line(line);
}

// Error records that the host could not append to its error log: how many, where and why (the
// host's log has the line of each).
void posts_lost(const SessionOutcome& outcome) {
  if (outcome.failed_posts > 0) {
    std::cerr << "qfix: " << outcome.failed_posts
              << " error records of the module could not be appended to the error log "
              << outcome.post_failure << "\n";
  }
}

// The status numbers of the report lines, explained after them.
void print_explained_statuses(const std::string& report_text, const HostConfig& config) {
  for (const std::string& line : explain_statuses(report_text, config)) {
    std::cout << line << "\n";
  }
}

// The counters of the form on one line of the terminal, while the operation runs.
std::function<void()> progress_line() {
  if (!system::is_terminal(2)) {
    return {};
  }
  return [] {
    const std::vector<std::string> fields = cscape::top_screen_fields();
    if (fields.size() > 5) {
      std::fprintf(stderr, "\r  header records read: %s   detail records read: %s ",
                   fields[4].c_str(), fields[5].c_str());
      std::fflush(stderr);
    }
  };
}

// "SIGTERM", as a shell names the signals that stop a session.
std::string signal_name(int number) {
  switch (number) {
    case system::kStopInterrupt:
      return "SIGINT";
    case system::kStopTerminate:
      return "SIGTERM";
    case system::kStopHangUp:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(number);
  }
}

// The exit status of a session that did not get to run the module to its end, with a message
// on standard error: the module could not start, or the key script ran out. Nothing for a
// session that left the module, by its keys or because a signal stopped it.
std::optional<int> session_failure(const SessionOutcome& outcome) {
  if (outcome.start_failed) {
    std::cerr << "\nqfix: the module could not start (see the message above and the host log)\n";
    return kExitStartFailed;
  }
  if (outcome.input_ended && outcome.stop_signal == 0) {
    std::cerr << "qfix: the key script ended before the module was left\n";
    return kExitScriptEnded;
  }
  return std::nullopt;
}

// The session's backup of the live files (session_backup.h), made before the module starts;
// the module does not start without it unless backups are off.
SessionBackup keep_live_files(const HostConfig& config, const char* command) {
  try {
    return SessionBackup::begin(config, command, kLiveFileNames, false);
  } catch (const CommandError& e) {
    throw CommandError(std::string(e.what()) +
                       "; the module was not started (keep = 0 in [backup] of qfix.toml runs "
                       "it without a backup)");
  }
}

// Ends the session's backup; gives the kept session's name, or nothing (a failure is said on
// standard error).
std::optional<std::string> end_backup(SessionBackup& backup) {
  try {
    return backup.finish();
  } catch (const CommandError& e) {
    std::cerr << "qfix: the session's backup could not be ended: " << e.what() << "\n";
    return std::nullopt;
  }
}

void print_backup(const std::optional<std::string>& kept, const HostConfig& config) {
  if (kept) {
    std::cout << "qfix: the live files as they were are kept as session " << *kept << " ('qfix "
              << "restore " << config.tree.string() << "' puts them back)\n";
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// One operation, headless, with the counts of the live files before and after: as text, or as
// one JSON object.
int run_operation(const fs::path& tree, const char* keys, bool rebuild, bool as_json) {
  const HostConfig config = enter_tree(tree);
  const fs::path header = live_file(config, kLiveFileNames[0]);
  const fs::path detail = live_file(config, kLiveFileNames[1]);
  const fs::path report = config.module_directory() / "FIXLOG.TXT";
  const auto headers_before = record_count(header);
  const auto details_before = record_count(detail);
  const uintmax_t report_before = size_of(report);
  // What tells whether the live files were left alone: a file replaced (a new copy renamed into
  // place) has another identity, one written another time of change.
  const std::string header_before = system::file_state(header);
  const std::string detail_before = system::file_state(detail);

  SessionBackup backup = keep_live_files(config, rebuild ? "rebuild" : "empty");
  SessionOptions options;
  options.keys = keys;
  options.on_progress = progress_line();
  const SessionOutcome outcome = run_module(config, options);
  if (options.on_progress) {
    std::fprintf(stderr, "\n");
  }
  const std::optional<std::string> kept = end_backup(backup);
  if (const std::optional<int> exit = session_failure(outcome)) {
    return *exit;
  }
  const std::string added = added_report_text(report, report_before);
  const std::vector<std::string> explained = explain_statuses(added, config);
  // A rebuild always writes lines; an empty operation only its failures.
  std::error_code error;
  const bool lost = (rebuild && added.empty()) || !fs::is_regular_file(report, error);
  if (lost) {
    report_lost(report);
  }
  posts_lost(outcome);
  const auto headers_after = record_count(header);
  const auto details_after = record_count(detail);
  const bool completed = outcome.signals > 0;
  std::optional<uint64_t> dropped;
  // A rebuild that carried more details than the file had (headers that repeat a leading value
  // carry its details again) dropped an unknown number.
  if (rebuild && completed && details_before && details_after &&
      *details_before >= *details_after) {
    dropped = *details_before - *details_after;
  }
  const bool unchanged =
      system::file_state(header) == header_before && system::file_state(detail) == detail_before;
  const int exit_code = completed ? kExitOk : kExitNotCompleted;
  const char* operation = rebuild ? "rebuild" : "empty operation";
  const char* why =
      lost ? "its report could not be written (see above)" : "the report lines above say why";
  if (outcome.stop_signal != 0) {
    // The signal stopped the operation as Esc would, or took effect after it had ended.
    std::cerr << "qfix: stopped by " << signal_name(outcome.stop_signal) << "; the " << operation;
    if (completed) {
      std::cerr << " had completed before the stop took effect\n";
    } else if (unchanged) {
      std::cerr << " did not complete (the live files are as they were)\n";
    } else {
      std::cerr << " did not complete; " << why << "\n";
    }
  }

  if (as_json) {
    nlohmann::ordered_json result = {
        {"operation", rebuild ? "rebuild" : "empty"},
        {"completed", completed},
        {"stopped_by", outcome.stop_signal != 0
                           ? nlohmann::ordered_json(signal_name(outcome.stop_signal))
                           : nlohmann::ordered_json(nullptr)},
        {"files",
         {{kLiveFileNames[0],
           {{"before", or_null(headers_before)}, {"after", or_null(headers_after)}}},
          {kLiveFileNames[1],
           {{"before", or_null(details_before)}, {"after", or_null(details_after)}}}}},
        {"orphans_dropped", or_null(dropped)},
        {"report_lines", lines_of(added)},
        {"statuses", explained},
        {"report_lost", lost},
        {"failed_posts", outcome.failed_posts},
        {"backup", or_null(kept)},
        {"exit_status", exit_code}};
    std::cout << json_text(result) << "\n";
    return exit_code;
  }
  std::cout << added;
  for (const std::string& line : explained) {
    std::cout << line << "\n";
  }
  std::cout << kLiveFileNames[0] << ": " << count_text(headers_before) << " -> "
            << count_text(headers_after) << " records\n";
  std::cout << kLiveFileNames[1] << ": " << count_text(details_before) << " -> "
            << count_text(details_after) << " records";
  if (dropped) {
    std::cout << " (" << *dropped << " orphan detail records dropped)";
  }
  std::cout << "\n";
  print_backup(kept, config);
  if (!completed && outcome.stop_signal == 0) {
    std::cout << "qfix: the " << operation << " did not complete; " << why << "\n";
  }
  return exit_code;
}

}  // namespace

int run_rebuild(const fs::path& tree, bool as_json) {
  return run_operation(tree, kRebuildKeys, true, as_json);
}

void add_run_commands(CLI::App& app, int& exit_code) {
  struct Options {
    std::string tree;
    std::optional<std::string> keys;
    std::string screen;
    bool attributes = false;
    bool dry_run = false;  // rebuild only
    bool json = false;
  };
  auto options = std::make_shared<Options>();

  CLI::App* run = app.add_subcommand(
      "run", "Start the module in a host tree (without DIR: ./qfix-demo, made when absent).");
  run->add_option("DIR", options->tree, "The host tree");
  run->add_option("--keys", options->keys,
                  "Run headless, typing these keys (docs/screen-library.md: key scripts)");
  run->add_option("--screen", options->screen,
                  "Headless: write the screen to this file whenever a key is read");
  run->add_flag("--attributes", options->attributes, "With --screen: the attributes too");
  run->callback([options, &exit_code] {
    fs::path tree = options->tree;
    if (tree.empty()) {
      tree = kDemoTree;
      if (!fs::exists(tree / kConfigFile)) {
        enter_folder(tree, true);
        std::cerr << "qfix: making the demo host tree ./" << kDemoTree << "\n";
        make_host_tree(tree, SampleCounts{}, 1, false);
      }
    }
    const HostConfig config = enter_tree(tree);
    SessionOptions session;
    session.keys = options->keys;
    session.screen_dump = options->screen;
    session.dump_attributes = options->attributes;
    if (!options->keys && !options->screen.empty()) {
      throw CommandError("--screen goes with --keys (the terminal shows the screen itself)");
    }
    // The form does not say whether an operation worked; the report does, so what the session
    // added to it is shown once the terminal is the shell's again.
    const fs::path report = config.module_directory() / "FIXLOG.TXT";
    const uintmax_t report_before = size_of(report);
    SessionBackup backup = keep_live_files(config, "run");
    const SessionOutcome outcome = run_module(config, session);
    const std::optional<std::string> kept = end_backup(backup);
    const std::string added = added_report_text(report, report_before);
    posts_lost(outcome);
    if (outcome.start_failed) {
      // The module showed why it could not start, and ran nothing.
    } else if (added.empty() && !system::why_not_writable(report).empty()) {
      report_lost(report);
    } else if (added.empty()) {
      std::cout << "qfix: the session added nothing to " << report.string()
                << " (a rebuild writes its lines there, an empty operation only its failures)\n";
    } else {
      std::cout << "qfix: the session added to " << report.string() << ":\n" << added;
      print_explained_statuses(added, config);
    }
    print_backup(kept, config);
    if (const std::optional<int> exit = session_failure(outcome)) {
      exit_code = *exit;
    } else if (outcome.stop_signal != 0) {
      // The module has been left the ordinary way; the status is the one a shell expects of a
      // program that a signal ended.
      std::cerr << "qfix: stopped by " << signal_name(outcome.stop_signal) << "\n";
      exit_code = 128 + outcome.stop_signal;
    } else {
      exit_code = kExitOk;
    }
  });

  for (const bool rebuild : {true, false}) {
    CLI::App* command =
        app.add_subcommand(rebuild ? "rebuild" : "empty",
                           rebuild ? "Rebuild the live record files, headless, as an operator would"
                                   : "Empty the live record files, headless, as an operator would");
    command->add_option("DIR", options->tree, "The host tree (default: ./qfix-demo)");
    if (rebuild) {
      command->add_flag("--dry-run", options->dry_run,
                        "Change nothing: print what a rebuild would carry and drop");
    }
    command->add_flag("--json", options->json, "The outcome as one JSON object on standard output");
    command->callback([options, rebuild, &exit_code] {
      const fs::path tree = tree_or_demo(options->tree);
      if (options->dry_run) {
        exit_code = rebuild_dry_run(tree, options->json);
        return;
      }
      exit_code = run_operation(tree, rebuild ? kRebuildKeys : kEmptyKeys, rebuild, options->json);
    });
  }
}

}  // namespace qfix_tool
