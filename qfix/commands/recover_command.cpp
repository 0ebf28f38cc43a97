// `qfix recover`: a tree whose live file is damaged made whole again, with every record that can
// still be read, so that the next rebuild completes. The damaged file is kept as a session
// (`qfix restore` puts it back), and nothing is replaced while another run or a writer holds the
// tree.
#include "qfix/commands/recover_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/records/check.h"
#include "platform/records/record_file.h"
#include "platform/records/recover.h"
#include "qfix/commands/command.h"
#include "qfix/commands/records_command.h"
#include "qfix/commands/run_commands.h"
#include "qfix/json_output.h"
#include "qfix/system/new_file.h"
#include "qfix/system/system.h"
#include "qfix/tree/host_config.h"
#include "qfix/tree/live_files.h"
#include "qfix/tree/session_backup.h"
#include "qfix/tree/tree_claim.h"
#include "qfix/tree/tree_guard.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr char kNothingDone[] = "nothing was recovered";

struct LiveFile {
  std::string name;
  fs::path target;  // where the live file's path leads, as the module replaces it
  bool exists = false;
  records::CheckReport before;
  std::optional<records::Recovery> recovery;
  bool sound_after = false;
};

// The keys of the live file `name` as the tree's empty template has them; nothing when there is
// no template that opens (the file's own keys are then the only ones).
std::optional<records::Layout> template_layout(const HostConfig& config, std::string_view name) {
  const fs::path empty = config.layout().template_file(name);
  records::RecordFile::Opened opened = records::RecordFile::open(empty.string());
  if (opened.status != records::Status::ok) {
    return std::nullopt;
  }
  return opened.file->layout();
}

std::string damage_text(const records::Damage& damage) {
  std::string text;
  for (const records::DamagedRange& range : records::damaged_ranges(damage)) {
    text += text.empty() ? "" : "; ";
    text += damaged_range_text(range);
  }
  return text;
}

void print_file(const LiveFile& file) {
  std::cout << "qfix: " << file.name << ": ";
  if (!file.exists) {
    std::cout << "missing; nothing to recover it from ('qfix restore --list' names the kept "
                 "sessions)\n";
    return;
  }
  if (!file.recovery) {
    std::cout << (file.before.sound() ? "sound\n" : "damaged, not recovered\n");
    return;
  }
  const records::Recovery& recovery = *file.recovery;
  const std::string pages = damage_text(file.before.damage);
  std::cout << "damaged" << (pages.empty() ? std::string() : std::string(" (") + pages + ")")
            << "; " << counted(recovery.recovered, "record") << " recovered (keys from "
            << (recovery.layout_from_template ? "its empty template" : "the file") << "), "
            << recovery.lost << " known lost";
  if (recovery.lost > 0) {
    std::cout << " (stored positions " << positions_text(recovery.lost_ranges, recovery.lost)
              << ")";
  }
  std::cout << ", " << recovery.left_out.size() << " left out for a unique key";
  if (!recovery.left_out.empty()) {
    std::cout << " (stored positions " << left_out_text(recovery.left_out) << ")";
  }
  std::cout << "\n";
}

json file_json(const LiveFile& file) {
  json entry = {{"name", file.name},
                {"state", !file.exists          ? "missing"
                          : file.before.sound() ? "sound"
                                                : "damaged"},
                {"faults", faults_json(file.before)},
                {"damaged_pages", damaged_pages_json(file.before)},
                {"recovered", nullptr},
                {"sound_after", file.sound_after}};
  if (file.recovery) {
    entry["recovered"] = file.recovery->recovered;
    entry["keys_from"] = file.recovery->layout_from_template ? "template" : "file";
    entry["lost"] = file.recovery->lost;
    entry["lost_positions"] = positions_json(file.recovery->lost_ranges);
    entry["left_out_positions"] = file.recovery->left_out;
  }
  return entry;
}

// Checks the live files and recovers the damaged ones, all under the tree's claim.
std::optional<std::string> recover_live_files(const HostConfig& config,
                                              std::vector<LiveFile>& files) {
  std::vector<fs::path> targets;
  for (const std::string_view name : kLiveFileNames) {
    LiveFile file;
    file.name = std::string(name);
    file.target = live_target(config, name);
    targets.push_back(file.target);
    files.push_back(std::move(file));
  }
  TreeClaim claim(config, targets, kNothingDone);
  // Looked at once the claim holds: it may have put back a file that a replacement cut short.
  for (LiveFile& file : files) {
    std::error_code error;
    file.exists = fs::exists(file.target, error);
  }
  std::vector<LiveFile*> damaged;
  std::vector<std::string_view> damaged_names;
  for (LiveFile& file : files) {
    if (!file.exists) {
      continue;
    }
    file.before = records::check_record_file(file.target.string());
    if (file.before.status != records::Status::ok) {
      fail(file.target.string(), status_reason(file.before.status) + "; " + kNothingDone);
    }
    file.sound_after = file.before.sound();
    if (!file.sound_after) {
      damaged.push_back(&file);
      damaged_names.push_back(file.name);
    }
  }
  if (damaged.empty()) {
    return std::nullopt;
  }
  // The damaged file goes only into a session backup: without one it would be gone for good.
  if (config.backup_keep == 0) {
    fail(damaged.front()->target.string(),
         std::string("damaged, but session backups are off (keep = 0 in [backup] of qfix.toml), "
                     "so the damaged file could not be had back; turn them on, or recover it "
                     "with 'qfix records recover'; ") +
             kNothingDone);
  }
  std::vector<NewFile> made;
  for (LiveFile* file : damaged) {
    try {
      made.push_back(NewFile::name_for(file->target, "recover"));
    } catch (const CommandError& e) {
      fail(file->target.string(),
           std::string("no file can be made beside it: ") + e.what() + "; " + kNothingDone);
    }
    file->recovery = records::recover_record_file(
        file->target.string(), made.back().path().string(), template_layout(config, file->name));
    if (file->recovery->status != records::Status::ok) {
      fail(file->target.string(), file->recovery->problem + "; " + kNothingDone);
    }
  }
  SessionBackup backup = SessionBackup::begin(config, "recover", damaged_names, true);
  claim.release_live();
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    LiveFile& file = *damaged[i];
    try {
      made[i].install();
    } catch (const CommandError& e) {
      const std::optional<std::string> kept = backup.finish_after_failure();
      fail(file.target.string(),
           std::string("cannot be replaced by its recovered copy: ") + e.what() +
               (i == 0 ? std::string("; ") + kNothingDone
                       : std::string("; ") + damaged[0]->name + " had been recovered") +
               (kept ? std::string("; the damaged files are kept as session ") + *kept
                     : std::string()));
    }
  }
  backup.note_live_files();
  const std::optional<std::string> kept = backup.finish();
  for (LiveFile* file : damaged) {
    const records::CheckReport after = records::check_record_file(file->target.string());
    file->sound_after = after.status == records::Status::ok && after.sound();
  }
  return kept;
}

// What `qfix recover` found and did.
struct RecoverOutcome {
  fs::path tree;
  std::vector<LiveFile> files;
  std::optional<std::string> backup;        // the session that keeps the damaged files
  bool sound = true;                        // every live file is there and sound now
  bool recovered = false;                   // a damaged file was replaced by what was read of it
  std::optional<OperationOutcome> rebuild;  // the rebuild that followed, when one was run
  int exit_status = kExitOk;
};

// Checks the live files of the host tree at `tree` and recovers the damaged ones
// (recover_live_files); the outcome has no rebuild yet. Throws CommandError (RefusedError while
// another run or a writer holds the tree) when nothing was recovered, or when a replacement
// failed (then naming what had been).
RecoverOutcome recover_tree(const fs::path& tree) {
  RecoverOutcome outcome;
  outcome.tree = tree;
  outcome.backup = recover_live_files(enter_tree(tree), outcome.files);
  for (const LiveFile& file : outcome.files) {
    outcome.sound = outcome.sound && file.exists && file.sound_after;
    outcome.recovered = outcome.recovered || file.recovery.has_value();
  }
  return outcome;
}

void print_files(const RecoverOutcome& outcome) {
  for (const LiveFile& file : outcome.files) {
    print_file(file);
  }
}

// What came of the recovery as text, after the rebuild's own lines when one was run (the files
// were then printed before it).
void print_text(const RecoverOutcome& outcome) {
  if (!outcome.rebuild) {
    print_files(outcome);
  }
  const std::string tree = outcome.tree.string();
  if (outcome.backup) {
    std::cout << "qfix: the damaged files are kept as session " << *outcome.backup
              << " ('qfix restore " << tree << " " << *outcome.backup << "' puts them back)\n";
  }
  if (!outcome.sound) {
    std::cout << "qfix: not every live file is sound; no rebuild was run\n";
  } else if (!outcome.recovered) {
    std::cout << "qfix: every live file is sound; nothing was recovered\n";
  } else if (!outcome.rebuild) {
    std::cout << "qfix: every live file is sound now; a rebuild should follow: qfix rebuild "
              << tree << "\n";
  }
}

json outcome_json(const RecoverOutcome& outcome) {
  json list = json::array();
  for (const LiveFile& file : outcome.files) {
    list.push_back(file_json(file));
  }
  json rebuild = nullptr;
  if (outcome.rebuild) {
    const std::optional<SessionFailure>& failure = outcome.rebuild->failure;
    rebuild = failure ? error_json(failure->message, failure->exit_status)
                      : operation_json(*outcome.rebuild);
  }
  return {
      {"tree", outcome.tree.string()}, {"files", list},      {"backup", or_null(outcome.backup)},
      {"sound", outcome.sound},        {"rebuild", rebuild}, {"exit_status", outcome.exit_status}};
}

struct RecoverOptions {
  std::string tree;
  bool rebuild = false;
  bool json = false;
};

// `qfix recover [DIR] [--rebuild] [--json]`: the tree recovered and, with --rebuild, a sound tree
// rebuilt as `qfix rebuild` does, what came of it printed as text or as one JSON object, in which
// the rebuild's outcome is its object. Gives kExitOk when every live file is sound (and a rebuild
// asked for completed), else kExitFaults; a rebuild that did not get to run the module to its end
// is said as its command says it, and makes the exit status kExitFaults.
int recover_command(const RecoverOptions& options) {
  const fs::path tree = tree_or_demo(options.tree);
  const bool as_json = options.json;
  RecoverOutcome outcome = recover_tree(tree);
  // A rebuild is what the recovery is for: only a sound tree is rebuilt.
  if (options.rebuild && outcome.sound) {
    if (!as_json) {
      // Said before the module starts: its console shows on standard output meanwhile.
      print_files(outcome);
      std::cout << "qfix: rebuilding " << tree.string() << "\n";
    }
    const OperationOutcome& rebuilt =
        outcome.rebuild.emplace(run_operation(tree, Operation::rebuild, as_json));
    print_operation_notes(rebuilt);
    if (rebuilt.failure) {
      command_failed(rebuilt.failure->message, rebuilt.failure->exit_status, false);
    } else if (!as_json) {
      print_operation_text(rebuilt);
    }
  }
  const bool rebuild_ok =
      !outcome.rebuild || (!outcome.rebuild->failure && outcome.rebuild->exit_status == kExitOk);
  outcome.exit_status = outcome.sound && rebuild_ok ? kExitOk : kExitFaults;
  if (as_json) {
    std::cout << json_text(outcome_json(outcome)) << "\n";
  } else {
    print_text(outcome);
  }
  return outcome.exit_status;
}

}  // namespace

void add_recover_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<RecoverOptions>();
  CLI::App* command = app.add_subcommand(
      "recover",
      "Check the live files and replace each damaged one by every record still readable in it");
  command->add_option("DIR", options->tree, kTreeHelp);
  command->add_flag("--rebuild", options->rebuild, "Then rebuild the tree, as 'qfix rebuild' does");
  command->add_flag("--json", options->json, kJsonHelp);
  run_on_choice(command, options, exit_code, recover_command);
}

}  // namespace qfix_tool
