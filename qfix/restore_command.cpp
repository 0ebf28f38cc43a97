// `qfix restore [DIR] [--list] [SESSION]`: the kept sessions listed, or one put back, each live
// file by one rename of a whole copy, while the program holds the tree as a maintenance run
// does, so that no rebuild, empty or writer runs beside it.
#include "qfix/restore_command.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qfix/command.h"
#include "qfix/host_config.h"
#include "qfix/json_output.h"
#include "qfix/live_files.h"
#include "qfix/session_backup.h"
#include "qfix/system.h"
#include "qfix/tree_claim.h"
#include "qfix/tree_guard.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// What a restore names the copy it puts beside a live file before renaming it into place.
constexpr char kRestoreCopySuffix[] = ".restore-";

// An optional that holds 0 counts as present, so an empty file gives "0 records", while a file
// without a count gives "records not countable".
std::string records_text(const std::optional<uint64_t>& records) {
  return records ? std::to_string(*records) + " records" : "records not countable";
}

// One session as an element of the "sessions" array of the JSON list. The ordered JSON type keeps
// the keys in the order written here. Each file also says whether it was kept as a link or a copy,
// which the text list leaves out.
json session_json(const KeptSession& session) {
  json files = json::array();
  for (const KeptSession::File& file : session.files) {
    files.push_back({{"name", file.name},
                     {"records", or_null(file.records)},
                     {"kept", file.linked ? "link" : "copy"}});
  }
  return {{"name", session.name},
          {"started", session.started},
          {"command", session.command},
          {"state", state_text(session.state)},
          {"files", files}};
}

void print_list(const HostConfig& config, const BackupFolder& backups, bool as_json) {
  const std::vector<KeptSession>& sessions = backups.sessions;
  // The JSON form returns before any of the text is printed, so standard output holds one object
  // and nothing else. With no sessions kept it is still a whole object, with an empty "sessions"
  // array.
  if (as_json) {
    json list = json::array();
    for (const KeptSession& session : sessions) {
      list.push_back(session_json(session));
    }
    std::cout << json_text({{"backup_folder", config.backup_directory.string()},
                            {"sessions", list},
                            {"others", backups.others}})
              << "\n";
    return;
  }
  if (sessions.empty()) {
    std::cout << "qfix: no sessions are kept in " << config.backup_directory.string() << "\n";
  } else {
    std::cout << "Sessions kept in " << config.backup_directory.string() << ", oldest first:\n";
  }
  for (const KeptSession& session : sessions) {
    std::cout << "  " << session.name << "  " << session.started << "  " << session.command << " ("
              << state_text(session.state) << ")\n";
    for (const KeptSession::File& file : session.files) {
      std::cout << "      " << file.name << ": " << records_text(file.records) << "\n";
    }
  }
  // Reached also when no session is kept, so a folder that holds only foreign entries still has
  // them named.
  if (!backups.others.empty()) {
    std::cout << "Also there, and not sessions of this tree (qfix leaves them alone):\n";
    for (const std::string& name : backups.others) {
      std::cout << "  " << name << "\n";
    }
  }
}

// Gives a reference into `backups`, which must outlive its use. No return follows the last fail(),
// so the function relies on fail() leaving by an exception.
const KeptSession& chosen_session(const BackupFolder& backups, const std::string& name,
                                  const HostConfig& config) {
  const std::vector<KeptSession>& sessions = backups.sessions;
  // Tested before the check for an empty list, so that naming a foreign entry gets this exact
  // message even where no session is kept.
  if (!name.empty() &&
      std::find(backups.others.begin(), backups.others.end(), name) != backups.others.end()) {
    fail((config.backup_directory / name).string(),
         "not a session of this tree ('qfix restore --list' names them); nothing was restored");
  }
  if (sessions.empty()) {
    fail(config.backup_directory.string(), "no sessions are kept here; nothing was restored");
  }
  if (name.empty()) {
    // Sessions are in order from the oldest, so the walk from the back finds the latest. Running
    // ones are passed over: with A and B ended and C still running, B is chosen.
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
      // A running session asked for by name is refused, not replaced by another as in the default
      // choice.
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

// A kept file copied beside the live file it is to replace; removed unless put in place.
class Replacement {
 public:
  // Makes the whole copy at once, so a failure here comes before the live file is touched. The
  // path that copy_to_new returns is kept for the later rename and for the cleanup.
  Replacement(const fs::path& kept, const fs::path& live) : live_(live) {
    try {
      copy_ = system::copy_to_new(kept, live.string() + kRestoreCopySuffix);
    } catch (const std::runtime_error& e) {
      fail(live.string(), std::string("cannot make the restored copy beside it: ") + e.what() +
                              "; nothing was restored");
    }
  }
  ~Replacement() {
    // An empty path means that the copy has become the live file and nothing is left to remove.
    // The error code overload keeps a failed removal from throwing out of the destructor, which
    // may run while another exception is unwinding.
    if (!copy_.empty()) {
      std::error_code ignored;
      fs::remove(copy_, ignored);
    }
  }
  // Two objects with the same path would both try to remove or rename the one copy.
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Puts the copy in the live file's place; false with `why` when it cannot.
  bool put_in_place(std::string& why) {
    try {
      system::replace_file(copy_, live_);
      // Cleared only after the replacement succeeded; if replace_file throws, the path stays set
      // and the destructor removes the copy. The failure is returned, not thrown, so that
      // restore() can first end its backup and name the files already done.
      copy_.clear();
      return true;
    } catch (const std::runtime_error& e) {
      why = e.what();
      return false;
    }
  }

 private:
  fs::path live_;
  fs::path copy_;
};

// The order matters: claim the tree, begin a backup of the files to be replaced, make every copy,
// and only then rename them one after another.
int restore(const HostConfig& config, const KeptSession& session, bool as_json) {
  // A live file that is a link is restored where it leads, as the module replaces it.
  std::vector<std::string_view> names;
  // Each target is resolved once, and the same path serves the claim, the copy and the rename.
  // `names` holds views of the strings in `session`, so the session must stay alive throughout.
  std::vector<fs::path> targets;
  for (const KeptSession::File& file : session.files) {
    names.push_back(file.name);
    targets.push_back(live_target(config, file.name));
  }
  TreeClaim claim(config, targets, "nothing was restored");
  // The restore is itself kept as a session, so it can be undone by restoring that one. Only the
  // files that this session will replace are named to it.
  SessionBackup replaced = SessionBackup::begin(config, "restore", names, true);
  // All copies exist before the first rename, so a disk that fills up at the second file leaves
  // the first live file as it was. Pointers are needed because a Replacement can be neither copied
  // nor moved.
  std::vector<std::unique_ptr<Replacement>> copies;
  for (std::size_t i = 0; i < names.size(); ++i) {
    copies.push_back(std::make_unique<Replacement>(session.folder / names[i], targets[i]));
  }
  // Comes after the last copy and before the first rename. The claim's lock is not given up here;
  // it is held until the backup has been finished.
  claim.release_live();
  json restored = json::array();
  for (std::size_t i = 0; i < copies.size(); ++i) {
    std::string why;
    // Files already renamed are not put back. If the second of two fails, `done` holds the first
    // one's name and the message says it had been restored; if the first fails, `done` is empty
    // and nothing was restored.
    if (!copies[i]->put_in_place(why)) {
      std::string done;
      for (std::size_t j = 0; j < i; ++j) {
        done += std::string(j == 0 ? "" : ", ") + std::string(names[j]);
      }
      // Finished before fail() leaves the function, so that the message can name the session that
      // holds the replaced files.
      const std::optional<std::string> kept = replaced.finish();
      fail(targets[i].string(),
           "cannot be put back: " + why +
               (done.empty() ? "; nothing was restored" : "; " + done + " had been restored") +
               (kept ? "; the files replaced are kept as session " + *kept : ""));
    }
    // The count is the one stored with the kept session; the live file is not counted again after
    // the rename.
    restored.push_back(
        {{"name", session.files[i].name}, {"records", or_null(session.files[i].records)}});
  }
  const std::optional<std::string> kept = replaced.finish();
  claim.lock.reset();
  if (as_json) {
    std::cout << json_text(
                     {{"restored", session.name}, {"files", restored}, {"backup", or_null(kept)}})
              << "\n";
    return kExitOk;
  }
  // Gives a line such as "qfix: restored session NAME (rebuild, STARTED): QHEAD.DBF 12 records,
  // QREP.DBF 40 records".
  std::cout << "qfix: restored session " << session.name << " (" << session.command << ", "
            << session.started << "): ";
  for (std::size_t i = 0; i < session.files.size(); ++i) {
    std::cout << (i == 0 ? "" : ", ") << session.files[i].name << " "
              << records_text(session.files[i].records);
  }
  std::cout << "\n";
  if (kept) {
    std::cout << "qfix: the files it replaced are kept as session " << *kept << "\n";
  }
  return kExitOk;
}

}  // namespace

void add_restore_command(CLI::App& app, int& exit_code) {
  struct Options {
    std::string tree;
    std::string session;
    bool list = false;
    bool json = false;
  };
  // The callback runs during parsing, after this function has returned, so it shares ownership of
  // the options. `exit_code` is captured by reference and must outlive the parse.
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "restore", "Put back the live files that a kept session began with (default: the latest)");
  // Positionals fill in the order they are added, so a single argument is taken as DIR; to name a
  // session, the tree must be given before it.
  command->add_option("DIR", options->tree, "The host tree (default: ./qfix-demo)");
  command->add_option("SESSION", options->session, "The session, as --list names it");
  command->add_flag("--list", options->list, "List the kept sessions instead");
  command->add_flag("--json", options->json, "One JSON object on standard output");
  command->callback([options, &exit_code] {
    const HostConfig config = enter_tree(tree_or_demo(options->tree));
    const BackupFolder backups = kept_sessions(config);
    // Listing comes before the choice of a session, so it also works where chosen_session would
    // fail, such as with none kept or all still running.
    if (options->list) {
      print_list(config, backups, options->json);
      exit_code = kExitOk;
      return;
    }
    const KeptSession& session = chosen_session(backups, options->session, config);
    // Checked before restore() so that a session without files neither claims the tree nor begins
    // a backup.
    if (session.files.empty()) {
      fail(session.folder.string(), "this session keeps no file; nothing was restored");
    }
    exit_code = restore(config, session, options->json);
  });
}

}  // namespace qfix_tool
