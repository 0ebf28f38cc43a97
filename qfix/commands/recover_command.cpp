// `qfix recover`: a tree whose live file is damaged made whole again, with every record that can
// still be read, so that the next rebuild completes. The damaged file is kept as a session
// (`qfix restore` puts it back), and nothing is replaced while another run or a writer holds the
// tree.
#include "qfix/commands/recover_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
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
            << "; " << recovery.recovered << " records recovered (keys from "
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

// Standard output taken into a string for as long as it lives: the rebuild's JSON object goes
// into this command's own.
class CapturedOutput {
 public:
  CapturedOutput() : before_(std::cout.rdbuf(text_.rdbuf())) {}
  ~CapturedOutput() { std::cout.rdbuf(before_); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* before_;
};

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
      fail(file.target.string(),
           std::string(records::status_text(file.before.status)) + "; " + kNothingDone);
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

int recover_tree(const fs::path& tree, bool rebuild, bool as_json) {
  const HostConfig config = enter_tree(tree);
  std::vector<LiveFile> files;
  const std::optional<std::string> kept = recover_live_files(config, files);
  bool sound = true;
  bool recovered = false;
  for (const LiveFile& file : files) {
    sound = sound && file.exists && file.sound_after;
    recovered = recovered || file.recovery.has_value();
  }
  // A rebuild is what the recovery is for: only a sound tree is rebuilt.
  std::optional<int> rebuilt;
  json rebuild_json = nullptr;
  if (rebuild && sound) {
    if (as_json) {
      CapturedOutput captured;
      rebuilt = run_rebuild(tree, true);
      rebuild_json = json::parse(captured.text(), nullptr, false);
    } else {
      for (const LiveFile& file : files) {
        print_file(file);
      }
      std::cout << "qfix: rebuilding " << tree.string() << "\n";
      rebuilt = run_rebuild(tree, false);
    }
  }
  const int exit_code = sound && rebuilt.value_or(kExitOk) == kExitOk ? kExitOk : kExitFaults;
  if (as_json) {
    json list = json::array();
    for (const LiveFile& file : files) {
      list.push_back(file_json(file));
    }
    std::cout << json_text({{"tree", tree.string()},
                            {"files", list},
                            {"backup", or_null(kept)},
                            {"sound", sound},
                            {"rebuild", rebuild_json},
                            {"exit_status", exit_code}})
              << "\n";
    return exit_code;
  }
  if (!rebuilt) {
    for (const LiveFile& file : files) {
      print_file(file);
    }
  }
  if (kept) {
    std::cout << "qfix: the damaged files are kept as session " << *kept << " ('qfix restore "
              << tree.string() << " " << *kept << "' puts them back)\n";
  }
  if (!sound) {
    std::cout << "qfix: not every live file is sound; no rebuild was run\n";
  } else if (!recovered) {
    std::cout << "qfix: every live file is sound; nothing was recovered\n";
  } else if (!rebuilt) {
    std::cout << "qfix: every live file is sound now; a rebuild should follow: qfix rebuild "
              << tree.string() << "\n";
  }
  return exit_code;
}

}  // namespace

void add_recover_command(CLI::App& app, int& exit_code) {
  struct Options {
    std::string tree;
    bool rebuild = false;
    bool json = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "recover",
      "Check the live files and replace each damaged one by every record still readable in it");
  command->add_option("DIR", options->tree, kTreeHelp);
  command->add_flag("--rebuild", options->rebuild, "Then rebuild the tree, as 'qfix rebuild' does");
  command->add_flag("--json", options->json, kJsonHelp);
  command->callback([options, &exit_code] {
    exit_code = recover_tree(tree_or_demo(options->tree), options->rebuild, options->json);
  });
}

}  // namespace qfix_tool
