#include "qfix/session_backup.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/records/file_calls.h"
#include "platform/records/write_claim.h"
#include "qfix/command.h"
#include "qfix/json_output.h"
#include "qfix/live_files.h"
#include "qfix/system.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr char kFolderLock[] = "BACKUP.LCK";
constexpr char kSessionLock[] = "SESSION.LCK";
constexpr char kSessionRecord[] = "SESSION.json";
// Another process holds the backup folder's lock only while it makes or removes a session
// folder: a moment, unless the disk is slow.
constexpr int kFolderLockMilliseconds = 10000;
// More sessions in one second than this is a program gone wrong, not a session.
constexpr int kMostNamesTried = 100;

// "YYYYMMDD-HHMMSS", then "-N": a session folder's name; anything else in the backup folder is
// not a session.
bool is_session_name(std::string_view name) {
  if (name.size() < 15 || name[8] != '-') {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
    if (i == 8 || (i == 15 && name.size() > 16)) {
      if (name[i] != '-') {
        return false;
      }
    } else if (!digit) {
      return false;
    }
  }
  return name.size() != 16;
}

struct Times {
  std::string name;     // YYYYMMDD-HHMMSS
  std::string started;  // YYYY-MM-DD HH:MM:SS
};

Times now_local() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char name[32];
  char started[32];
  std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &local);
  std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", &local);
  return {name, started};
}

FileLock folder_lock_or_fail(const fs::path& folder) {
  FileLock::Outcome outcome{};
  std::optional<FileLock> lock =
      FileLock::take_within(folder / kFolderLock, kFolderLockMilliseconds, outcome);
  if (!lock) {
    fail((folder / kFolderLock).string(), outcome == FileLock::Outcome::taken_elsewhere
                                              ? "held by another process for too long"
                                              : "cannot be made or opened");
  }
  return std::move(*lock);
}

// Writes the session's record whole or not at all: a new file renamed over the old.
void write_record(const fs::path& folder, const json& record) {
  const fs::path path = folder / kSessionRecord;
  fs::path part;
  try {
    part = system::write_to_new(path.string() + ".part-", json_text(record));
    system::adopt_parent_owner(part);
    system::replace_file(part, path);
  } catch (const std::runtime_error& e) {
    if (!part.empty()) {
      std::error_code ignored;
      fs::remove(part, ignored);
    }
    fail(path.string(), std::string("cannot be written: ") + e.what());
  }
}

json read_record(const fs::path& folder) {
  std::ifstream in(folder / kSessionRecord, std::ios::binary);
  if (!in) {
    return json::object();
  }
  json record = json::parse(in, nullptr, false);
  return record.is_object() ? record : json::object();
}

// Whether a process still runs the session of `folder`: its lock is held.
bool running(const fs::path& folder) {
  FileLock::Outcome outcome{};
  std::error_code error;
  if (!fs::exists(folder / kSessionLock, error)) {
    return false;
  }
  std::optional<FileLock> lock = FileLock::try_take(folder / kSessionLock, outcome);
  return !lock && outcome == FileLock::Outcome::taken_elsewhere;
}

// The identity of a file, "" when there is none: a hard link and its live file share it.
std::string identity(const fs::path& path) {
  return records::file_calls::identity_of(path.string());
}

// Removes the file `name` from a session's folder when it is the very file now at the live path
// (a link the session never parted from the live file).
void drop_link_to_live(const HostConfig& config, const fs::path& folder, std::string_view name) {
  const fs::path kept = folder / name;
  const std::string kept_identity = identity(kept);
  if (!kept_identity.empty() && kept_identity == identity(live_file(config, name))) {
    std::error_code ignored;
    fs::remove(kept, ignored);
  }
}

bool holds_a_file(const fs::path& folder) {
  std::error_code error;
  return std::any_of(kLiveFileNames.begin(), kLiveFileNames.end(),
                     [&](std::string_view name) { return fs::exists(folder / name, error); });
}

void remove_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// The session folders of the backup folder, oldest first.
std::vector<fs::path> session_folders(const fs::path& backups) {
  std::vector<fs::path> folders;
  std::error_code error;
  if (!fs::is_directory(backups, error)) {
    return folders;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(backups, error)) {
    if (is_session_name(entry.path().filename().string()) && entry.is_directory(error)) {
      folders.push_back(entry.path());
    }
  }
  if (error) {
    fail(backups.string(), error.message());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// Under the backup folder's lock: sessions whose process ended without ending them lose their
// links to live files, and those left without a file go.
void tidy(const HostConfig& config) {
  for (const fs::path& folder : session_folders(config.backup_directory)) {
    const json record = read_record(folder);
    if (record.value("ended", false) || running(folder)) {
      continue;
    }
    for (std::string_view name : kLiveFileNames) {
      drop_link_to_live(config, folder, name);
    }
    if (!holds_a_file(folder)) {
      remove_folder(folder);
    }
  }
}

// Under the backup folder's lock: all but the last `keep` sessions go, save running ones.
void remove_old_sessions(const HostConfig& config) {
  const std::vector<fs::path> folders = session_folders(config.backup_directory);
  const std::size_t keep = static_cast<std::size_t>(config.backup_keep);
  for (std::size_t i = 0; i + keep < folders.size(); ++i) {
    if (!running(folders[i])) {
      remove_folder(folders[i]);
    }
  }
}

std::string reason_of(const std::runtime_error& e) {
  return e.what();
}

}  // namespace

SessionBackup SessionBackup::begin(const HostConfig& config, std::string_view command,
                                   std::span<const std::string_view> names, bool claimed) {
  SessionBackup session;
  if (config.backup_keep == 0) {
    return session;
  }
  const fs::path& backups = config.backup_directory;
  std::error_code error;
  if (fs::create_directories(backups, error)) {
    system::adopt_parent_owner(backups);
  }
  if (error) {
    fail(backups.string(), "cannot make the backup folder: " + error.message());
  }
  const Times times = now_local();
  {
    FileLock folder_lock = folder_lock_or_fail(backups);
    tidy(config);
    for (int n = 1; n <= kMostNamesTried && session.folder_.empty(); ++n) {
      const std::string name = n == 1 ? times.name : times.name + "-" + std::to_string(n);
      if (fs::create_directory(backups / name, error)) {
        system::adopt_parent_owner(backups / name);
        session.name_ = name;
        session.folder_ = backups / name;
      } else if (error) {
        fail((backups / name).string(), "cannot make a session folder: " + error.message());
      }
    }
    if (session.folder_.empty()) {
      fail(backups.string(), "no free name for a session folder");
    }
    FileLock::Outcome outcome{};
    session.lock_ = FileLock::try_take(session.folder_ / kSessionLock, outcome);
    if (!session.lock_) {
      remove_folder(session.folder_);
      fail((session.folder_ / kSessionLock).string(), "cannot be made or locked");
    }
  }
  session.config_ = &config;
  session.command_ = command;
  session.started_ = times.started;
  session.finished_ = false;
  try {
    for (std::string_view name : names) {
      const fs::path live = live_file(config, name);
      if (!fs::is_regular_file(live, error)) {
        // Nothing to keep: a file the session makes is not undone, and what is no file (a
        // directory, a pipe) is no record file the module could replace.
        continue;
      }
      // A writer killed in a commit leaves the file half written and a journal beside it that
      // undoes the half, named for this file's path: the record manager plays it back when it
      // opens the file, but it would never find it for the kept file in the backup folder, nor
      // after an empty renamed a template over the live name. So the file is opened first.
      record_count(live);
      Kept kept{std::string(name), live_target(config, name), false, ""};
      const fs::path copy = session.folder_ / name;
      kept.linked = !config.backup_always_copy && system::make_hard_link(kept.live, copy).empty();
      if (!kept.linked) {
        // A copy is read whole while no writer of the record manager may change the file.
        std::optional<records::WriteClaim> claim;
        if (!claimed) {
          claim.emplace(kept.live.string());
          if (claim->status() != records::Status::ok) {
            fail(live.string(), "cannot be copied for the session's backup: " +
                                    std::string(records::status_text(claim->status())));
          }
        }
        kept.state_when_kept = system::file_state(kept.live);
        try {
          const fs::path part = system::copy_to_new(kept.live, copy.string() + ".part-");
          system::replace_file(part, copy);
        } catch (const std::runtime_error& e) {
          fail(live.string(), "cannot be copied for the session's backup: " + reason_of(e));
        }
      }
      session.kept_.push_back(std::move(kept));
    }
    // The kept files are on disk before the record that names them.
    records::file_calls::sync_directory(session.folder_.string());
    json files = json::object();
    for (const Kept& kept : session.kept_) {
      files[kept.name] = kept.linked ? "link" : "copy";
    }
    write_record(session.folder_,
                 {{"command", session.command_}, {"started", session.started_}, {"files", files}});
  } catch (...) {
    session.lock_->release();
    remove_folder(session.folder_);
    session.finished_ = true;
    throw;
  }
  return session;
}

SessionBackup::SessionBackup(SessionBackup&& other) noexcept
    : config_(other.config_),
      name_(std::move(other.name_)),
      command_(std::move(other.command_)),
      started_(std::move(other.started_)),
      folder_(std::move(other.folder_)),
      lock_(std::move(other.lock_)),
      kept_(std::move(other.kept_)),
      finished_(std::exchange(other.finished_, true)) {}

SessionBackup::~SessionBackup() {
  if (!finished_) {
    try {
      finish();
    } catch (const std::exception&) {
      // The folder stays unfinished; the next session tidies it.
    }
  }
}

std::optional<std::string> SessionBackup::finish() {
  if (finished_) {
    return std::nullopt;
  }
  finished_ = true;
  std::error_code ignored;
  json files = json::object();
  for (const Kept& kept : kept_) {
    const fs::path copy = folder_ / kept.name;
    const bool unchanged = kept.linked ? identity(copy) == identity(kept.live)
                                       : system::file_state(kept.live) == kept.state_when_kept;
    if (unchanged) {
      fs::remove(copy, ignored);
    } else {
      files[kept.name] = kept.linked ? "link" : "copy";
    }
  }
  FileLock folder_lock = folder_lock_or_fail(config_->backup_directory);
  if (files.empty()) {
    lock_->release();
    remove_folder(folder_);
    remove_old_sessions(*config_);
    return std::nullopt;
  }
  write_record(folder_,
               {{"command", command_}, {"started", started_}, {"files", files}, {"ended", true}});
  lock_->release();
  remove_old_sessions(*config_);
  return name_;
}

std::vector<KeptSession> kept_sessions(const HostConfig& config) {
  std::error_code error;
  if (!fs::exists(config.backup_directory, error)) {
    return {};
  }
  {
    FileLock folder_lock = folder_lock_or_fail(config.backup_directory);
    tidy(config);
  }
  std::vector<KeptSession> sessions;
  for (const fs::path& folder : session_folders(config.backup_directory)) {
    const json record = read_record(folder);
    KeptSession session;
    session.name = folder.filename().string();
    session.folder = folder;
    session.command = record.value("command", "?");
    session.started = record.value("started", "?");
    session.state = running(folder)                ? KeptSession::State::running
                    : record.value("ended", false) ? KeptSession::State::ended
                                                   : KeptSession::State::interrupted;
    const json files = record.value("files", json::object());
    for (std::string_view name : kLiveFileNames) {
      if (fs::exists(folder / name, error)) {
        const std::string key(name);
        session.files.push_back({key, files.is_object() && files.value(key, "") == "link",
                                 record_count(folder / name)});
      }
    }
    sessions.push_back(std::move(session));
  }
  return sessions;
}

std::string_view state_text(KeptSession::State state) {
  switch (state) {
    case KeptSession::State::ended:
      return "ended";
    case KeptSession::State::interrupted:
      return "interrupted";
    case KeptSession::State::running:
      return "running";
  }
  return "?";
}

}  // namespace qfix_tool
