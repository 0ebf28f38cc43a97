#include "qfix/tree/session_backup.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/records/file_calls.h"
#include "platform/records/record_file.h"
#include "platform/records/write_claim.h"
#include "platform/regular_file.h"
#include "qfix/failure.h"
#include "qfix/json_output.h"
#include "qfix/system/new_file.h"
#include "qfix/system/system.h"
#include "qfix/tree/live_files.h"
#include "qfix/tree/tree_claim.h"
#include "qfix/tree/tree_guard.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr char kFolderLock[] = "BACKUP.LCK";
constexpr char kSessionLock[] = "SESSION.LCK";
constexpr char kSessionRecord[] = "SESSION.json";
// What the program names itself in its sessions' records.
constexpr char kProgram[] = "qfix";
// What a file that is being written in a session folder is named for (NewFile), and so what
// follows its name there.
constexpr char kPartPurpose[] = "part";
constexpr char kPartSuffix[] = ".part-";
// Another process holds the backup folder's lock only while it makes or removes a session
// folder: a moment, unless the disk is slow.
constexpr int kFolderLockMilliseconds = 10000;
// More sessions in one second than this is a program gone wrong, not a session.
constexpr int kMostNamesTried = 100;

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
  Tried<FileLock> lock = FileLock::take_within(folder / kFolderLock, kFolderLockMilliseconds);
  if (!lock) {
    fail((folder / kFolderLock).string(), lock.held_elsewhere()
                                              ? "held by another process for too long"
                                              : "cannot be made or opened: " + lock.why());
  }
  return std::move(*lock);
}

// What a session's record names its tree by: the tree folder's identity, which tells it from
// every other tree that shares the backup folder, and its path, for people.
json tree_of(const HostConfig& config) {
  return {{"path", config.tree.string()}, {"identity", system::folder_identity(config.tree)}};
}

// What the record keeps of the live files as a session found them and as it left them.
constexpr char kLiveAtStart[] = "live_at_start";
constexpr char kLiveAtEnd[] = "live_at_end";
// What the record keeps for a live file that another writer wrote after the session's work and
// before its end: no state of a file is this.
constexpr char kWrittenSince[] = "written by another writer before the session ended";

// What the record keeps of a restore's session: the session it put back.
constexpr char kUndid[] = "undid";
// What the record keeps of each kept file: its record count and its state once kept.
constexpr char kKept[] = "kept";
constexpr char kRestoreCommand[] = "restore";
// What the record keeps of the records of the live files the session left.
constexpr char kLeft[] = "left";

// The state (system::file_state) of each of the live files `names` now, "" for one missing.
json live_states(const HostConfig& config, const std::vector<std::string>& names) {
  json states = json::object();
  for (const std::string& name : names) {
    states[name] = system::file_state(config.layout().live_file(name));
  }
  return states;
}

// Whether `record` is the record of a session that this program kept for the tree whose
// identity is `identity`: what a session folder is known by, never its name.
bool of_the_tree(const json& record, const std::string& identity) {
  if (identity.empty() || record.value("program", "") != kProgram) {
    return false;
  }
  const auto tree = record.find("tree");
  return tree != record.end() && tree->is_object() && tree->value("identity", "") == identity;
}

// Writes the session's record whole or not at all: a new file renamed over the old.
void write_record(const fs::path& folder, const json& record) {
  const fs::path path = folder / kSessionRecord;
  try {
    NewFile part = NewFile::with_bytes(json_text(record), path, kPartPurpose);
    system::adopt_parent_owner(part.path());
    part.install();
  } catch (const CommandError& e) {
    fail(path.string(), std::string("cannot be written: ") + e.what());
  }
}

json read_record(const fs::path& folder) {
  std::string text;
  if (!platform::read_regular_file(folder / kSessionRecord, text).empty()) {
    return json::object();
  }
  json record = json::parse(text, nullptr, false);
  return record.is_object() ? record : json::object();
}

// Whether a process still runs the session of `folder`: its lock is held.
bool running(const fs::path& folder) {
  std::error_code error;
  if (!fs::exists(folder / kSessionLock, error)) {
    return false;
  }
  return FileLock::try_take(folder / kSessionLock).held_elsewhere();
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
  if (!kept_identity.empty() && kept_identity == identity(config.layout().live_file(name))) {
    std::error_code ignored;
    fs::remove(kept, ignored);
  }
}

bool holds_a_file(const fs::path& folder) {
  std::error_code error;
  return std::any_of(kLiveFileNames.begin(), kLiveFileNames.end(),
                     [&](std::string_view name) { return fs::exists(folder / name, error); });
}

// Whether `name` is one the program gives a file in a session folder: a kept file, the record,
// the lock, or one of them being written.
bool made_by_the_program(std::string_view name) {
  for (std::string_view made : {kLiveFileNames[0], kLiveFileNames[1],
                                std::string_view(kSessionRecord), std::string_view(kSessionLock)}) {
    if (name == made ||
        (name.starts_with(made) && name.substr(made.size()).starts_with(kPartSuffix))) {
      return true;
    }
  }
  return false;
}

// Removes the files of a session folder that were being written when their process stopped.
void remove_parts(const fs::path& folder) {
  std::error_code ignored;
  std::vector<fs::path> parts;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (made_by_the_program(name) && name.find(kPartSuffix) != std::string::npos) {
      parts.push_back(entry.path());
    }
  }
  for (const fs::path& path : parts) {
    fs::remove(path, ignored);
  }
}

// Removes what the program keeps in a session folder, then the folder when nothing else is
// left in it: nothing goes that the program did not make there.
void remove_folder(const fs::path& folder) {
  std::error_code ignored;
  std::vector<fs::path> made;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
    if (made_by_the_program(entry.path().filename().string())) {
      made.push_back(entry.path());
    }
  }
  for (const fs::path& path : made) {
    fs::remove(path, ignored);
  }
  fs::remove(folder, ignored);
}

// Where a session's name puts it among the others: its second, then its number in that second
// (none is 1, "-2" is 2, "-10" is 10).
std::pair<std::string, int> name_order(const std::string& name) {
  const std::size_t dash = name.find('-', std::string_view("YYYYMMDD-").size());
  int number = 1;
  if (dash != std::string::npos) {
    const char* end = name.data() + name.size();
    if (std::from_chars(name.data() + dash + 1, end, number).ptr != end) {
      number = 1;
    }
  }
  return {name.substr(0, dash), number};
}

// What the backup folder holds: this tree's sessions, and everything else.
struct Listing {
  std::vector<fs::path> sessions;   // oldest first
  std::vector<std::string> others;  // names, sorted
};

// The backup folder of the tree of `config` as it is now. A session folder is known by its
// record (of_the_tree), and is a folder itself, not a link to one.
Listing list_backups(const HostConfig& config) {
  Listing listing;
  const fs::path& backups = config.backup_directory;
  std::error_code error;
  if (!fs::is_directory(backups, error)) {
    return listing;
  }
  const std::string identity = system::folder_identity(config.tree);
  for (const fs::directory_entry& entry : fs::directory_iterator(backups, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    if (name == kFolderLock) {
      continue;
    }
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored) &&
        of_the_tree(read_record(entry.path()), identity)) {
      listing.sessions.push_back(entry.path());
    } else {
      listing.others.push_back(name);
    }
  }
  if (error) {
    fail(backups.string(), error.message());
  }
  std::sort(listing.sessions.begin(), listing.sessions.end(),
            [](const fs::path& a, const fs::path& b) {
              return name_order(a.filename().string()) < name_order(b.filename().string());
            });
  std::sort(listing.others.begin(), listing.others.end());
  return listing;
}

// Under the backup folder's lock: sessions whose process ended without ending them lose their
// links to live files, and those left without a file go.
void tidy(const HostConfig& config) {
  for (const fs::path& folder : list_backups(config).sessions) {
    if (running(folder)) {
      continue;
    }
    remove_parts(folder);
    const json record = read_record(folder);
    if (record.value("ended", false)) {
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

// Under the backup folder's lock: the sessions before the `keep`-th last one that is not a
// restore's go, save running ones. Only the oldest go, so that what is left is a run of
// sessions one after the other, each having found the files as the one before left them.
void remove_old_sessions(const HostConfig& config) {
  const std::vector<fs::path> folders = list_backups(config).sessions;
  const auto keep = static_cast<std::size_t>(config.backup_keep);
  std::size_t counted = 0;
  std::size_t first_kept = folders.size();
  while (first_kept > 0 && counted < keep) {
    --first_kept;
    if (read_record(folders[first_kept]).value("command", "") != kRestoreCommand) {
      ++counted;
    }
  }
  for (std::size_t i = 0; i < first_kept; ++i) {
    if (!running(folders[i])) {
      remove_folder(folders[i]);
    }
  }
}

}  // namespace

json SessionBackup::record(bool ended) const {
  json files = json::object();
  json kept = json::object();
  for (const Kept& file : kept_) {
    files[file.name] = file.linked ? "link" : "copy";
    kept[file.name] = {{"records", or_null(file.records)}, {"state", file.state}};
  }
  json record = {{"program", kProgram}, {"tree", tree_of(*config_)}, {"command", command_}};
  if (!undoes_.empty()) {
    record[kUndid] = undoes_;
  }
  record["started"] = started_;
  record["files"] = files;
  record[kKept] = kept;
  if (ended) {
    record["ended"] = true;
  }
  return record;
}

SessionBackup SessionBackup::begin(const HostConfig& config, std::string_view command,
                                   std::span<const std::string_view> names, bool claimed,
                                   std::string_view undoes, const LeftRecords& known) {
  SessionBackup session;
  if (config.backup_keep == 0) {
    return session;
  }
  session.config_ = &config;
  session.command_ = command;
  session.undoes_ = undoes;
  session.names_.assign(names.begin(), names.end());
  const fs::path& backups = config.backup_directory;
  if (!config.backup_directory_as_written) {
    expect_own_folder(backups);
  }
  std::error_code error;
  if (fs::create_directories(backups, error)) {
    system::adopt_parent_owner(backups);
  }
  if (error) {
    fail(backups.string(), "cannot make the backup folder: " + error.message());
  }
  const Times times = now_local();
  session.started_ = times.started;
  {
    FileLock folder_lock = folder_lock_or_fail(backups);
    tidy(config);
    // After the highest number that a name of this second has had: a name that the rotation
    // freed again would sort before the sessions made after it.
    int first = 1;
    for (const fs::directory_entry& entry : fs::directory_iterator(backups, error)) {
      const auto [stem, number] = name_order(entry.path().filename().string());
      if (stem == times.name) {
        first = std::max(first, number + 1);
      }
    }
    for (int n = first; n < first + kMostNamesTried && session.folder_.empty(); ++n) {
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
    Tried<FileLock> lock = FileLock::try_take(session.folder_ / kSessionLock);
    if (!lock) {
      fs::remove(session.folder_, error);
      fail((session.folder_ / kSessionLock).string(), "cannot be made or locked: " + lock.why());
    }
    session.lock_ = lock.take();
    try {
      write_record(session.folder_, session.record(false));
    } catch (...) {
      session.lock_->release();
      remove_folder(session.folder_);
      throw;
    }
  }
  session.finished_ = false;
  try {
    std::vector<std::string_view> present;
    // Each file's records, counted as they were in the state beside them.
    std::map<std::string_view, std::pair<std::optional<uint64_t>, std::string>> counted;
    for (std::string_view name : names) {
      const fs::path live = config.layout().live_file(name);
      // What is no file (a directory, a pipe) is no record file the module could replace, and
      // a file the session makes is not undone: nothing to keep.
      if (fs::is_regular_file(live, error)) {
        present.push_back(name);
        // A writer killed in a commit leaves the file half written and a journal beside it that
        // undoes the half, named for this file's path: the record manager plays it back when it
        // opens the file, but it would never find it for the kept file in the backup folder,
        // nor after an empty renamed a template over the live name. So the file is opened
        // (and counted, for the record, unless `known` tells) first.
        const auto told = known.find(std::string(name));
        if (told != known.end() && told->second.first == system::file_state(live)) {
          if (records::RecordFile::Opened opened = records::RecordFile::open(live.string());
              opened.file) {
            opened.file->close();
          }
          counted[name] = {told->second.second, told->second.first};
        } else {
          const std::optional<uint64_t> records = record_count(live);
          counted[name] = {records, system::file_state(live)};
        }
      }
    }
    // No writer may change a file between its keeping and the end of the session: what it
    // wrote would be in no session, and a restore would drop it. A session that cannot hold the
    // tree, which another run holds, keeps nothing: the module is most likely refused, but that
    // run may end before this one's module claims the tree, which then works on files that
    // could have been written after any keeping.
    if (!claimed && !session.hold_tree(config, present)) {
      if (config.backup_always_copy) {
        refuse(config.tree.string(), "in use by another run");
      }
      session.discard();
      session.name_.clear();
      session.held_elsewhere_ = true;
      return session;
    }
    for (std::string_view name : present) {
      const fs::path live = config.layout().live_file(name);
      Kept kept{std::string(name), live_target(config, name), false, "", std::nullopt, ""};
      const fs::path copy = session.folder_ / name;
      kept.linked = !config.backup_always_copy && system::make_hard_link(kept.live, copy);
      if (!kept.linked) {
        kept.state_when_kept = system::file_state(kept.live);
        try {
          NewFile::copy_at(kept.live, copy, kPartPurpose).install();
        } catch (const CommandError& e) {
          fail(live.string(),
               std::string("cannot be copied for the session's backup: ") + e.what());
        }
      }
      // What the record says of the file from now on, as long as it is in this state: its
      // count, counted again if a writer came before the claims.
      kept.state = system::file_state(copy);
      const auto& [records, state_counted] = counted[name];
      kept.records = (kept.linked ? kept.state : kept.state_when_kept) == state_counted
                         ? records
                         : record_count(copy, true);
      session.kept_.push_back(std::move(kept));
    }
    // The kept files are on disk before the record that names them.
    records::file_calls::sync_directory(session.folder_.string());
    json record = session.record(false);
    record[kLiveAtStart] = live_states(config, session.names_);
    write_record(session.folder_, record);
    // Without the tree's lock (no work directory could be had) nothing tells the module that
    // the claims are this process's: it would find the live files taken, and claims them itself.
    if (!session.tree_lock_) {
      session.release_claims();
    }
  } catch (...) {
    session.release_claims();
    session.lock_->release();
    remove_folder(session.folder_);
    session.finished_ = true;
    throw;
  }
  return session;
}

bool SessionBackup::hold_tree(const HostConfig& config, std::span<const std::string_view> present) {
  const fs::path work = config.layout().work_directory();
  std::error_code error;
  // The lock file is what tells the module that this process holds the tree for it: the work
  // directory is made for it when missing (as the module's first rebuild would make it; a name
  // already there, a link among them, is left alone).
  if (!fs::exists(fs::symlink_status(work, error))) {
    fs::create_directory(work, error);
  }
  if (fs::is_directory(fs::symlink_status(work, error))) {
    Tried<TreeLock> lock = TreeLock::try_take(config);
    if (lock.held_elsewhere()) {
      return false;
    }
    tree_lock_ = lock.take();
  }
  for (std::string_view name : present) {
    const std::string target = live_target(config, name).string();
    // A writer holds a file for one transaction; one that replaced the file meanwhile (a load)
    // has left its successor to be claimed.
    auto claim = std::make_unique<records::WriteClaim>(target);
    if (claim->status() == records::Status::replaced) {
      claim = std::make_unique<records::WriteClaim>(target);
    }
    if (claim->status() == records::Status::locked ||
        claim->status() == records::Status::replaced) {
      release_claims();
      refuse(config.tree.string(), "in use by another run or writer");
    }
    if (claim->status() == records::Status::ok) {
      claims_.push_back(std::move(claim));
    }
    // Else the module meets what keeps it from the file, and says so.
  }
  return true;
}

void SessionBackup::note_live_files() {
  if (config_ == nullptr || finished_) {
    return;
  }
  for (const std::string& name : names_) {
    noted_[name] = system::file_state(config_->layout().live_file(name));
  }
}

void SessionBackup::note_records(std::string_view name, std::string state,
                                 std::optional<uint64_t> records) {
  if (config_ != nullptr && !finished_) {
    left_[std::string(name)] = {std::move(state), records};
  }
}

void SessionBackup::release_claims() {
  claims_.clear();
  tree_lock_.reset();
}

SessionBackup::SessionBackup(SessionBackup&& other) noexcept
    : config_(other.config_),
      name_(std::move(other.name_)),
      command_(std::move(other.command_)),
      undoes_(std::move(other.undoes_)),
      started_(std::move(other.started_)),
      folder_(std::move(other.folder_)),
      names_(std::move(other.names_)),
      lock_(std::move(other.lock_)),
      kept_(std::move(other.kept_)),
      claims_(std::move(other.claims_)),
      tree_lock_(std::move(other.tree_lock_)),
      noted_(std::move(other.noted_)),
      left_(std::move(other.left_)),
      held_elsewhere_(other.held_elsewhere_),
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
  // A restore's session pushes out none before it: stepping back is not limited by itself.
  return end(command_ != kRestoreCommand);
}

std::optional<std::string> SessionBackup::finish_after_failure() {
  return end(false);
}

void SessionBackup::discard() {
  release_claims();
  if (finished_) {
    return;
  }
  finished_ = true;
  FileLock folder_lock = folder_lock_or_fail(config_->backup_directory);
  lock_->release();
  remove_folder(folder_);
}

std::optional<std::string> SessionBackup::end(bool rotate) {
  release_claims();
  if (finished_) {
    return std::nullopt;
  }
  finished_ = true;
  std::error_code ignored;
  std::erase_if(kept_, [&](const Kept& kept) {
    const fs::path copy = folder_ / kept.name;
    const bool unchanged = kept.linked ? identity(copy) == identity(kept.live)
                                       : system::file_state(kept.live) == kept.state_when_kept;
    if (unchanged) {
      fs::remove(copy, ignored);
    }
    return unchanged;
  });
  FileLock folder_lock = folder_lock_or_fail(config_->backup_directory);
  if (kept_.empty()) {
    lock_->release();
    remove_folder(folder_);
    if (rotate) {
      remove_old_sessions(*config_);
    }
    return std::nullopt;
  }
  json record = this->record(true);
  record[kLiveAtStart] = read_record(folder_).value(kLiveAtStart, json::object());
  json left = live_states(*config_, names_);
  for (const auto& [name, noted] : noted_) {
    if (left.value(name, "") != noted) {
      left[name] = kWrittenSince;
    }
  }
  record[kLiveAtEnd] = left;
  json records_left = json::object();
  for (const auto& [name, told] : left_) {
    if (left.value(name, "") == told.first) {
      records_left[name] = {{"state", told.first}, {"records", or_null(told.second)}};
    }
  }
  record[kLeft] = records_left;
  write_record(folder_, record);
  lock_->release();
  if (rotate) {
    remove_old_sessions(*config_);
  }
  return name_;
}

BackupFolder kept_sessions(const HostConfig& config, bool count_records) {
  std::error_code error;
  if (!fs::exists(config.backup_directory, error)) {
    return {};
  }
  if (!config.backup_directory_as_written) {
    expect_own_folder(config.backup_directory);
  }
  {
    // A backup folder that cannot be written (a read-only tree) is listed as it is.
    const fs::path lock_file = config.backup_directory / kFolderLock;
    const Tried<FileLock> folder_lock = FileLock::take_within(lock_file, kFolderLockMilliseconds);
    if (folder_lock) {
      tidy(config);
    } else if (folder_lock.held_elsewhere()) {
      fail(lock_file.string(), "held by another process for too long");
    } else if (system::writable(lock_file)) {
      fail(lock_file.string(), "cannot be made or opened: " + folder_lock.why());
    }
  }
  BackupFolder backups;
  const Listing listing = list_backups(config);
  backups.others = listing.others;
  std::vector<KeptSession>& sessions = backups.sessions;
  for (const fs::path& folder : listing.sessions) {
    const json record = read_record(folder);
    KeptSession session;
    session.name = folder.filename().string();
    session.folder = folder;
    session.command = record.value("command", "?");
    session.undid = record.value(kUndid, "");
    session.started = record.value("started", "?");
    session.state = running(folder)                ? KeptSession::State::running
                    : record.value("ended", false) ? KeptSession::State::ended
                                                   : KeptSession::State::interrupted;
    const json files = record.value("files", json::object());
    for (const auto& [key, states] : {std::pair{kLiveAtStart, &session.live_at_start},
                                      std::pair{kLiveAtEnd, &session.live_at_end}}) {
      const json found = record.value(key, json::object());
      if (found.is_object()) {
        for (const auto& [name, state] : found.items()) {
          if (state.is_string()) {
            (*states)[name] = state.get<std::string>();
          }
        }
      }
    }
    if (session.state != KeptSession::State::ended) {
      session.live_at_end.clear();
    }
    const json left = record.value(kLeft, json::object());
    for (const auto& [name, told] : left.items()) {
      if (told.is_object() && told.value("state", "") != "") {
        const auto records = told.find("records");
        session.left[name] = {told.value("state", ""),
                              records != told.end() && records->is_number_unsigned()
                                  ? std::optional<uint64_t>(records->get<uint64_t>())
                                  : std::nullopt};
      }
    }
    const json kept = record.value(kKept, json::object());
    for (std::string_view name : kLiveFileNames) {
      if (!fs::exists(folder / name, error)) {
        continue;
      }
      const std::string key(name);
      KeptSession::File file;
      file.name = key;
      file.linked = files.is_object() && files.value(key, "") == "link";
      const json told = kept.is_object() ? kept.value(key, json::object()) : json::object();
      file.state = told.is_object() ? told.value("state", "") : "";
      file.altered = !file.state.empty() && system::file_state(folder / name) != file.state;
      if (!file.state.empty() && !file.altered && told.contains("records")) {
        file.records = told["records"].is_number_unsigned()
                           ? std::optional<uint64_t>(told["records"].get<uint64_t>())
                           : std::nullopt;
      } else if (count_records) {
        file.records = record_count(folder / name, true);
      }
      session.files.push_back(std::move(file));
    }
    sessions.push_back(std::move(session));
  }
  return backups;
}

std::vector<ChangedSince> written_since(const HostConfig& config, const BackupFolder& backups,
                                        const KeptSession& session,
                                        std::span<const std::string> names) {
  std::vector<ChangedSince> changed;
  const auto from =
      std::find_if(backups.sessions.begin(), backups.sessions.end(),
                   [&](const KeptSession& kept) { return kept.name == session.name; });
  if (from == backups.sessions.end()) {
    return changed;
  }
  for (const std::string& name : names) {
    const auto& own = from->live_at_end.empty() ? from->live_at_start : from->live_at_end;
    if (!own.contains(name)) {
      // Its process stopped before it wrote down how it found the files (or an older program
      // kept it): what was written since cannot be told from what it kept.
      changed.push_back({name, from->name, "", false, true});
      continue;
    }
    // What the last session so far left of the file, while that is known.
    const KeptSession* left_by = nullptr;
    std::optional<std::string> left;
    bool written = false;
    for (auto later = from; later != backups.sessions.end() && !written; ++later) {
      if (left) {
        const auto found = later->live_at_start.find(name);
        written = found != later->live_at_start.end() && found->second != *left;
      }
      if (!written) {
        // A session that did not end may have changed the file or not: as it found the file is
        // the only state that is known to be no other writer's. One whose record tells nothing
        // yet (its process is keeping the files) or ever (an older program's) is passed over.
        const auto& states = later->live_at_end.empty() ? later->live_at_start : later->live_at_end;
        if (const auto found = states.find(name); found != states.end()) {
          left_by = &*later;
          left = found->second;
        }
      }
    }
    const bool ended = left_by != nullptr && !left_by->live_at_end.empty();
    if (written) {
      changed.push_back({name, left_by->name, "", ended});
    } else if (left) {
      const fs::path live = config.layout().live_file(name);
      if (system::file_state(live) != *left) {
        changed.push_back({name, left_by->name, system::written_at(live), ended});
      }
    }
  }
  return changed;
}

LeftRecords left_records(const BackupFolder& backups) {
  LeftRecords known;
  for (const KeptSession& session : backups.sessions) {
    for (const auto& [name, told] : session.left) {
      known[name] = told;
    }
  }
  return known;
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
