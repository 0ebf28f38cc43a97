// `qfix restore [DIR] [--list] [SESSION]`: the kept sessions listed, or one put back, each live
// file by one rename of a whole copy, while the program holds the tree as a maintenance run
// does, so that no rebuild, empty or writer runs beside it. A kept file is read only to be
// copied: what it holds is known from its session's record as long as it is in the state the
// record names (session_backup.h); one that is not is checked whole first.
#include "qfix/commands/restore_command.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/records/check.h"
#include "platform/records/record_file.h"
#include "qfix/commands/command.h"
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

std::string records_text(const std::optional<uint64_t>& records) {
  return records ? counted(*records, "record") : "records not countable";
}

// The names of the files that `session` keeps.
std::vector<std::string> kept_names(const KeptSession& session) {
  std::vector<std::string> names;
  for (const KeptSession::File& file : session.files) {
    names.push_back(file.name);
  }
  return names;
}

std::string written_text(const ChangedSince& file) {
  const std::string when = file.when.empty() ? "" : " at " + file.when;
  if (file.untold) {
    return "the record of session " + file.session + " does not tell how it found " + file.name +
           " (its process was stopped first), so what was written since cannot be told";
  }
  if (!file.session_ended) {
    return file.name + " was written" + when + " after session " + file.session +
           " began, which did not end (by it, or by another writer)";
  }
  return file.name + " was written" + when + " by another writer after session " + file.session +
         " left it";
}

// The restores' sessions that put back the session `name`, oldest first.
std::vector<std::string> undone_by(const BackupFolder& backups, const std::string& name) {
  std::vector<std::string> restores;
  for (const KeptSession& session : backups.sessions) {
    if (session.undid == name) {
      restores.push_back(session.name);
    }
  }
  return restores;
}

// What a kept file that is not as its session kept it is said to be.
constexpr char kAlteredText[] = "not as the session kept it (written or put in its place since)";

json session_json(const KeptSession& session, const std::vector<ChangedSince>& written_since,
                  const std::vector<std::string>& restores) {
  json files = json::array();
  for (const KeptSession::File& file : session.files) {
    files.push_back({{"name", file.name},
                     {"records", or_null(file.records)},
                     {"kept", file.linked ? "link" : "copy"},
                     {"altered", file.altered}});
  }
  json written = json::array();
  for (const ChangedSince& file : written_since) {
    written.push_back({{"name", file.name}, {"written", file.when}, {"after", file.session}});
  }
  return {{"name", session.name},
          {"started", session.started},
          {"command", session.command},
          {"state", state_text(session.state)},
          {"undid", session.undid.empty() ? json(nullptr) : json(session.undid)},
          {"undone_by", restores},
          {"files", files},
          {"written_since", written}};
}

// The kept sessions of a tree as `qfix restore --list` shows them.
struct SessionList {
  struct Entry {
    KeptSession session;
    std::vector<ChangedSince> written_since;  // what restoring it would lose
    std::vector<std::string> undone_by;       // the restores that put it back, oldest first
  };
  fs::path backup_folder;
  std::vector<Entry> sessions;      // oldest first
  std::vector<std::string> others;  // what else is in the backup folder
};

// The sessions of `backups`, the backup folder of `config`, each with what restoring it would
// lose and the restores that put it back.
SessionList session_list(const HostConfig& config, const BackupFolder& backups) {
  SessionList list{config.backup_directory, {}, backups.others};
  for (const KeptSession& session : backups.sessions) {
    list.sessions.push_back({session, written_since(config, backups, session, kept_names(session)),
                             undone_by(backups, session.name)});
  }
  return list;
}

void print_list(const SessionList& list) {
  if (list.sessions.empty()) {
    std::cout << "qfix: no sessions are kept in " << list.backup_folder.string() << "\n";
  } else {
    std::cout << "Sessions kept in " << list.backup_folder.string() << ", oldest first:\n";
  }
  for (const SessionList::Entry& entry : list.sessions) {
    const KeptSession& session = entry.session;
    std::cout << "  " << session.name << "  " << session.started << "  " << session.command
              << (session.undid.empty() ? "" : " of " + session.undid) << " ("
              << state_text(session.state) << ")";
    for (std::size_t i = 0; i < entry.undone_by.size(); ++i) {
      std::cout << (i == 0 ? ", undone by " : ", ") << entry.undone_by[i];
    }
    std::cout << "\n";
    for (const KeptSession::File& file : session.files) {
      std::cout << "      " << file.name << ": " << records_text(file.records)
                << (file.altered ? std::string(", ") + kAlteredText : "") << "\n";
    }
    for (const ChangedSince& file : entry.written_since) {
      std::cout << "      (" << written_text(file) << ": restoring needs --force)\n";
    }
  }
  if (!list.others.empty()) {
    std::cout << "Also there, and not sessions of this tree (qfix leaves them alone):\n";
    for (const std::string& name : list.others) {
      std::cout << "  " << name << "\n";
    }
  }
}

void print_list_json(const SessionList& list) {
  json sessions = json::array();
  for (const SessionList::Entry& entry : list.sessions) {
    sessions.push_back(session_json(entry.session, entry.written_since, entry.undone_by));
  }
  std::cout << json_text({{"backup_folder", list.backup_folder.string()},
                          {"sessions", sessions},
                          {"others", list.others}})
            << "\n";
}

const KeptSession& chosen_session(const BackupFolder& backups, const std::string& name,
                                  const HostConfig& config) {
  const std::vector<KeptSession>& sessions = backups.sessions;
  if (!name.empty() &&
      std::find(backups.others.begin(), backups.others.end(), name) != backups.others.end()) {
    fail((config.backup_directory / name).string(),
         "not a session of this tree ('qfix restore --list' names them); nothing was restored");
  }
  if (sessions.empty()) {
    fail(config.backup_directory.string(), "no sessions are kept here; nothing was restored");
  }
  if (name.empty()) {
    for (auto session = sessions.rbegin(); session != sessions.rend(); ++session) {
      if (session->state != KeptSession::State::running) {
        return *session;
      }
    }
    fail(config.backup_directory.string(),
         "every kept session is still running; nothing was restored");
  }
  for (const KeptSession& session : sessions) {
    if (session.name == name) {
      if (session.state == KeptSession::State::running) {
        fail(session.folder.string(),
             "this session is still running in another process; nothing was restored");
      }
      return session;
    }
  }
  fail((config.backup_directory / name).string(),
       "no such session ('qfix restore --list' names them); nothing was restored");
}

// The layout that the kept file `name` must have to be put back: the live file's, or where that
// cannot be read the tree's empty template's; nothing when neither tells.
std::optional<records::Layout> live_form(const HostConfig& config, std::string_view name) {
  for (const fs::path& path :
       {config.layout().live_file(name), config.layout().template_file(name)}) {
    records::RecordFile::Opened opened = records::RecordFile::open(path.string());
    if (opened.status == records::Status::ok) {
      return opened.file->layout();
    }
  }
  return std::nullopt;
}

// A kept file as a restore checked it: its state then, and its records.
struct Checked {
  std::string state;
  std::optional<uint64_t> records;
};

// Fails unless each kept file of `session` is a record file of the form of its live file: its
// layout read, which needs a few pages, and, for a file that is not as the session kept it,
// every page checked and its records counted. Gives each file as it was checked.
std::vector<Checked> expect_record_files(const HostConfig& config, const KeptSession& session) {
  std::vector<Checked> checked;
  for (const KeptSession::File& file : session.files) {
    const fs::path kept = session.folder / file.name;
    checked.push_back({system::file_state(kept), file.records});
    {
      records::RecordFile::Opened opened = records::RecordFile::open_for_reading(kept.string());
      if (opened.status != records::Status::ok) {
        fail(kept.string(), "not a record file that can be put back (" +
                                status_reason(opened.status) + "); nothing was restored");
      }
      const std::optional<records::Layout> form = live_form(config, file.name);
      if (form && opened.file->layout() != *form) {
        fail(kept.string(), "its record length or keys are not those of " + file.name +
                                " in the tree; nothing was restored");
      }
    }
    if (!file.state.empty() && checked.back().state != file.state) {
      const records::CheckReport check = records::check_record_file(kept.string());
      if (check.status != records::Status::ok || !check.faults.empty()) {
        fail(kept.string(),
             std::string(kAlteredText) + ", and " +
                 (check.faults.empty() ? status_reason(check.status) : check.faults.front()) +
                 "; nothing was restored");
      }
      std::cerr << "qfix: " << kept.string() << ": " << kAlteredText
                << "; checked whole, it is a sound record file\n";
      checked.back().records = record_count(kept, true);
    }
  }
  return checked;
}

// Puts the live files of `targets` that were replaced back as they were (`previous`; a file that
// was not there is removed). Gives "" when all are back, else what failed.
std::string put_back(const std::vector<fs::path>& targets,
                     std::vector<std::optional<NewFile>>& previous, std::size_t replaced) {
  std::string failed;
  for (std::size_t j = 0; j < replaced; ++j) {
    try {
      if (previous[j]) {
        previous[j]->install();
      } else {
        std::error_code error;
        fs::remove(targets[j], error);
        if (error) {
          throw CommandError(error.message());
        }
      }
    } catch (const CommandError& e) {
      failed += (failed.empty() ? "" : "; ") + targets[j].string() + ": " + e.what();
    }
  }
  return failed;
}

// A session put back by a restore.
struct Restored {
  struct File {
    std::string name;
    std::optional<uint64_t> records;  // nothing when they could not be counted
  };
  std::string session;
  std::string command;  // the session's, and when it started
  std::string started;
  std::vector<File> files;
  std::optional<std::string> backup;  // the session that keeps the files the restore replaced
};

// Puts back the live files that `session_chosen` began with, under the tree's claim, as one
// restore session of its own (so that it can be undone). Refuses (RefusedError) a live file
// written since the session unless `force`; throws CommandError for a session no longer kept
// as listed or a kept file that cannot be put back. On any failure no live file is changed, or
// the message says which could not be put back as they were. Says on standard error each kept
// file that it had to check whole.
Restored restore_session(const HostConfig& config, const KeptSession& session_chosen, bool force) {
  // A live file that is a link is restored where it leads, as the module replaces it.
  std::vector<std::string_view> names;
  std::vector<std::string> name_texts;
  std::vector<fs::path> targets;
  for (const KeptSession::File& file : session_chosen.files) {
    names.push_back(file.name);
    name_texts.push_back(file.name);
    targets.push_back(live_target(config, file.name));
  }
  TreeClaim claim(config, targets, "nothing was restored");
  // Held: nobody writes into the live files or ends a session until the restore ends, and the
  // sessions are read again as they are now.
  const BackupFolder now = kept_sessions(config);
  const auto found =
      std::find_if(now.sessions.begin(), now.sessions.end(),
                   [&](const KeptSession& kept) { return kept.name == session_chosen.name; });
  if (found == now.sessions.end() || kept_names(*found) != name_texts) {
    fail(session_chosen.folder.string(), "no longer kept as listed; nothing was restored");
  }
  const KeptSession& session = *found;
  const std::vector<Checked> checked = expect_record_files(config, session);
  const std::vector<ChangedSince> changed = written_since(config, now, session, name_texts);
  if (!changed.empty() && !force) {
    refuse(config.layout().live_file(changed.front().name).string(),
           written_text(changed.front()) + "; restoring session " + session.name +
               " would lose what was written; nothing was restored ('qfix restore --force' puts "
               "the session back all the same)");
  }
  SessionBackup replaced =
      SessionBackup::begin(config, "restore", names, true, session.name, left_records(now));
  // Both files are made, and the first file's present contents kept, before either is renamed:
  // a restore puts back both or neither.
  std::vector<NewFile> copies;
  std::vector<std::optional<NewFile>> previous(names.size());
  std::size_t at = 0;
  try {
    for (std::size_t i = 0; i < names.size(); ++i) {
      at = i;
      copies.push_back(NewFile::copy_of(session.folder / names[i], targets[i], "restore"));
      std::error_code error;
      if (i + 1 < names.size() && fs::exists(targets[i], error)) {
        previous[i].emplace(NewFile::second_name_of(targets[i], "undo"));
      }
    }
  } catch (const CommandError& e) {
    replaced.finish_after_failure();
    fail(targets[at].string(), std::string("cannot make the restored copy beside it: ") + e.what() +
                                   "; nothing was restored");
  }
  // What was checked is what was copied: a kept file written or swapped meanwhile is not put back.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path kept = session.folder / names[i];
    if (system::file_state(kept) != checked[i].state) {
      replaced.finish_after_failure();
      fail(kept.string(), "written or put in its place while it was copied; nothing was restored");
    }
  }
  claim.release_live();
  Restored restored{session.name, session.command, session.started, {}, std::nullopt};
  for (std::size_t i = 0; i < copies.size(); ++i) {
    // The copy's state is the live file's once it is renamed into place.
    const std::string state = system::file_state(copies[i].path());
    try {
      copies[i].install();
    } catch (const CommandError& e) {
      const std::string not_back = put_back(targets, previous, i);
      const std::optional<std::string> kept = replaced.finish_after_failure();
      if (not_back.empty()) {
        fail(targets[i].string(),
             std::string("cannot be put back: ") + e.what() + "; nothing was restored");
      }
      fail(targets[i].string(),
           std::string("cannot be put back: ") + e.what() +
               "; the files restored before it could not be put back as they were (" + not_back +
               ")" + (kept ? "; the files replaced are kept as session " + *kept : ""));
    }
    restored.files.push_back({session.files[i].name, checked[i].records});
    replaced.note_records(names[i], state, checked[i].records);
  }
  replaced.note_live_files();
  restored.backup = replaced.finish();
  claim.release();
  return restored;
}

void print_restored(const Restored& restored) {
  std::cout << "qfix: restored session " << restored.session << " (" << restored.command << ", "
            << restored.started << "): ";
  for (std::size_t i = 0; i < restored.files.size(); ++i) {
    std::cout << (i == 0 ? "" : ", ") << restored.files[i].name << " "
              << records_text(restored.files[i].records);
  }
  std::cout << "\n";
  if (restored.backup) {
    std::cout << "qfix: the files it replaced are kept as session " << *restored.backup << "\n";
  }
}

void print_restored_json(const Restored& restored) {
  json files = json::array();
  for (const Restored::File& file : restored.files) {
    files.push_back({{"name", file.name}, {"records", or_null(file.records)}});
  }
  std::cout << json_text({{"restored", restored.session},
                          {"files", files},
                          {"backup", or_null(restored.backup)}})
            << "\n";
}

bool is_tree(const fs::path& folder) {
  std::error_code error;
  return fs::exists(folder / kConfigFile, error);
}

// Fails for `qfix restore NAME` whose NAME is neither a host tree nor a session kept for the
// trees `looked` (those it may be of), saying how to name a tree and a session.
[[noreturn]] void no_session_alone(const std::string& name, const std::string& looked) {
  fail(name, "no host tree there, and no session of this name is kept for " + looked +
                 "; to restore a session of another tree, name both: 'qfix restore DIR " + name +
                 "' ('qfix restore DIR --list' names its sessions)");
}

// The trees that a session named alone may be of: the default tree, then the tree the current
// folder is in (the nearest folder up from it that holds a configuration).
std::vector<fs::path> trees_for_a_session() {
  std::vector<fs::path> trees;
  if (is_tree(kDemoTree)) {
    trees.emplace_back(kDemoTree);
  }
  std::error_code error;
  fs::path folder = fs::current_path(error);
  for (; !error && !folder.empty(); folder = folder.parent_path()) {
    if (is_tree(folder)) {
      trees.push_back(folder);
      break;
    }
    if (folder == folder.parent_path()) {
      break;
    }
  }
  return trees;
}

// The tree of `qfix restore NAME`, NAME being no host tree: the one of trees_for_a_session()
// whose backup folder holds a folder NAME. Root, which reads no configuration of a tree before it
// has taken on the tree's owner, looks where the default configuration keeps the sessions. Fails,
// saying how to name the tree and the session, when none has it or more than one.
fs::path tree_of_session(const std::string& name) {
  const std::vector<fs::path> trees = trees_for_a_session();
  if (trees.size() == 1) {
    return trees.front();
  }
  std::string looked;
  std::vector<fs::path> holding;
  for (const fs::path& tree : trees) {
    looked += (looked.empty() ? "" : " or ") + tree.string();
    try {
      const HostConfig config =
          system::is_root() ? default_host_config(tree) : load_host_config(tree);
      std::error_code error;
      if (fs::is_directory(config.backup_directory / name, error)) {
        holding.push_back(tree);
      }
    } catch (const ConfigError&) {
      // A tree whose configuration cannot be read keeps no session that can be named so.
    }
  }
  if (holding.size() > 1) {
    fail(name, "a session of this name is kept for " + looked + "; name the tree: 'qfix restore " +
                   holding[0].string() + " " + name + "' or 'qfix restore " + holding[1].string() +
                   " " + name + "'");
  }
  if (holding.empty()) {
    no_session_alone(
        name, looked.empty() ? "./" + std::string(kDemoTree) + " (the default tree)" : looked);
  }
  return holding.front();
}

struct RestoreOptions {
  std::string tree;
  std::string session;
  bool list = false;
  bool force = false;
  bool json = false;
};

// `qfix restore`: the kept sessions listed, or the one chosen put back.
int restore_command(const RestoreOptions& given) {
  RestoreOptions options = given;
  // `qfix restore SESSION`: one argument that is no host tree names a session, when it is a name
  // and no path.
  const fs::path alone = options.tree;
  const bool session_alone = !options.list && options.session.empty() && !alone.empty() &&
                             !alone.has_parent_path() && alone != "." && alone != ".." &&
                             !is_tree(alone);
  if (session_alone) {
    options.session = options.tree;
    options.tree = tree_of_session(options.session).string();
  }
  const HostConfig config = enter_tree(tree_or_demo(options.tree));
  // A restore counts no kept file here: what it needs is read again once it holds the tree.
  const BackupFolder backups = kept_sessions(config, options.list);
  if (options.list) {
    const SessionList list = session_list(config, backups);
    if (options.json) {
      print_list_json(list);
    } else {
      print_list(list);
    }
    return kExitOk;
  }
  if (session_alone &&
      std::none_of(backups.sessions.begin(), backups.sessions.end(),
                   [&](const KeptSession& kept) { return kept.name == options.session; })) {
    no_session_alone(options.session, config.tree.string());
  }
  const KeptSession& session = chosen_session(backups, options.session, config);
  if (session.files.empty()) {
    fail(session.folder.string(), "this session keeps no file; nothing was restored");
  }
  const Restored restored = restore_session(config, session, options.force);
  if (options.json) {
    print_restored_json(restored);
  } else {
    print_restored(restored);
  }
  return kExitOk;
}

}  // namespace

void add_restore_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<RestoreOptions>();
  CLI::App* command = app.add_subcommand(
      "restore", "Put back the live files that a kept session began with (default: the latest)");
  command->add_option("DIR", options->tree,
                      "The host tree (default: ./qfix-demo); named alone, a session of "
                      "./qfix-demo or of the tree of the current folder is taken for SESSION");
  command->add_option("SESSION", options->session, "The session, as --list names it");
  command->add_flag("--list", options->list, "List the kept sessions instead");
  command->add_flag("--force", options->force,
                    "Restore even a live file written since the latest session left it");
  command->add_flag("--json", options->json, kJsonHelp);
  run_on_choice(command, options, exit_code, restore_command);
}

}  // namespace qfix_tool
