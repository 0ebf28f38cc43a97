// The module started from the command line: interactively (`run`), or headless with the keys
// an operator would press to start one operation and leave (`rebuild`, `empty`).
#include "qfix/commands/run_commands.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>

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
// why, in the notes and in the host's log.
void note_report_lost(const fs::path& report, std::vector<std::string>& notes) {
  const std::string why = system::writable(report).why();
  const std::string line = "the module could not write its report " + report.string() + ": " +
                           (why.empty() ? "its lines did not reach the file" : why);
  notes.push_back(line);
  hostcore::log_line(line);
}

// Error records that the host could not append to its error log: how many, where and why (the
// host's log has the line of each).
void note_posts_lost(const SessionOutcome& outcome, std::vector<std::string>& notes) {
  if (outcome.failed_posts > 0) {
    notes.push_back(std::to_string(outcome.failed_posts) +
                    " error records of the module could not be appended to the error log " +
                    outcome.post_failure);
  }
}

void print_notes(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) {
    std::cerr << "qfix: " << note << "\n";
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

// Whether the session did not get to run the module to its end, and why; nothing for a session
// that left the module, by its keys or because a signal stopped it.
std::optional<SessionFailure> session_failure(const SessionOutcome& outcome) {
  if (outcome.start_failed) {
    std::string shown;
    for (const std::string& line : lines_of(outcome.console_text)) {
      if (!line.empty()) {
        shown += (shown.empty() ? "" : " ") + line;
      }
    }
    return SessionFailure{"the module could not start: " + shown + " (the host log has more)",
                          kExitStartFailed, true};
  }
  if (outcome.left_at_size_notice) {
    return SessionFailure{"left while the terminal was too small for the form",
                          kExitLeftSmallTerminal};
  }
  if (outcome.input_ended && outcome.stop_signal == 0) {
    return SessionFailure{"the key script ended before the module was left", kExitScriptEnded};
  }
  return std::nullopt;
}

// Ends the console line that the module's start-up message left open, so that the failure's
// "qfix: ..." starts a line of its own.
void end_start_message(const std::optional<SessionFailure>& failure) {
  if (failure && failure->start_failed) {
    std::cerr << "\n";
  }
}

// Throws the session's failure as the command's, with its exit status.
[[noreturn]] void fail_session(const SessionFailure& failure) {
  throw CommandError(failure.message, failure.exit_status);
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

// Notes that the session kept nothing to undo, when another run held the tree as it began and
// yet its module ran (that run had ended in between).
void note_if_not_kept(const SessionBackup& backup, std::vector<std::string>& notes) {
  if (backup.held_elsewhere()) {
    notes.push_back(
        "the live files were not kept for an undo: another run held the tree when this one "
        "began");
  }
}

// Ends the session's backup; gives the kept session's name, or nothing (a failure is noted).
std::optional<std::string> end_backup(SessionBackup& backup, std::vector<std::string>& notes) {
  try {
    return backup.finish();
  } catch (const CommandError& e) {
    notes.push_back(std::string("the session's backup could not be ended: ") + e.what());
    return std::nullopt;
  }
}

void print_backup(const std::optional<std::string>& kept, const fs::path& tree) {
  if (kept) {
    std::cout << "qfix: the live files as they were are kept as session " << *kept << " ('qfix "
              << "restore " << tree.string() << "' puts them back)\n";
  }
}

const char* operation_words(Operation operation) {
  return operation == Operation::rebuild ? "rebuild" : "empty operation";
}

// Why an operation that did not complete failed, for the JSON object: the last explanation is
// of the step that ended the run.
std::string not_completed_reason(const OperationOutcome& outcome) {
  std::string failure =
      std::string("the ") + operation_words(outcome.operation) + " did not complete: ";
  if (outcome.stop_signal != 0) {
    failure += "stopped by " + signal_name(outcome.stop_signal);
  } else if (outcome.report_lost) {
    failure += "its report could not be written";
  } else if (is_refusal(outcome.report_text)) {
    const std::vector<std::string> lines = lines_of(outcome.report_text);
    failure += *std::find_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return is_refusal(line); });
  } else {
    failure += outcome.statuses.empty() ? std::string("its report lines say why")
                                        : outcome.statuses.back();
  }
  return failure;
}

const char* not_completed_why(const OperationOutcome& outcome) {
  return outcome.report_lost ? "its report could not be written (see above)"
                             : "the report lines above say why";
}

// `qfix rebuild DIR [--json]` and `qfix empty DIR [--json]`: the operation run, its outcome
// printed as text or as one JSON object. Gives the exit status; throws a session that did not
// run the module to its end as the command's failure.
int operation_command(const fs::path& tree, Operation operation, bool json) {
  const OperationOutcome outcome = run_operation(tree, operation, json);
  print_operation_notes(outcome);
  if (outcome.failure) {
    fail_session(*outcome.failure);
  }
  if (json) {
    std::cout << json_text(operation_json(outcome)) << "\n";
  } else {
    print_operation_text(outcome);
  }
  return outcome.exit_status;
}

// What an interactive session (`qfix run`) came to.
struct RunOutcome {
  fs::path tree;
  fs::path report;
  std::vector<std::string> notes;  // for standard error, before the outcome
  std::optional<SessionFailure> failure;
  bool started = false;      // the module started (else it showed why, and ran nothing)
  bool report_lost = false;  // the session added nothing, and the report cannot be written
  std::string report_text;   // what the session added to the report, as a terminal shows it
  std::vector<std::string> statuses;
  std::optional<std::string> backup;
  int stop_signal = 0;
  int exit_status = kExitOk;
};

// One interactive (or, with keys, headless) session in the host tree `config` describes, under
// a session backup, and what it added to the report. Throws as run_operation does when the module
// is not started.
RunOutcome run_session(const HostConfig& config, SessionOptions session) {
  RunOutcome result;
  result.tree = config.tree;
  // The form does not say whether an operation worked; the report does, so what the session
  // added to it is shown once the terminal is the shell's again.
  const fs::path report = config.layout().report_file();
  result.report = report;
  const uintmax_t report_before = size_of(report);
  const uintmax_t errors_before = size_of(config.error_log);
  remove_leftovers_of_tree(config);
  SessionBackup backup = keep_live_files(config, "run");
  session.on_signal = [&backup] { backup.note_live_files(); };
  const SessionOutcome outcome = run_module(config, session);
  result.backup = end_backup(backup, result.notes);
  const std::string added =
      own_report_text(added_report_bytes(report, report_before), false, false);
  if (!added.empty() && !is_refusal(added)) {
    note_if_not_kept(backup, result.notes);
  }
  note_posts_lost(outcome, result.notes);
  result.started = !outcome.start_failed;
  if (result.started && added.empty() && !system::writable(report)) {
    result.report_lost = true;
    note_report_lost(report, result.notes);
  } else if (result.started && !added.empty()) {
    result.report_text = added;
    result.statuses =
        explain_statuses(added, config, file_failures_posted(config.error_log, errors_before));
  }
  result.failure = session_failure(outcome);
  result.stop_signal = outcome.stop_signal;
  // A session that a signal ended, once the module has been left the ordinary way, exits as a
  // shell expects of a program that the signal ended.
  result.exit_status = result.failure             ? result.failure->exit_status
                       : outcome.stop_signal != 0 ? 128 + outcome.stop_signal
                                                  : kExitOk;
  return result;
}

// The outcome of `qfix run` as it prints it: the notes, what the session added to the report,
// its statuses explained, the backup, and why the session ended (thrown for a failure).
void print_run(const RunOutcome& outcome) {
  print_notes(outcome.notes);
  if (outcome.started && !outcome.report_lost) {
    if (outcome.report_text.empty()) {
      std::cout << "qfix: the session added nothing to " << outcome.report.string()
                << " (a rebuild writes its lines there, an empty operation only its failures)\n";
    } else {
      std::cout << "qfix: the session added to " << outcome.report.string() << ":\n"
                << outcome.report_text;
      for (const std::string& line : outcome.statuses) {
        std::cout << line << "\n";
      }
    }
  }
  print_backup(outcome.backup, outcome.tree);
  if (outcome.failure) {
    end_start_message(outcome.failure);
    fail_session(*outcome.failure);
  }
  if (outcome.stop_signal != 0) {
    std::cerr << "qfix: stopped by " << signal_name(outcome.stop_signal) << "\n";
  }
}

struct RunOptions {
  std::string tree;
  std::optional<std::string> keys;
  std::string screen;
  bool attributes = false;
};

// `qfix run [DIR] [--keys KEYS [--screen FILE [--attributes]]]`: the module started in the tree
// (the demo tree, made when absent, when none is named), and what the session added to the
// report printed once it has been left. Gives the exit status.
int run_command(const RunOptions& options) {
  fs::path tree = options.tree;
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
  session.keys = options.keys;
  session.screen_dump = options.screen;
  session.dump_attributes = options.attributes;
  if (!options.keys && !options.screen.empty()) {
    throw CommandError("--screen goes with --keys (the terminal shows the screen itself)");
  }
  const RunOutcome outcome = run_session(config, std::move(session));
  print_run(outcome);
  return outcome.exit_status;
}

void add_run_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand("run", "Start the module in a host tree, as the host does");
  run->add_option("DIR", options->tree, "The host tree (default: ./qfix-demo, made when absent)");
  run->add_option("--keys", options->keys,
                  "Run headless, typing these keys (docs/screen-library.md: key scripts; "
                  "default: run in the terminal)");
  run->add_option("--screen", options->screen,
                  "Headless: write the screen to this file whenever a key is read (default: "
                  "none)");
  run->add_flag("--attributes", options->attributes, "With --screen: the attributes too");
  run_on_choice(run, options, exit_code, run_command);
}

struct OperationOptions {
  Operation operation = Operation::rebuild;
  std::string tree;
  bool dry_run = false;  // rebuild only
  bool json = false;
};

// `qfix rebuild [DIR] [--dry-run] [--json]` and `qfix empty [DIR] [--json]`: the operation, or
// the rebuild's dry run. Gives the exit status.
int operation_or_dry_run(const OperationOptions& options) {
  const fs::path tree = tree_or_demo(options.tree);
  return options.dry_run ? rebuild_dry_run(tree, options.json)
                         : operation_command(tree, options.operation, options.json);
}

void add_operation_command(CLI::App& app, Operation operation, int& exit_code) {
  const bool rebuild = operation == Operation::rebuild;
  auto options = std::make_shared<OperationOptions>();
  options->operation = operation;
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
  run_on_choice(command, options, exit_code, operation_or_dry_run);
}

}  // namespace

OperationOutcome run_operation(const fs::path& tree, Operation operation, bool console_on_stderr) {
  const bool rebuild = operation == Operation::rebuild;
  const HostConfig config = enter_tree(tree);
  const fs::path header = config.layout().live_file(kLiveFileNames[0]);
  const fs::path detail = config.layout().live_file(kLiveFileNames[1]);
  const fs::path report = config.layout().report_file();
  const std::string header_counted = system::file_state(header);
  const std::string detail_counted = system::file_state(detail);
  OperationOutcome result;
  result.operation = operation;
  result.tree = config.tree;
  result.headers.before = record_count(header);
  result.details.before = record_count(detail);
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
    counted[std::string(kLiveFileNames[0])] = {header_before, result.headers.before};
  }
  if (detail_counted == detail_before) {
    counted[std::string(kLiveFileNames[1])] = {detail_before, result.details.before};
  }

  remove_leftovers_of_tree(config);
  SessionBackup backup = keep_live_files(config, rebuild ? "rebuild" : "empty", counted);
  SessionOptions options;
  options.keys = rebuild ? kRebuildKeys : kEmptyKeys;
  options.on_progress = progress_line();
  options.on_signal = [&backup] { backup.note_live_files(); };
  options.console_on_stderr = console_on_stderr;
  const SessionOutcome outcome = run_module(config, options);
  if (options.on_progress) {
    std::fprintf(stderr, "\n");
  }
  result.completed = outcome.signals > 0;
  result.stop_signal = outcome.stop_signal;
  const std::string added_bytes = added_report_bytes(report, report_before);
  result.report_text = own_report_text(added_bytes, true, result.completed);
  // Taken before the counts: a file written meanwhile is in another state.
  const std::string header_after = system::file_state(header);
  const std::string detail_after = system::file_state(detail);
  result.headers.after = record_count(header);
  result.details.after = record_count(detail);
  // A run refused because another held the tree changed nothing; what changed meanwhile is the
  // other run's, which keeps its own session.
  if (!result.completed && is_refusal(result.report_text)) {
    try {
      backup.discard();
    } catch (const CommandError&) {
      // The folder stays unfinished; the next session tidies it.
    }
  } else {
    // So that the next session, a restore, that finds the files as they are now counts none.
    backup.note_records(kLiveFileNames[0], header_after, result.headers.after);
    backup.note_records(kLiveFileNames[1], detail_after, result.details.after);
    result.backup = end_backup(backup, result.notes);
    note_if_not_kept(backup, result.notes);
  }
  result.failure = session_failure(outcome);
  if (result.failure) {
    result.exit_status = result.failure->exit_status;
    return result;
  }
  result.statuses = explain_statuses(result.report_text, config,
                                     file_failures_posted(config.error_log, errors_before));
  // A rebuild always writes lines; an empty operation only its failures.
  std::error_code error;
  result.report_lost = (rebuild && added_bytes.empty()) || !fs::is_regular_file(report, error);
  if (result.report_lost) {
    note_report_lost(report, result.notes);
  }
  note_posts_lost(outcome, result.notes);
  result.failed_posts = outcome.failed_posts;
  // A rebuild that carried more details than the file had (headers that repeat a leading value
  // carry its details again) dropped an unknown number.
  const RecordCounts& details = result.details;
  if (rebuild && result.completed && details.before && details.after &&
      *details.before >= *details.after) {
    result.orphans_dropped = *details.before - *details.after;
  }
  const bool unchanged =
      system::file_state(header) == header_before && system::file_state(detail) == detail_before;
  // The module puts what it built (or the empty template) in place without looking inside: a
  // live file that is no record file after an operation that completed came from there.
  if (result.completed) {
    for (std::size_t i = 0; i < kLiveFileNames.size(); ++i) {
      if ((i == 0 ? result.headers.after : result.details.after).has_value()) {
        continue;
      }
      const fs::path live = config.layout().live_file(kLiveFileNames[i]);
      const records::RecordFile::Opened opened = records::RecordFile::open(live.string());
      const fs::path source = config.layout().template_file(kLiveFileNames[i]);
      result.not_record_files.push_back(
          live.string() + " is no record file that can be read (" + status_reason(opened.status) +
          ") after the " + operation_words(operation) +
          (rebuild ? "; it is the rebuilt file, made from the template "
                   : "; it is a copy of the template ") +
          source.string());
      result.notes.push_back(result.not_record_files.back());
    }
  }
  result.exit_status =
      result.completed && result.not_record_files.empty() ? kExitOk : kExitNotCompleted;
  if (!result.not_record_files.empty()) {
    result.error = result.not_record_files.front();
  } else if (!result.completed) {
    result.error = not_completed_reason(result);
  }
  if (outcome.stop_signal != 0) {
    // The signal stopped the operation as Esc would, or took effect after it had ended.
    std::string note =
        "stopped by " + signal_name(outcome.stop_signal) + "; the " + operation_words(operation);
    if (result.completed) {
      note += " had completed before the stop took effect";
    } else if (unchanged) {
      note += " did not complete (the live files are as they were)";
    } else {
      note += std::string(" did not complete; ") + not_completed_why(result);
    }
    result.notes.push_back(note);
  }
  return result;
}

void print_operation_notes(const OperationOutcome& outcome) {
  print_notes(outcome.notes);
  end_start_message(outcome.failure);
}

void print_operation_text(const OperationOutcome& outcome) {
  std::cout << outcome.report_text;
  for (const std::string& line : outcome.statuses) {
    std::cout << line << "\n";
  }
  // "40 -> 1 record": the noun goes with the count after.
  const auto change = [](const RecordCounts& counts) {
    return count_text(counts.before) + " -> " + count_text(counts.after) +
           (counts.after == uint64_t{1} ? " record" : " records");
  };
  std::cout << kLiveFileNames[0] << ": " << change(outcome.headers) << "\n";
  std::cout << kLiveFileNames[1] << ": " << change(outcome.details);
  if (outcome.orphans_dropped) {
    std::cout << " (" << counted(*outcome.orphans_dropped, "orphan detail record") << " dropped)";
  }
  std::cout << "\n";
  print_backup(outcome.backup, outcome.tree);
  if (!outcome.completed && outcome.stop_signal == 0) {
    std::cout << "qfix: the " << operation_words(outcome.operation) << " did not complete; "
              << not_completed_why(outcome) << "\n";
  }
}

nlohmann::ordered_json operation_json(const OperationOutcome& outcome) {
  using json = nlohmann::ordered_json;
  const auto counts = [](const RecordCounts& file) {
    return json{{"before", or_null(file.before)}, {"after", or_null(file.after)}};
  };
  return {{"operation", outcome.operation == Operation::rebuild ? "rebuild" : "empty"},
          {"completed", outcome.completed},
          {"stopped_by",
           outcome.stop_signal != 0 ? json(signal_name(outcome.stop_signal)) : json(nullptr)},
          {"files",
           {{kLiveFileNames[0], counts(outcome.headers)},
            {kLiveFileNames[1], counts(outcome.details)}}},
          {"orphans_dropped", or_null(outcome.orphans_dropped)},
          {"report_lines", lines_of(outcome.report_text)},
          {"statuses", outcome.statuses},
          {"report_lost", outcome.report_lost},
          {"not_record_files", outcome.not_record_files},
          {"failed_posts", outcome.failed_posts},
          {"backup", or_null(outcome.backup)},
          {"error", outcome.error.empty() ? json(nullptr) : json(outcome.error)},
          {"exit_status", outcome.exit_status}};
}

void add_run_commands(CLI::App& app, int& exit_code) {
  add_run_command(app, exit_code);
  add_operation_command(app, Operation::rebuild, exit_code);
  add_operation_command(app, Operation::empty, exit_code);
}

}  // namespace qfix_tool
