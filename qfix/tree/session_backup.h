// Session backups: the undo of the program's sessions.
//
// Before a session that may change the live files (`qfix run`, `rebuild`, `empty`, `restore`),
// the program keeps them as they are in a folder of their own under the tree's backup folder
// (qfix.toml [backup]), named by the session's start time, YYYYMMDD-HHMMSS (then -2, -3, ... for
// another session in the same second):
//
//   QHEAD.DBF, QREP.DBF   the live files as they were, those that existed
//   SESSION.json          the program and the tree (its folder's identity and path), the
//                         command (a restore's also the session it put back), the start time,
//                         how each file was kept, with its record count and what tells it from
//                         a file written or put in its place since (its state, below), whether
//                         the session ended, each live file's state as the session found it
//                         and as it left it, and the records of those it left where it knew
//                         them (LeftRecords); written as soon as the folder is made
//   SESSION.LCK           locked while the session runs: no other process removes its folder
//
// A file's state is its identity, size and time of last write (system::file_state), which no
// second name made or removed changes. So a kept file whose state is the one its record names
// holds the records counted when it was kept, and needs no reading to be listed or restored.
//
// The sessions of restores are kept beside the others: `keep` (config.backup_keep) counts only
// the sessions of other commands, and the rotation after one of those removes the oldest
// sessions, restores among them, up to the keep-th last of them. A restore removes none, so an
// operator can step back through every session kept, each restore undoable in its turn; and the
// sessions left are always the latest ones, one after the other, which the checks of
// written_since need.
//
// A session folder is known by its record, never by its name: only a folder (not a link to one)
// whose record names this program and this tree is a session of the tree, and only those are
// listed, restored, tidied and rotated. Removing one removes the files the program makes there
// and then the folder if nothing else is left in it. Everything else in the backup folder, other
// trees' sessions among it, is left alone. The backup folder itself is reached through no link,
// unless qfix.toml gives it as an absolute path.
//
// and BACKUP.LCK in the backup folder is locked while a session folder is made or old ones are
// removed. A file is kept as a second name of the live file (a hard link) where the file system
// allows it: no copy, and the old data stays on disk only as long as the backup does. That is
// safe because the module replaces a live file only by renaming a whole new file over its name,
// which leaves the old file to the link. A link must never see new contents, so when the session
// ends, a link whose file is still the live file (the session did not replace it) is removed, as
// is a copy whose live file is as it was. A session that kept nothing leaves no folder. A session
// that was killed leaves its folder unfinished; the next session tidies it the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/records/write_claim.h"
#include "qfix/system/file_lock.h"
#include "qfix/tree/host_config.h"
#include "qfix/tree/tree_claim.h"

namespace qfix_tool {

// What a session knew of the records of the live files it left: for each file's name, its state
// (system::file_state) and its records then. A later session that finds a file in that state
// need not count it.
using LeftRecords = std::map<std::string, std::pair<std::string, std::optional<uint64_t>>>;

class SessionBackup {
 public:
  // Keeps those of the live files `names` that exist, for a session of `command` (for a restore
  // "restore", with the name of the session it puts back in `undoes`). When
  // `claimed`, the caller holds the live files' claims (write_claim.h); otherwise the session
  // takes them, with the tree's lock (its process number in it), and holds them until it ends,
  // so that no writer changes a file between its keeping and the session's work, nor between
  // that work and the session's end: the module's claim takes a hold of its own process as its
  // own (where no lock file can be had, the claims go once the files are kept). While another
  // run holds the tree the session keeps nothing (held_elsewhere()). A file in
  // the state `known` names is not counted again. Throws RefusedError when a writer holds a file
  // (or another run, for a copy), CommandError naming the file and the reason when one cannot be
  // kept; nothing of the session is left then. Keeps nothing when config.backup_keep is 0.
  static SessionBackup begin(const HostConfig& config, std::string_view command,
                             std::span<const std::string_view> names, bool claimed,
                             std::string_view undoes = {}, const LeftRecords& known = {});

  SessionBackup(SessionBackup&& other) noexcept;
  SessionBackup& operator=(SessionBackup&&) = delete;
  SessionBackup(const SessionBackup&) = delete;
  SessionBackup& operator=(const SessionBackup&) = delete;
  // Ends a session that finish() did not, the same way, without a word of any failure.
  ~SessionBackup();

  // Ends the session: drops the files it did not change, then (unless it is a restore's)
  // removes the sessions before the config.backup_keep-th last that is not a restore's (those of
  // running sessions stay). Gives the session's name when it kept a file, nothing when it kept
  // none. Throws CommandError when the session's record cannot be written; its files stay then.
  std::optional<std::string> finish();

  // Ends a session whose command failed as finish() does, but removes no other session.
  std::optional<std::string> finish_after_failure();

  // Ends a session that changed nothing itself (its run was refused): nothing of it stays, even
  // where another process changed a live file meanwhile (that one keeps its own session).
  void discard();

  // Notes the live files as they are now, as the session's work left them (called at the
  // completion of an operation, while nothing else may write them). A file that is otherwise
  // when the session ends was written by another writer after that, and the session's record
  // says so: a restore of it would lose what was written.
  void note_live_files();

  // Notes that the live file `name` held `records` in the state `state` (taken before they were
  // counted); the session's record keeps that for the next session (LeftRecords) when the file
  // is still so as the session ends.
  void note_records(std::string_view name, std::string state, std::optional<uint64_t> records);

  // Lets go of the claims and the lock begin() took; every end of the session does.
  void release_claims();

  // Whether the session keeps nothing because another run held the tree when it began.
  bool held_elsewhere() const { return held_elsewhere_; }

  // The session's name (its folder's), "" when it keeps nothing.
  const std::string& name() const { return name_; }

 private:
  struct Kept {
    std::string name;             // of the live file
    std::filesystem::path live;   // the live file, links followed when it was kept
    bool linked = false;          // a second name of the live file, else a copy
    std::string state_when_kept;  // the live file's state (system::file_state) for a copy
    std::optional<uint64_t> records;
    std::string state;  // of the kept file, once kept
  };

  SessionBackup() = default;
  std::optional<std::string> end(bool rotate);
  // The session's record, with the files it keeps.
  nlohmann::ordered_json record(bool ended) const;
  // Takes the tree's lock and the claims of the live files `present` for the keeping; false
  // when another run holds the tree. Throws RefusedError when a writer keeps a file.
  bool hold_tree(const HostConfig& config, std::span<const std::string_view> present);

  const HostConfig* config_ = nullptr;
  std::string name_;
  std::string command_;
  std::string undoes_;
  std::string started_;
  std::filesystem::path folder_;
  std::vector<std::string> names_;  // of the live files the session may change
  std::optional<FileLock> lock_;
  std::vector<Kept> kept_;
  std::vector<std::unique_ptr<records::WriteClaim>> claims_;
  std::optional<TreeLock> tree_lock_;
  std::map<std::string, std::string> noted_;  // note_live_files()
  LeftRecords left_;                          // note_records()
  bool held_elsewhere_ = false;
  bool finished_ = true;
};

// A session kept in the backup folder, as `qfix restore` lists it.
struct KeptSession {
  enum class State { ended, interrupted, running };
  struct File {
    std::string name;
    bool linked = false;
    std::optional<uint64_t> records;  // nothing when the file cannot be counted
    // The file's state as the record names it ("" when it names none, as an older program's),
    // and whether the file is otherwise now: written or put in its place since it was kept.
    std::string state;
    bool altered = false;
  };

  std::string name;
  std::filesystem::path folder;
  std::string command;  // "?" when the session's record cannot be read
  std::string undid;    // a restore's: the session it put back ("" for others)
  std::string started;  // "YYYY-MM-DD HH:MM:SS", local time
  State state = State::ended;
  std::vector<File> files;
  // Each live file's state (system::file_state, "" when missing) as the session found it and,
  // when it ended, as it left it; nothing where its record has none (an older program's).
  std::map<std::string, std::string> live_at_start;
  std::map<std::string, std::string> live_at_end;
  LeftRecords left;  // what the session knew of the records of the files it left
};

// What the backup folder of a tree holds.
struct BackupFolder {
  std::vector<KeptSession> sessions;  // the tree's own, oldest first
  // The names of everything else there: other trees' sessions, folders and files of anyone's.
  std::vector<std::string> others;
};

// A live file written by another writer than the program's sessions (`qfix records load`, the
// host, a process outside qfix) since a session ended: restoring that session would lose it.
struct ChangedSince {
  std::string name;     // of the live file
  std::string session;  // the session after whose end it was written
  std::string when;     // when it was written, "YYYY-MM-DD HH:MM:SS" ("" when not known)
  // Whether that session ended; one that did not (its process was stopped) may have written
  // the file itself.
  bool session_ended = true;
  // The session's record tells nothing of the file (its process stopped before it wrote that
  // down): whether anything was written since cannot be told.
  bool untold = false;
};

// The live files among `names` that another writer wrote since `session` of `backups` ended:
// each session after it must have found a file as the one before left it, and the live file
// must be as the last one left it (a session that did not end is taken to have left the file
// as it found it; nothing when no record tells).
std::vector<ChangedSince> written_since(const HostConfig& config, const BackupFolder& backups,
                                        const KeptSession& session,
                                        std::span<const std::string> names);

// The backup folder of the tree of `config`, after tidying the tree's sessions that were killed
// (their links to a live file they did not replace are removed, and their folders when the
// program made all that is in them). A kept file's records are those its record names while it
// is as kept; the others' are counted when `count_records`.
// Throws CommandError when the backup folder cannot be read, or is a link that the program
// does not follow.
BackupFolder kept_sessions(const HostConfig& config, bool count_records = true);

// The newest that the sessions of `backups` knew of each live file's records.
LeftRecords left_records(const BackupFolder& backups);

// The state's word in lists: "ended", "interrupted" (its process ended without ending it),
// "running".
std::string_view state_text(KeptSession::State state);

}  // namespace qfix_tool
