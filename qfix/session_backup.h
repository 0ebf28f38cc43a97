// Session backups: the undo of the program's sessions.
//
// Before a session that may change the live files (`qfix run`, `rebuild`, `empty`, `restore`),
// the program keeps them as they are in a folder of their own under the tree's backup folder
// (qfix.toml [backup]), named by the session's start time, YYYYMMDD-HHMMSS (then -2, -3, ... for
// another session in the same second):
//
//   QHEAD.DBF, QREP.DBF   the live files as they were, those that existed
//   SESSION.json          the program and the tree (its folder's identity and path), the
//                         command, the start time, how each file was kept, whether it ended,
//                         and what tells each live file from one written since (its identity,
//                         size and time of change) as the session found it and as it left it;
//                         written as soon as the folder is made
//   SESSION.LCK           locked while the session runs: no other process removes its folder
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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/records/write_claim.h"
#include "qfix/file_lock.h"
#include "qfix/host_config.h"

namespace qfix_tool {

class SessionBackup {
 public:
  // Keeps those of the live files `names` that exist, for a session of `command`. When
  // `claimed`, the caller holds the live files' claims (write_claim.h); otherwise the session
  // takes them, with the tree's lock (its process number in it), and holds them until it ends,
  // so that no writer changes a file between its keeping and the session's work, nor between
  // that work and the session's end: the module's claim takes a hold of its own process as its
  // own (while another run holds the tree the module is left to refuse the session). Throws
  // RefusedError when a writer holds a file (or another run, for a copy), CommandError naming the
  // file and the reason when one cannot be kept; nothing of the session is left then. Keeps nothing
  // when config.backup_keep is 0.
  static SessionBackup begin(const HostConfig& config, std::string_view command,
                             std::span<const std::string_view> names, bool claimed);

  SessionBackup(SessionBackup&& other) noexcept;
  SessionBackup& operator=(SessionBackup&&) = delete;
  SessionBackup(const SessionBackup&) = delete;
  SessionBackup& operator=(const SessionBackup&) = delete;
  // Ends a session that finish() did not, the same way, without a word of any failure.
  ~SessionBackup();

  // Ends the session: drops the files it did not change, then removes the sessions older than
  // the last config.backup_keep (those of running sessions stay, and the one named `spare`).
  // Gives the session's name when it kept a file, nothing when it kept none. Throws
  // CommandError when the session's record cannot be written; its files stay then.
  std::optional<std::string> finish(std::string_view spare = {});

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

  // Lets go of the claims and the lock begin() took; every end of the session does.
  void release_claims();

  // Whether the session holds the tree's lock: the module then takes the session's claims as its
  // own. Without it (no work directory could be had) the claims are to be released before the
  // module starts, or it would find the live files taken.
  bool holds_tree() const { return tree_lock_.has_value(); }

  // The session's name (its folder's), "" when it keeps nothing.
  const std::string& name() const { return name_; }

 private:
  struct Kept {
    std::string name;             // of the live file
    std::filesystem::path live;   // the live file, links followed when it was kept
    bool linked = false;          // a second name of the live file, else a copy
    std::string state_when_kept;  // the live file's state (system::file_state) for a copy
  };

  SessionBackup() = default;
  std::optional<std::string> end(bool rotate, std::string_view spare);
  // Takes the tree's lock and the claims of the live files `present` for the keeping; false
  // when another run holds the tree. Throws RefusedError when a writer keeps a file.
  bool hold_tree(const HostConfig& config, std::span<const std::string_view> present);

  const HostConfig* config_ = nullptr;
  std::string name_;
  std::string command_;
  std::string started_;
  std::filesystem::path folder_;
  std::vector<std::string> names_;  // of the live files the session may change
  std::optional<FileLock> lock_;
  std::vector<Kept> kept_;
  std::vector<std::unique_ptr<records::WriteClaim>> claims_;
  std::optional<FileLock> tree_lock_;
  std::map<std::string, std::string> noted_;  // note_live_files()
  bool finished_ = true;
};

// A session kept in the backup folder, as `qfix restore` lists it.
struct KeptSession {
  enum class State { ended, interrupted, running };
  struct File {
    std::string name;
    bool linked = false;
    std::optional<uint64_t> records;  // nothing when the file cannot be counted
  };

  std::string name;
  std::filesystem::path folder;
  std::string command;  // "?" when the session's record cannot be read
  std::string started;  // "YYYY-MM-DD HH:MM:SS", local time
  State state = State::ended;
  std::vector<File> files;
  // Each live file's state (system::file_state, "" when missing) as the session found it and,
  // when it ended, as it left it; nothing where its record has none (an older program's).
  std::map<std::string, std::string> live_at_start;
  std::map<std::string, std::string> live_at_end;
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
// program made all that is in them); the kept files' records counted when `count_records`.
// Throws CommandError when the backup folder cannot be read, or is a link that the program
// does not follow.
BackupFolder kept_sessions(const HostConfig& config, bool count_records = true);

// The state's word in lists: "ended", "interrupted" (its process ended without ending it),
// "running".
std::string_view state_text(KeptSession::State state);

}  // namespace qfix_tool
