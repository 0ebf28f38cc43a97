// The module started from the command line: interactively (`run`), or headless with the keys
// an operator would press to start one operation and leave (`rebuild`, `empty`).
#include "qfix/commands/run_commands.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <span>

#include "platform/hostcore/host_core.h"
#include "platform/records/record_file.h"
#include "platform/regular_file.h"
#include "platform/screen/cscape_api.h"
#include "qfix/commands/command.h"
#include "qfix/commands/errors_command.h"
#include "qfix/commands/init_command.h"
#include "qfix/commands/rebuild_preview.h"
#include "qfix/commands/report_statuses.h"
#include "qfix/json_output.h"
#include "qfix/session/host_session.h"
#include "qfix/system/system.h"
#include "qfix/tree/host_config.h"
#include "qfix/tree/live_files.h"
#include "qfix/tree/session_backup.h"
#include "qfix/tree/tree_claim.h"
#include "qfix/tree/tree_guard.h"
#include "report/report_lines.h"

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

// What was added to FIXLOG.TXT since it held `size_before` bytes, as stored; nothing when the
// report is not a file that can be read (the module could not write it).
std::string added_report_bytes(const fs::path& report, uintmax_t size_before) {
  std::string text;
  if (!platform::read_regular_file_part(report, size_before, text.max_size(), text).empty()) {
    return "";
  }
  return text;
}

// The report's CR LF line ends and form feeds taken out, for a terminal.
std::string shown_text(std::string_view stored) {
  std::string shown;
  for (char c : stored) {
    if (c != '\r' && c != '\f') {
      shown.push_back(c);
    }
  }
  return shown;
}

// How a block of the report begins (its separator and the start of its header) and ends (the
// trailer's last line end and form feed); a block that fills its last page ends with that page's
// form feed instead.
constexpr std::string_view kBlockStart = "------------------------------------------------\r\n ** ";
constexpr std::string_view kTrailer = "** report complete:";
// The lines of a run that was refused because another one held the tree.
constexpr std::string_view kRefusals[] = {report_lines::kTreeInUse, report_lines::kFileInUse};

// The blocks that other processes appended to the report while this one's run wrote its own:
// a run writes its block through a buffer, a part at a time, and a block that another process
// wrote meanwhile (a run refused because this one held the tree) lies whole between two parts.
// So a block that begins inside another is another process's; what remains are the blocks
// begun at the top level, each whole once the others are taken out.
std::vector<std::string> top_level_blocks(std::string_view added) {
  std::vector<std::string> blocks;
  std::vector<std::string> open;  // the blocks begun and not ended, innermost last
  std::size_t at = 0;
  while (at < added.size()) {
    if (added.substr(at).starts_with(kBlockStart)) {
      open.emplace_back();
    }
    std::string* block = open.empty() ? nullptr : &open.back();
    const std::size_t line_end = added.find('\n', at);
    const std::size_t next_start = added.find(kBlockStart, at + 1);
    std::size_t end = std::min(line_end == std::string_view::npos ? added.size() : line_end + 1,
                               next_start == std::string_view::npos ? added.size() : next_start);
    const std::string_view piece = added.substr(at, end - at);
    const bool trailer = piece.find(kTrailer) != std::string_view::npos;
    if (trailer && end < added.size() && added[end] == '\f') {
      ++end;
    }
    if (block != nullptr) {
      block->append(added.substr(at, end - at));
    }
    at = end;
    if (trailer && block != nullptr) {
      if (open.size() == 1) {
        blocks.push_back(std::move(*block));
      }
      open.pop_back();
    }
  }
  if (!open.empty()) {
    blocks.push_back(std::move(open.front()));  // cut short: the disk filled, or it still runs
  }
  return blocks;
}

bool is_refusal(std::string_view block) {
  return std::any_of(std::begin(kRefusals), std::end(kRefusals), [&](std::string_view line) {
    return block.find(line) != std::string_view::npos;
  });
}

// A refusal that names this process as the one that held the tree: another process's run,
// refused while one of this session's operations ran.
bool refused_by_this_process(std::string_view block) {
  const std::string named =
      std::string(kRefusals[0]) + " (process " + std::to_string(system::process_id()) + ")";
  return block.find(named) != std::string_view::npos;
}

// The report text of this process's own run: the blocks begun at the top level, save refusals
// that name this process as the holder; for a session of one operation only its block (the
// last; of one that completed, the last that is no refusal, since nobody refused it). Other
// processes' blocks that lie between those of a session of several operations and name no
// holder cannot be told from its own.
std::string own_report_text(std::string_view added, bool one_operation, bool completed) {
  std::vector<std::string> blocks = top_level_blocks(added);
  std::erase_if(blocks, [](const std::string& block) { return refused_by_this_process(block); });
  if (!one_operation) {
    std::string text;
    for (const std::string& block : blocks) {
      text += block;
    }
    return shown_text(text);
  }
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
    if (!completed || !is_refusal(*block)) {
      return shown_text(*block);
    }
  }
  return "";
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

// The status numbers and failed copies of the report lines, explained after them.
void print_explained_statuses(const std::string& report_text, const HostConfig& config,
                              std::span<const PostedFailure> posted) {
  for (const std::string& line : explain_statuses(report_text, config, posted)) {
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
      show_progress("\r  header records read: " + fields[4] +
                    "   detail records read: " + fields[5] + " ");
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

// A session that did not get to run the module to its end: the module could not start, the
// operator left at the notice that the terminal is too small, or the key script ran out. Said
// as command_failed says it (the JSON error object with `json`); gives the exit status, or
// nothing for a session that left the module, by its keys or because a signal stopped it.
std::optional<int> session_failure(const SessionOutcome& outcome, bool json) {
  if (outcome.start_failed) {
    // The module's own message ends without a line end.
    std::string shown;
    for (const std::string& line : lines_of(outcome.console_text)) {
      if (!line.empty()) {
        shown += (shown.empty() ? "" : " ") + line;
      }
    }
    std::cerr << "\n";
    return command_failed("the module could not start: " + shown + " (the host log has more)",
                          kExitStartFailed, json);
  }
  if (outcome.left_at_size_notice) {
    return command_failed("left while the terminal was too small for the form",
                          kExitLeftSmallTerminal, json);
  }
  if (outcome.input_ended && outcome.stop_signal == 0) {
    return command_failed("the key script ended before the module was left", kExitScriptEnded,
                          json);
  }
  return std::nullopt;
}

// The session's backup of the live files (session_backup.h), made before the module starts;
// the module does not start without it unless backups are off.
SessionBackup keep_live_files(const HostConfig& config, const char* command,
                              const LeftRecords& known = {}) {
  try {
    return SessionBackup::begin(config, command, kLiveFileNames, false, {}, known);
  } catch (const RefusedError& e) {
    throw RefusedError(std::string(e.what()) + "; the module was not started");
  } catch (const CommandError& e) {
    throw CommandError(std::string(e.what()) +
                       "; the module was not started (keep = 0 in [backup] of qfix.toml runs "
                       "it without a backup)");
  }
}

// Says on standard error that the session kept nothing to undo, when another run held the tree
// as it began and yet its module ran (that run had ended in between).
void say_if_not_kept(const SessionBackup& backup) {
  if (backup.held_elsewhere()) {
    std::cerr << "qfix: the live files were not kept for an undo: another run held the tree when "
                 "this one began\n";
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

// One operation, headless, with the counts of the live files before and after: as text, or as
// one JSON object.
int run_operation(const fs::path& tree, const char* keys, bool rebuild, bool as_json) {
  const HostConfig config = enter_tree(tree);
  const fs::path header = live_file(config, kLiveFileNames[0]);
  const fs::path detail = live_file(config, kLiveFileNames[1]);
  const fs::path report = config.module_directory() / "FIXLOG.TXT";
  const std::string header_counted = system::file_state(header);
  const std::string detail_counted = system::file_state(detail);
  const auto headers_before = record_count(header);
  const auto details_before = record_count(detail);
  const uintmax_t report_before = size_of(report);
  const uintmax_t errors_before = size_of(config.error_log);
  // What tells whether the live files were left alone: a file replaced (a new copy renamed into
  // place) has another identity, one written another time of change.
  const std::string header_before = system::file_state(header);
  const std::string detail_before = system::file_state(detail);
  // The session need not count again a file that is as it was counted here: in the same state
  // before and after the count, no writer (nor a journal played back) came between.
  LeftRecords counted;
  if (header_counted == header_before) {
    counted[std::string(kLiveFileNames[0])] = {header_before, headers_before};
  }
  if (detail_counted == detail_before) {
    counted[std::string(kLiveFileNames[1])] = {detail_before, details_before};
  }

  remove_leftovers_of_tree(config);
  SessionBackup backup = keep_live_files(config, rebuild ? "rebuild" : "empty", counted);
  SessionOptions options;
  options.keys = keys;
  options.on_progress = progress_line();
  options.on_signal = [&backup] { backup.note_live_files(); };
  options.console_on_stderr = as_json;
  const SessionOutcome outcome = run_module(config, options);
  if (options.on_progress) {
    std::fprintf(stderr, "\n");
  }
  const bool completed = outcome.signals > 0;
  const std::string added_bytes = added_report_bytes(report, report_before);
  const std::string added = own_report_text(added_bytes, true, completed);
  // Taken before the counts: a file written meanwhile is in another state.
  const std::string header_after = system::file_state(header);
  const std::string detail_after = system::file_state(detail);
  const auto headers_after = record_count(header);
  const auto details_after = record_count(detail);
  // A run refused because another held the tree changed nothing; what changed meanwhile is the
  // other run's, which keeps its own session.
  std::optional<std::string> kept;
  if (!completed && is_refusal(added)) {
    try {
      backup.discard();
    } catch (const CommandError&) {
      // The folder stays unfinished; the next session tidies it.
    }
  } else {
    // So that the next session, a restore, that finds the files as they are now counts none.
    backup.note_records(kLiveFileNames[0], header_after, headers_after);
    backup.note_records(kLiveFileNames[1], detail_after, details_after);
    kept = end_backup(backup);
    say_if_not_kept(backup);
  }
  if (const std::optional<int> exit = session_failure(outcome, as_json)) {
    return *exit;
  }
  const std::vector<std::string> explained =
      explain_statuses(added, config, file_failures_posted(config.error_log, errors_before));
  // A rebuild always writes lines; an empty operation only its failures.
  std::error_code error;
  const bool lost = (rebuild && added_bytes.empty()) || !fs::is_regular_file(report, error);
  if (lost) {
    report_lost(report);
  }
  posts_lost(outcome);
  std::optional<uint64_t> dropped;
  // A rebuild that carried more details than the file had (headers that repeat a leading value
  // carry its details again) dropped an unknown number.
  if (rebuild && completed && details_before && details_after &&
      *details_before >= *details_after) {
    dropped = *details_before - *details_after;
  }
  const bool unchanged =
      system::file_state(header) == header_before && system::file_state(detail) == detail_before;
  const char* operation = rebuild ? "rebuild" : "empty operation";
  // The module puts what it built (or the empty template) in place without looking inside: a
  // live file that is no record file after an operation that completed came from there.
  std::vector<std::string> not_record_files;
  if (completed) {
    for (std::size_t i = 0; i < kLiveFileNames.size(); ++i) {
      if ((i == 0 ? headers_after : details_after).has_value()) {
        continue;
      }
      const fs::path live = live_file(config, kLiveFileNames[i]);
      const records::RecordFile::Opened opened = records::RecordFile::open(live.string());
      const fs::path source = template_file(config, kLiveFileNames[i]);
      not_record_files.push_back(live.string() + " is no record file that can be read (" +
                                 std::string(records::status_text(opened.status)) + ") after the " +
                                 operation +
                                 (rebuild ? "; it is the rebuilt file, made from the template "
                                          : "; it is a copy of the template ") +
                                 source.string());
      std::cerr << "qfix: " << not_record_files.back() << "\n";
    }
  }
  const int exit_code = completed && not_record_files.empty() ? kExitOk : kExitNotCompleted;
  const char* why =
      lost ? "its report could not be written (see above)" : "the report lines above say why";
  // Why the command failed, for the JSON object.
  std::string failure;
  if (!not_record_files.empty()) {
    failure = not_record_files.front();
  } else if (!completed) {
    // The last explanation is of the step that ended the run.
    failure = std::string("the ") + operation + " did not complete: ";
    if (outcome.stop_signal != 0) {
      failure += "stopped by " + signal_name(outcome.stop_signal);
    } else if (lost) {
      failure += "its report could not be written";
    } else if (is_refusal(added)) {
      const std::vector<std::string> lines = lines_of(added);
      failure += *std::find_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return is_refusal(line); });
    } else {
      failure += explained.empty() ? std::string("its report lines say why") : explained.back();
    }
  }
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
        {"not_record_files", not_record_files},
        {"failed_posts", outcome.failed_posts},
        {"backup", or_null(kept)},
        {"error",
         failure.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(failure)},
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

  CLI::App* run = app.add_subcommand("run", "Start the module in a host tree, as the host does");
  run->add_option("DIR", options->tree, "The host tree (default: ./qfix-demo, made when absent)");
  run->add_option("--keys", options->keys,
                  "Run headless, typing these keys (docs/screen-library.md: key scripts; "
                  "default: run in the terminal)");
  run->add_option("--screen", options->screen,
                  "Headless: write the screen to this file whenever a key is read (default: "
                  "none)");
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
    const uintmax_t errors_before = size_of(config.error_log);
    remove_leftovers_of_tree(config);
    SessionBackup backup = keep_live_files(config, "run");
    session.on_signal = [&backup] { backup.note_live_files(); };
    const SessionOutcome outcome = run_module(config, session);
    const std::optional<std::string> kept = end_backup(backup);
    const std::string added =
        own_report_text(added_report_bytes(report, report_before), false, false);
    if (!added.empty() && !is_refusal(added)) {
      say_if_not_kept(backup);
    }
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
      print_explained_statuses(added, config,
                               file_failures_posted(config.error_log, errors_before));
    }
    print_backup(kept, config);
    if (const std::optional<int> exit = session_failure(outcome, false)) {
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
    command->add_option("DIR", options->tree, kTreeHelp);
    if (rebuild) {
      command->add_flag("--dry-run", options->dry_run,
                        "Change nothing: print what a rebuild would carry and drop");
    }
    command->add_flag("--json", options->json, kJsonHelp);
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
