// The undo of the program's sessions: the live files kept before each session that changed
// them, `qfix restore` putting a kept session back (itself undoable), the number of sessions
// kept, links where the file system allows them and copies elsewhere, and the results for
// scripts (--json) of rebuild, empty and restore.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/records/journal_vfs.h"
#include "platform/records/record_file.h"
#include "tests/e2e/host/host_tree.h"
#include "tests/e2e/support/held_lock.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr char kHeader[] = "DATA/QHEAD.DBF";
constexpr char kDetail[] = "DATA/QREP.DBF";

struct LiveBytes {
  std::string header;
  std::string detail;
  bool operator==(const LiveBytes&) const = default;
};

class BackupTest : public HostTreeTest {
 protected:
  void SetUp() override { make_tree(); }

  LiveBytes live() const { return {read_bytes(in_tree(kHeader)), read_bytes(in_tree(kDetail))}; }

  ProgramRun qfix(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, tree());
    return run_qfix(args);
  }

  // `qfix restore --list --json`: the kept sessions, oldest first.
  json sessions() const {
    const ProgramRun list = run_qfix({"restore", tree(), "--list", "--json"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    const json parsed = json::parse(list.out, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << list.out;
    return parsed.is_object() ? parsed["sessions"] : json::array();
  }

  // The session folders in the backup folder, whatever the program says of them.
  std::vector<std::string> session_folders(const std::string& backups = "") const {
    std::vector<std::string> names;
    const fs::path folder = backups.empty() ? fs::path(in_tree("BACKUP")) : fs::path(backups);
    if (!fs::exists(folder)) {
      return names;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      if (entry.is_directory()) {
        names.push_back(entry.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Empty, then restore: the old files byte for byte, by link or by copy; the files the restore
// replaced are a session of their own, and restoring that one empties the files again.
TEST_F(BackupTest, EmptyThenRestoreGivesTheOldFilesBackAndTheRestoreIsUndoable) {
  for (const bool copies : {false, true}) {
    SCOPED_TRACE(copies ? "copies" : "links");
    make_tree();
    set_config_value(in_tree("qfix.toml"), "always_copy", copies ? "true" : "false");
    const LiveBytes before = live();
    const std::string header_identity = file_identity(in_tree(kHeader));

    const ProgramRun emptied = qfix({"empty"});
    ASSERT_EQ(emptied.exit_code, 0) << emptied.out << emptied.err;
    const LiveBytes empty = live();
    ASSERT_NE(empty, before);
    json kept = sessions();
    ASSERT_EQ(kept.size(), 1u) << kept;
    const std::string emptied_session = kept[0]["name"];
    EXPECT_THAT(emptied.out, HasSubstr("kept as session " + emptied_session));
    EXPECT_EQ(kept[0]["command"], "empty");
    EXPECT_EQ(kept[0]["state"], "ended");
    ASSERT_EQ(kept[0]["files"].size(), 2u);
    EXPECT_EQ(kept[0]["files"][0]["name"], "QHEAD.DBF");
    EXPECT_EQ(kept[0]["files"][0]["records"], 40);
    EXPECT_EQ(kept[0]["files"][1]["records"], 312);
    EXPECT_EQ(kept[0]["files"][0]["kept"], copies ? "copy" : "link");
    const std::string kept_header = "BACKUP/" + emptied_session + "/QHEAD.DBF";
    // A link is the very file the live name had; a copy is another.
    EXPECT_EQ(file_identity(in_tree(kept_header)) == header_identity, !copies);

    const ProgramRun restored = qfix({"restore"});
    ASSERT_EQ(restored.exit_code, 0) << restored.out << restored.err;
    EXPECT_THAT(restored.out, HasSubstr("restored session " + emptied_session));
    EXPECT_EQ(live(), before);
    expect_sound(kHeader);
    expect_sound(kDetail);
    // The restored files are copies: nothing written to them reaches the kept session.
    EXPECT_NE(file_identity(in_tree(kHeader)), file_identity(in_tree(kept_header)));

    kept = sessions();
    ASSERT_EQ(kept.size(), 2u) << kept;
    EXPECT_EQ(kept[1]["command"], "restore");
    EXPECT_EQ(kept[1]["files"][0]["records"], 0);
    const ProgramRun undone = qfix({"restore", kept[1]["name"]});
    ASSERT_EQ(undone.exit_code, 0) << undone.out << undone.err;
    EXPECT_EQ(live(), empty);
  }
}

// Counts in what the program says after a rebuild, in the listing and after a restore: one
// record is "1 record".
TEST_F(BackupTest, CountsOfOneSayRecord) {
  make_tree(1, 2, 1);
  const ProgramRun rebuilt = qfix({"rebuild"});
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
  EXPECT_THAT(rebuilt.out, HasSubstr("QHEAD.DBF: 1 -> 1 record\n"));
  EXPECT_THAT(rebuilt.out, HasSubstr("QREP.DBF: 2 -> 1 record (1 orphan detail record dropped)\n"));
  const ProgramRun list = qfix({"restore", "--list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_THAT(list.out, HasSubstr("QHEAD.DBF: 1 record\n"));
  EXPECT_THAT(list.out, HasSubstr("QREP.DBF: 2 records\n"));
  const ProgramRun restored = qfix({"restore"});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_THAT(restored.out, HasSubstr("QHEAD.DBF 1 record, QREP.DBF 2 records\n"));
}

// Rebuild, then restore: the files as they were before the rebuild, orphans and all, and a
// rebuild after it drops the same orphans again.
TEST_F(BackupTest, RebuildThenRestoreGivesTheFilesBeforeTheRebuild) {
  const LiveBytes before = live();
  const ProgramRun rebuilt = qfix({"rebuild"});
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.out << rebuilt.err;
  const LiveBytes after = live();
  const std::vector<std::string> rebuilt_details = dump(kDetail);
  ASSERT_NE(after.detail, before.detail);
  const ProgramRun restored = qfix({"restore"});
  ASSERT_EQ(restored.exit_code, 0) << restored.out << restored.err;
  EXPECT_EQ(live(), before);
  const ProgramRun again = qfix({"rebuild"});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_THAT(again.out, HasSubstr("(12 orphan detail records dropped)"));
  EXPECT_EQ(dump(kDetail), rebuilt_details);
}

// Sessions that change the files are kept, the last N of them; sessions that change nothing
// (the module left at once, a rebuild that could not start its walk) keep nothing.
TEST_F(BackupTest, TheLastNSessionsAreKeptAndOnesThatChangedNothingNone) {
  struct Case {
    const char* keep;
    int sessions;
    std::size_t kept;
  };
  for (const Case& c : {Case{"2", 3, 2}, Case{"1", 2, 1}, Case{"0", 2, 0}, Case{"5", 3, 3}}) {
    SCOPED_TRACE(std::string("keep = ") + c.keep);
    make_tree();
    set_config_value(in_tree("qfix.toml"), "keep", c.keep);
    std::vector<std::string> made;
    for (int i = 0; i < c.sessions; ++i) {
      const ProgramRun run = qfix({i % 2 == 0 ? "rebuild" : "empty"});
      ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
      const std::size_t at = run.out.find("kept as session ");
      if (at != std::string::npos) {
        made.push_back(run.out.substr(at + 16, run.out.find(' ', at + 16) - at - 16));
      }
    }
    EXPECT_EQ(made.size(), c.keep == std::string("0") ? 0u : static_cast<std::size_t>(c.sessions));
    const std::vector<std::string> last(made.end() - static_cast<std::ptrdiff_t>(c.kept),
                                        made.end());
    EXPECT_EQ(session_folders(), last);
  }

  make_tree();
  const ProgramRun left = qfix({"run", "--keys", "Down Down Enter"});
  EXPECT_EQ(left.exit_code, 0) << left.out << left.err;
  fs::remove(in_tree("MODULES/QFIX/EMPTY/QREP.DBF"));
  const LiveBytes before = live();
  const ProgramRun failed = qfix({"rebuild"});
  EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
  EXPECT_EQ(live(), before);
  EXPECT_THAT(left.out + failed.out, Not(HasSubstr("kept as session")));
  EXPECT_EQ(session_folders(), std::vector<std::string>{});
}

// A killed session leaves its folder unfinished; a link in it to a live file that the session
// never replaced would see every later write, so the next look at the sessions removes it, and
// a folder left with no file.
TEST_F(BackupTest, AKilledSessionsLinksToLiveFilesAreDropped) {
  const ProgramRun rebuilt = qfix({"rebuild"});
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.out << rebuilt.err;
  const json ended = sessions();
  ASSERT_EQ(ended.size(), 1u);
  // As a session killed before the module replaced anything, and one killed between the two
  // copies back of a rebuild: the header replaced, the detail file still the live one.
  const std::string untouched = in_tree("BACKUP/20200101-000000");
  const std::string halfway = in_tree("BACKUP/20200101-000001");
  // Their records are the tree's, as the ended session's is, but for its end.
  json record =
      json::parse(read_bytes(in_tree("BACKUP/" + std::string(ended[0]["name"]) + "/SESSION.json")));
  record.erase("ended");
  record["command"] = "run";
  for (const std::string& folder : {untouched, halfway}) {
    fs::create_directories(folder);
    write_bytes(folder + "/SESSION.json", record.dump());
    fs::create_hard_link(in_tree(kDetail), folder + "/QREP.DBF");
  }
  fs::create_hard_link(in_tree("BACKUP/" + std::string(ended[0]["name"]) + "/QHEAD.DBF"),
                       halfway + "/QHEAD.DBF");
  const json kept = sessions();
  ASSERT_EQ(kept.size(), 2u) << kept;
  EXPECT_EQ(kept[0]["name"], "20200101-000001");
  EXPECT_EQ(kept[0]["state"], "interrupted");
  ASSERT_EQ(kept[0]["files"].size(), 1u);
  EXPECT_EQ(kept[0]["files"][0]["name"], "QHEAD.DBF");
  EXPECT_FALSE(fs::exists(untouched));
  EXPECT_FALSE(fs::exists(halfway + "/QREP.DBF"));
}

#if !defined(_WIN32)
// A writer killed in a commit leaves a live file half written, with the journal that undoes the
// half beside it. An empty renames a template over the file; the kept file is the whole last
// commit all the same, and so is what a restore puts back.
TEST_F(BackupTest, AFileAWriterLeftHalfWrittenIsKeptWhole) {
  const std::vector<std::string> committed = dump(kDetail);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    records::RecordFile::Opened opened = records::RecordFile::open(in_tree(kDetail));
    if (opened.status != records::Status::ok) {
      std::_Exit(3);
    }
    std::vector<uint8_t> record(498, 0);
    for (uint32_t line = 0; line < 2000; ++line) {
      record[0] = 0xEE;
      std::memcpy(record.data() + 4, &line, sizeof line);
      if (opened.file->insert(record) != records::Status::ok) {
        std::_Exit(4);
      }
    }
    records::journal_vfs::kill_before_database_write(10);
    opened.file->close();
    std::_Exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended with " << status;
  ASSERT_FALSE(records::journal_vfs::journals_of(in_tree(kDetail)).empty());

  // The form's empty: nothing opens the live files before the session keeps them.
  const ProgramRun emptied = qfix({"run", "--keys", "Down Enter Enter"});
  ASSERT_EQ(emptied.exit_code, 0) << emptied.out << emptied.err;
  ASSERT_THAT(emptied.out, HasSubstr("kept as session"));
  const ProgramRun restored = qfix({"restore"});
  ASSERT_EQ(restored.exit_code, 0) << restored.out << restored.err;
  expect_sound(kDetail);
  EXPECT_EQ(dump(kDetail), committed);
}

// A backup folder on another file system than the live files: no link can be made there, so
// the files are copied, and they come back byte for byte.
TEST_F(BackupTest, OnAnotherFileSystemTheFilesAreCopied) {
  const fs::path elsewhere = "/dev/shm";
  struct stat shm {};
  struct stat here {};
  if (::stat(elsewhere.c_str(), &shm) != 0 || ::stat(tree().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no other file system at " << elsewhere;
  }
  const TempDir backups(elsewhere);
  set_config_value(in_tree("qfix.toml"), "folder",
                   std::string("\"") + backups.path().string() + "\"");
  const LiveBytes before = live();
  const ProgramRun emptied = qfix({"empty"});
  ASSERT_EQ(emptied.exit_code, 0) << emptied.out << emptied.err;
  const json kept = sessions();
  ASSERT_EQ(kept.size(), 1u) << kept;
  EXPECT_EQ(kept[0]["files"][0]["kept"], "copy");
  EXPECT_EQ(kept[0]["files"][1]["kept"], "copy");
  EXPECT_EQ(session_folders(backups.path().string()).size(), 1u);
  EXPECT_FALSE(fs::exists(in_tree("BACKUP")));
  const ProgramRun restored = qfix({"restore"});
  ASSERT_EQ(restored.exit_code, 0) << restored.out << restored.err;
  EXPECT_EQ(live(), before);
}
#endif

// What restore says when it cannot: each case names the reason and changes no live file.
TEST_F(BackupTest, ARestoreThatCannotBeDoneSaysWhyAndChangesNothing) {
  const LiveBytes before = live();
  const ProgramRun nothing_kept = qfix({"restore"});
  EXPECT_EQ(nothing_kept.exit_code, 2);
  EXPECT_THAT(nothing_kept.err, HasSubstr("no sessions are kept here; nothing was restored"));
  const ProgramRun listed = qfix({"restore", "--list"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_THAT(listed.out, HasSubstr("no sessions are kept in " + in_tree("BACKUP")));

  ASSERT_EQ(qfix({"empty"}).exit_code, 0);
  const LiveBytes empty = live();
  const ProgramRun unknown = qfix({"restore", "19990101-000000"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_THAT(unknown.err, HasSubstr("19990101-000000: no such session ('qfix restore --list' "
                                     "names them); nothing was restored"));

  // A run holds the tree: its lock file is locked, with its process number in it.
  const std::string lock_file = in_tree("MODULES/QFIX/TEMP/QFIX.LCK");
  fs::create_directories(in_tree("MODULES/QFIX/TEMP"));
  write_bytes(lock_file, "4242       \n");
  {
    const HeldLock held(lock_file);
    const ProgramRun in_use = qfix({"restore"});
    EXPECT_EQ(in_use.exit_code, 1);
    EXPECT_THAT(in_use.err,
                HasSubstr("in use by another run (process 4242); nothing was restored"));
    EXPECT_EQ(live(), empty);
  }
  EXPECT_EQ(qfix({"restore"}).exit_code, 0);
  EXPECT_EQ(live(), before);
  // The restore wrote its own number over the one a stopped run left, and took it out again.
  EXPECT_EQ(read_bytes(lock_file), std::string(11, ' ') + "\n");
}

// A header record of the tree's form whose key no sample record has, as a raw file to load.
std::string header_records_to_load(uint32_t key) {
  std::string record(112, ' ');
  for (int i = 0; i < 4; ++i) {
    record[i] = static_cast<char>(key >> (8 * i));
  }
  return record;
}

// A live file written after the latest session ended is not undone without a word: the restore
// refuses, naming the file, --list marks the sessions it would undo, and --force restores.
TEST_F(BackupTest, ARestoreRefusesToUndoAWriteMadeSinceTheLatestSession) {
  struct Case {
    const char* name;
    bool by_load;  // else the file is replaced by another program's copy of it
  };
  const Case cases[] = {{"a records load", true}, {"the file replaced by another program", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_tree();
    const LiveBytes before = live();
    ASSERT_EQ(qfix({"rebuild"}).exit_code, 0);
    const std::string rebuild = sessions()[0]["name"];
    if (c.by_load) {
      const std::string raw = dir / "new.raw";
      write_bytes(raw, header_records_to_load(900001));
      const ProgramRun load = run_qfix({"records", "load", in_tree(kHeader), raw});
      ASSERT_EQ(load.exit_code, 0) << load.err;
    } else {
      const std::string bytes = read_bytes(in_tree(kHeader));
      fs::remove(in_tree(kHeader));
      write_bytes(in_tree(kHeader), bytes);
    }
    const LiveBytes written = live();

    const ProgramRun refused = qfix({"restore"});
    EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
    EXPECT_THAT(refused.err, HasSubstr(in_tree(kHeader) + ": QHEAD.DBF was written at "));
    EXPECT_THAT(refused.err,
                HasSubstr("after session " + rebuild + " left it; restoring session " + rebuild +
                          " would lose what was written; nothing was "
                          "restored ('qfix restore --force'"));
    EXPECT_EQ(live(), written);
    const json kept = sessions();
    ASSERT_EQ(kept.size(), 1u) << kept;
    ASSERT_EQ(kept[0]["written_since"].size(), 1u) << kept;
    EXPECT_EQ(kept[0]["written_since"][0]["name"], "QHEAD.DBF");
    EXPECT_THAT(qfix({"restore", "--list"}).out, HasSubstr("(QHEAD.DBF was written at "));

    const ProgramRun forced = qfix({"restore", "--force"});
    ASSERT_EQ(forced.exit_code, 0) << forced.out << forced.err;
    EXPECT_EQ(live(), before);
    // What the forced restore replaced is its session, and nothing was written since it.
    const ProgramRun back = qfix({"restore"});
    ASSERT_EQ(back.exit_code, 0) << back.out << back.err;
    EXPECT_EQ(live(), written);
  }
}

// Restoring an older session undoes what the sessions after it did, but not silently what
// another writer wrote between two of them: a later session that began with the written file
// tells it.
TEST_F(BackupTest, ARestorePastAWriteBetweenTwoSessionsIsRefused) {
  const LiveBytes before = live();
  ASSERT_EQ(qfix({"rebuild"}).exit_code, 0);
  const std::string rebuild = sessions()[0]["name"];
  ASSERT_EQ(qfix({"empty"}).exit_code, 0);
  ASSERT_EQ(qfix({"restore", rebuild}).exit_code, 0) << "no write between the sessions";
  EXPECT_EQ(live(), before);

  make_tree();
  ASSERT_EQ(qfix({"rebuild"}).exit_code, 0);
  const std::string first = sessions()[0]["name"];
  const std::string raw = dir / "new.raw";
  write_bytes(raw, header_records_to_load(900002));
  ASSERT_EQ(run_qfix({"records", "load", in_tree(kHeader), raw}).exit_code, 0);
  ASSERT_EQ(qfix({"empty"}).exit_code, 0);
  const LiveBytes empty = live();
  const ProgramRun refused = qfix({"restore", first});
  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("QHEAD.DBF was written by another writer after session " +
                                     first + " left it; restoring session " + first));
  EXPECT_EQ(live(), empty);
  // The latest session began after the write and keeps it.
  ASSERT_EQ(qfix({"restore"}).exit_code, 0);
  EXPECT_EQ(dump(kHeader).size(), 41u);
}

// Sessions of one second are numbered in the order they were made, "-10" after "-9".
TEST_F(BackupTest, SessionsOfOneSecondAreListedInTheirOrder) {
  ASSERT_EQ(qfix({"rebuild"}).exit_code, 0);
  const std::string made = sessions()[0]["name"];
  const std::string record = read_bytes(in_tree("BACKUP/" + made + "/SESSION.json"));
  for (const char* name : {"20200101-000000-10", "20200101-000000-9", "20200101-000000"}) {
    const std::string folder = in_tree(std::string("BACKUP/") + name);
    fs::create_directories(folder);
    write_bytes(folder + kSeparator + "SESSION.json", record);
    fs::copy_file(in_tree("BACKUP/" + made + "/QHEAD.DBF"), folder + kSeparator + "QHEAD.DBF");
  }
  std::vector<std::string> names;
  for (const json& session : sessions()) {
    names.push_back(session["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"20200101-000000", "20200101-000000-9",
                                             "20200101-000000-10", made}));
}

// A restore that cannot put a session back changes no live file, keeps no session of its own
// and removes none of those kept.
TEST_F(BackupTest, AFailedRestoreChangesNothingAndKeepsEverySession) {
  struct Case {
    const char* name;
    const char* kept_detail;  // what is put in the place of the session's kept QREP.DBF
    const char* says;
  };
  const Case cases[] = {
      {"no record file", "a file that is no record file", "not a record file that can be put back"},
      {"a record file of another form", "HEADER",
       "its record length or keys are not those of QREP.DBF in the tree; nothing was restored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_tree();
    ASSERT_EQ(qfix({"rebuild"}).exit_code, 0);
    ASSERT_EQ(qfix({"empty"}).exit_code, 0);
    const json kept = sessions();
    ASSERT_EQ(kept.size(), 2u) << kept;
    const std::string oldest = kept[0]["name"];
    const std::string folder = in_tree("BACKUP/" + oldest);
    const std::string detail = folder + kSeparator + "QREP.DBF";
    const std::string replacement = c.kept_detail == std::string("HEADER")
                                        ? read_bytes(folder + kSeparator + "QHEAD.DBF")
                                        : std::string(c.kept_detail);
    fs::remove(detail);
    write_bytes(detail, replacement);
    const LiveBytes empty = live();

    const ProgramRun failed = qfix({"restore", oldest});
    EXPECT_EQ(failed.exit_code, 2) << failed.out << failed.err;
    EXPECT_THAT(failed.err, HasSubstr(detail + ": " + c.says));
    EXPECT_THAT(failed.err, HasSubstr("nothing was restored"));
    EXPECT_EQ(live(), empty);
    EXPECT_EQ(session_folders(), (std::vector<std::string>{oldest, kept[1]["name"]}));
  }
}

// A run that another run or a writer kept out changed nothing and keeps no session, whether the
// module refused it or the keeping of the live files for its backup met the other's claim.
TEST_F(BackupTest, ARefusedRunKeepsNoSession) {
  struct Case {
    const char* name;
    bool copies;
    const char* held;  // the lock another run holds
    const char* says;
  };
  const Case cases[] = {
      {"the module refuses, links", false, "MODULES/QFIX/TEMP/QFIX.LCK",
       "Files in use by another run"},
      {"a copy meets the run", true, "MODULES/QFIX/TEMP/QFIX.LCK",
       "in use by another run; the module was not started"},
      {"a copy meets a writer", true, kHeader,
       "in use by another run or writer; the module was not started"},
      {"a link meets a writer", false, kHeader,
       "in use by another run or writer; the module was not started"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_tree();
    set_config_value(in_tree("qfix.toml"), "always_copy", c.copies ? "true" : "false");
    fs::create_directories(in_tree("MODULES/QFIX/TEMP"));
    write_bytes(in_tree("MODULES/QFIX/TEMP/QFIX.LCK"), std::string(11, ' ') + "\n");
    const LiveBytes before = live();
    {
      const HeldLock held(in_tree(c.held));
      const ProgramRun refused = qfix({"rebuild"});
      EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
      EXPECT_THAT(refused.out + refused.err, HasSubstr(c.says));
    }
    EXPECT_EQ(live(), before);
    EXPECT_EQ(session_folders(), std::vector<std::string>{});
  }
}

// Temporaries that stopped commands left beside the live files go with the next command that
// claims the tree, which names each; other files there stay.
TEST_F(BackupTest, TheNextClaimantRemovesWhatStoppedCommandsLeft) {
  const char* const leftovers[] = {
      "DATA/QREP.DBF.restore-Ab12Cd.qfix-new",
      "DATA/QHEAD.DBF.load-Xy34Zw.qfix-new",
      "DATA/QHEAD.DBF.load-Xy34Zw.qfix-new-journal_12_34",
      "DATA/QREP.DBF.recover-Qq56Rr.qfix-new.recovering-Tt78Uu.qfix-new",
  };
  for (const char* command : {"rebuild", "restore"}) {
    SCOPED_TRACE(command);
    for (const char* leftover : leftovers) {
      write_bytes(in_tree(leftover), "a stopped command's temporary");
    }
    write_bytes(in_tree("DATA/QREP.DBF.notes"), "the operator's");
    const ProgramRun run = qfix({command});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const char* leftover : leftovers) {
      EXPECT_FALSE(file_exists(in_tree(leftover))) << leftover;
      EXPECT_THAT(run.err, HasSubstr("removed " + in_tree(leftover)));
    }
    EXPECT_TRUE(file_exists(in_tree("DATA/QREP.DBF.notes")));
  }
}

// --json: one object with the same figures as the text, for rebuild, empty and restore.
TEST_F(BackupTest, TheJsonResultsCarryTheFiguresOfTheText) {
  const ProgramRun text = qfix({"rebuild"});
  ASSERT_EQ(text.exit_code, 0);
  make_tree();
  const ProgramRun rebuilt = qfix({"rebuild", "--json"});
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
  const json result = json::parse(rebuilt.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << rebuilt.out;
  EXPECT_EQ(result["operation"], "rebuild");
  EXPECT_EQ(result["completed"], true);
  EXPECT_EQ(result["stopped_by"], nullptr);
  EXPECT_EQ(result["files"]["QHEAD.DBF"]["before"], 40);
  EXPECT_EQ(result["files"]["QHEAD.DBF"]["after"], 40);
  EXPECT_EQ(result["files"]["QREP.DBF"]["before"], 312);
  EXPECT_EQ(result["files"]["QREP.DBF"]["after"], 300);
  EXPECT_EQ(result["orphans_dropped"], 12);
  EXPECT_THAT(text.out, HasSubstr("QREP.DBF: 312 -> 300 records (12 orphan detail records "
                                  "dropped)"));
  std::string lines;
  for (const json& line : result["report_lines"]) {
    lines += std::string(line) + "\n";
  }
  EXPECT_THAT(lines, HasSubstr("  QHEAD records read: 40\n"));
  EXPECT_THAT(lines, HasSubstr("  QREP records read: 300\n"));
  EXPECT_THAT(text.out, HasSubstr("  QREP records read: 300\n"));
  ASSERT_EQ(result["statuses"].size(), 1u);
  EXPECT_THAT(text.out, HasSubstr(std::string(result["statuses"][0]) + "\n"));
  EXPECT_EQ(result["report_lost"], false);
  EXPECT_EQ(result["failed_posts"], 0);
  EXPECT_EQ(result["exit_status"], 0);
  EXPECT_EQ(result["backup"], sessions().back()["name"]);

  fs::remove(in_tree("MODULES/QFIX/EMPTY/QHEAD.DBF"));
  const ProgramRun failed = qfix({"empty", "--json"});
  EXPECT_EQ(failed.exit_code, 1);
  const json empty = json::parse(failed.out, nullptr, false);
  ASSERT_TRUE(empty.is_object()) << failed.out;
  EXPECT_EQ(empty["operation"], "empty");
  EXPECT_EQ(empty["completed"], false);
  EXPECT_EQ(empty["files"]["QHEAD.DBF"]["after"], 40);
  EXPECT_EQ(empty["orphans_dropped"], nullptr);
  EXPECT_EQ(empty["backup"], nullptr);
  EXPECT_EQ(empty["exit_status"], 1);
  EXPECT_FALSE(empty["report_lines"].empty());

  const ProgramRun restored = qfix({"restore", "--json"});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  const json back = json::parse(restored.out, nullptr, false);
  ASSERT_TRUE(back.is_object()) << restored.out;
  EXPECT_EQ(back["restored"], result["backup"]);
  EXPECT_EQ(back["files"][1]["name"], "QREP.DBF");
  EXPECT_EQ(back["files"][1]["records"], 312);
  EXPECT_EQ(back["backup"], sessions().back()["name"]);
}

// The records a kept file holds are those its session's record names while the file is as the
// session kept it: neither a listing nor a restore reads it then. A file written or put in its
// place since is checked whole before it is put back: a sound record file of the live form is
// restored with its own count, a damaged one refuses the restore, which changes nothing.
TEST_F(BackupTest, AKeptFileNotAsItsSessionKeptItIsCheckedWholeBeforeARestore) {
  struct Case {
    const char* name;
    bool sound;  // else pages in the middle of the file are overwritten
  };
  for (const Case& c :
       {Case{"a sound file of the form put in its place", true}, Case{"damaged in place", false}}) {
    SCOPED_TRACE(c.name);
    make_tree();
    ASSERT_EQ(qfix({"rebuild"}).exit_code, 0);
    const std::vector<std::string> rebuilt = dump(kDetail);
    ASSERT_EQ(qfix({"empty"}).exit_code, 0);
    json kept = sessions();
    ASSERT_EQ(kept.size(), 2u) << kept;
    const std::string oldest = kept[0]["name"];
    const std::string detail = in_tree("BACKUP/" + oldest + "/QREP.DBF");
    const std::string record_file = in_tree("BACKUP/" + oldest + "/SESSION.json");
    // What the record names is what is listed, the file unread.
    json record = json::parse(read_bytes(record_file));
    ASSERT_EQ(record["kept"]["QREP.DBF"]["records"], 312) << record;
    EXPECT_EQ(kept[0]["files"][1]["altered"], false);
    record["kept"]["QREP.DBF"]["records"] = 311;
    write_bytes(record_file, record.dump());
    EXPECT_EQ(sessions()[0]["files"][1]["records"], 311);

    std::string bytes = read_bytes(detail);
    if (c.sound) {
      // The newer session's file: the rebuilt records, of the same form.
      bytes = read_bytes(in_tree("BACKUP/" + std::string(kept[1]["name"]) + "/QREP.DBF"));
    } else {
      for (std::size_t at = bytes.size() / 2; at < bytes.size() / 2 + 8192; ++at) {
        bytes[at] = static_cast<char>(0xA5);
      }
    }
    fs::remove(detail);
    write_bytes(detail, bytes);
    kept = sessions();
    EXPECT_EQ(kept[0]["files"][1]["altered"], true);
    const LiveBytes empty = live();

    const ProgramRun restored = qfix({"restore", oldest});
    EXPECT_THAT(restored.err,
                HasSubstr(detail + ": not as the session kept it (written or put in its place "
                                   "since)"));
    if (c.sound) {
      ASSERT_EQ(restored.exit_code, 0) << restored.out << restored.err;
      EXPECT_EQ(kept[0]["files"][1]["records"], 300);
      EXPECT_THAT(restored.out, HasSubstr("QREP.DBF 300 records"));
      EXPECT_THAT(restored.err, HasSubstr("checked whole, it is a sound record file"));
      EXPECT_EQ(dump(kDetail), rebuilt);
      expect_sound(kDetail);
    } else {
      EXPECT_EQ(restored.exit_code, 2) << restored.out << restored.err;
      EXPECT_THAT(restored.err, HasSubstr("nothing was restored"));
      EXPECT_EQ(live(), empty);
      EXPECT_EQ(session_folders(), (std::vector<std::string>{oldest, kept[1]["name"]}));
    }
  }
}

// `qfix restore SESSION`: one argument that is no host tree is a session of the default tree
// (./qfix-demo) or of the tree of the current folder; otherwise the message says how to name
// both, and nothing changes.
TEST_F(BackupTest, ASessionNamedAloneIsOfTheDefaultTreeOrOfTheCurrentFolders) {
  struct Case {
    const char* name;
    const char* tree;    // where the tree is, in the test's folder
    const char* folder;  // the current folder, in the test's folder
    bool known;          // the session named is the tree's
    const char* says;    // when not restored
  };
  const Case cases[] = {
      {"the default tree", "qfix-demo", "", true, ""},
      {"the current folder's tree", "tree", "tree", true, ""},
      {"a folder of the tree", "tree", "tree/BACKUP", true, ""},
      {"beside a default tree that is not it", "tree", "tree", true, ""},
      {"no such session", "qfix-demo", "", false, "no session of this name is kept for "},
      {"no tree at all", "tree", "", true,
       "no session of this name is kept for ./qfix-demo (the default tree); to restore a session "
       "of another tree, name both: 'qfix restore DIR "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "qfix-demo");
    make_tree();
    const LiveBytes before = live();
    ASSERT_EQ(qfix({"empty"}).exit_code, 0);
    const LiveBytes empty = live();
    const std::string name = c.known ? std::string(sessions()[0]["name"]) : "19990101-000000";
    if (std::string(c.name) == "beside a default tree that is not it") {
      // A tree of its own, which keeps no session of this name.
      ASSERT_EQ(run_qfix({"init", in_tree("qfix-demo")}).exit_code, 0);
    }
    const fs::path at = dir / c.tree;
    if (at != fs::path(tree())) {
      fs::rename(tree(), at);
    }
    const ProgramRun run = run_qfix({"restore", name}, dir / c.folder);
    const fs::path data = at / "DATA";
    const LiveBytes now{read_bytes((data / "QHEAD.DBF").string()),
                        read_bytes((data / "QREP.DBF").string())};
    if (*c.says == '\0') {
      ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
      EXPECT_THAT(run.out, HasSubstr("restored session " + name));
      EXPECT_EQ(now, before);
    } else {
      EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
      EXPECT_THAT(run.err, HasSubstr(name + ": no host tree there, and " + c.says));
      EXPECT_THAT(run.err, Not(HasSubstr("qfix init")));
      EXPECT_EQ(now, empty);
    }
    if (at != fs::path(tree())) {
      fs::rename(at, tree());
    }
  }
  // A path is a tree's, never a session's name: where there is none, a tree can be made there.
  const ProgramRun path = run_qfix({"restore", dir / "nowhere"});
  EXPECT_EQ(path.exit_code, 2);
  EXPECT_THAT(path.err, HasSubstr("no host configuration here; make a host tree with 'qfix init"));
}

// Restores push out no session: with the default keep = 2, an operator steps back from an
// empty after a rebuild to the files before the rebuild, and forward again, through sessions
// whose list tells which undid which; the next rebuild's rotation removes only the oldest, and
// what is left still restores without --force.
TEST_F(BackupTest, AnOperatorStepsBackThroughEverySessionKept) {
  const LiveBytes before = live();
  ASSERT_EQ(qfix({"rebuild"}).exit_code, 0);
  const LiveBytes rebuilt = live();
  ASSERT_EQ(qfix({"empty"}).exit_code, 0);
  const LiveBytes empty = live();
  json kept = sessions();
  ASSERT_EQ(kept.size(), 2u) << kept;
  const std::string rebuild = kept[0]["name"];
  const std::string emptied = kept[1]["name"];

  struct Step {
    std::string session;  // restored; "" for the latest restore's own
    const LiveBytes* live;
  };
  std::vector<std::string> restores;
  for (const Step& step :
       {Step{emptied, &rebuilt}, Step{rebuild, &before}, Step{"", &rebuilt}, Step{"", &before}}) {
    const std::string name = step.session.empty() ? restores.back() : step.session;
    SCOPED_TRACE("restoring " + name);
    const ProgramRun restored = qfix({"restore", name});
    ASSERT_EQ(restored.exit_code, 0) << restored.out << restored.err;
    EXPECT_EQ(live(), *step.live);
    kept = sessions();
    ASSERT_EQ(kept.size(), 3 + restores.size()) << kept;
    restores.push_back(kept.back()["name"]);
    EXPECT_EQ(kept.back()["undid"], name);
  }
  // Each session names the restores that put it back, and each restore the session it put back.
  const std::vector<std::pair<std::string, std::vector<std::string>>> chain = {
      {rebuild, {restores[1]}},     {emptied, {restores[0]}},     {restores[0], {}},
      {restores[1], {restores[2]}}, {restores[2], {restores[3]}}, {restores[3], {}}};
  ASSERT_EQ(kept.size(), chain.size());
  for (std::size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(kept[i]["name"], chain[i].first);
    EXPECT_EQ(kept[i]["undone_by"], json(chain[i].second)) << kept[i];
    EXPECT_EQ(kept[i]["written_since"], json::array()) << kept[i];
  }
  EXPECT_EQ(kept[0]["undid"], nullptr);
  const ProgramRun list = qfix({"restore", "--list"});
  EXPECT_THAT(list.out, HasSubstr(rebuild + "  "));
  EXPECT_THAT(list.out, HasSubstr("rebuild (ended), undone by " + restores[1] + "\n"));
  EXPECT_THAT(list.out, HasSubstr("restore of " + emptied + " (ended)\n"));
  EXPECT_THAT(list.out,
              HasSubstr("restore of " + rebuild + " (ended), undone by " + restores[2] + "\n"));

  // The next rebuild keeps the sessions from the last two but its own: the empty's on.
  ASSERT_EQ(qfix({"rebuild"}).exit_code, 0);
  kept = sessions();
  ASSERT_EQ(kept.size(), 6u) << kept;
  EXPECT_EQ(kept[0]["name"], emptied);
  EXPECT_EQ(session_folders().front(), emptied);
  const ProgramRun back = qfix({"restore", emptied});
  ASSERT_EQ(back.exit_code, 0) << back.out << back.err;
  EXPECT_EQ(live(), rebuilt);

  // With keep = 1, a rebuild keeps its own session and the restores after it.
  set_config_value(in_tree("qfix.toml"), "keep", "1");
  ASSERT_EQ(qfix({"empty"}).exit_code, 0);
  const std::string last = sessions().back()["name"];
  ASSERT_EQ(qfix({"restore"}).exit_code, 0);
  EXPECT_EQ(live(), rebuilt);
  kept = sessions();
  ASSERT_EQ(kept.size(), 2u) << kept;
  EXPECT_EQ(kept[0]["name"], last);
  EXPECT_EQ(kept[1]["undid"], last);
  ASSERT_EQ(qfix({"restore"}).exit_code, 0);
  EXPECT_EQ(live(), empty);
}

// What a session left is written down with the records it knew of (a rebuild its counts after,
// a restore those of the files it put back), and the next session keeps a live file it finds so
// without counting it; a file written since is counted.
TEST_F(BackupTest, ALiveFileAsTheLastSessionLeftItIsNotCountedAgain) {
  struct Case {
    const char* name;
    bool loaded;  // a header loaded after the rebuild
    int listed;   // the header file's records as the restore's session lists them
  };
  for (const Case& c :
       {Case{"as the rebuild left it", false, 7}, Case{"written since", true, 41}}) {
    SCOPED_TRACE(c.name);
    make_tree();
    ASSERT_EQ(qfix({"rebuild"}).exit_code, 0);
    const std::string rebuild = sessions()[0]["name"];
    const std::string record_file = in_tree("BACKUP/" + rebuild + "/SESSION.json");
    json record = json::parse(read_bytes(record_file));
    ASSERT_EQ(record["left"]["QHEAD.DBF"]["records"], 40) << record;
    ASSERT_EQ(record["left"]["QREP.DBF"]["records"], 300) << record;
    // A figure no count gives: the one listed is the record's, never the file's.
    record["left"]["QHEAD.DBF"]["records"] = 7;
    write_bytes(record_file, record.dump());
    if (c.loaded) {
      const std::string raw = dir / "new.raw";
      write_bytes(raw, header_records_to_load(900003));
      ASSERT_EQ(run_qfix({"records", "load", in_tree(kHeader), raw}).exit_code, 0);
    }
    const ProgramRun restored = qfix({"restore", rebuild, "--force"});
    ASSERT_EQ(restored.exit_code, 0) << restored.out << restored.err;
    const json kept = sessions();
    ASSERT_EQ(kept.size(), 2u) << kept;
    EXPECT_EQ(kept[1]["files"][0]["records"], c.listed) << kept[1];
    EXPECT_EQ(kept[1]["files"][1]["records"], 300) << kept[1];
    // The restore's session tells the next the records of the files it put back.
    const json left = json::parse(
        read_bytes(in_tree("BACKUP/" + std::string(kept[1]["name"]) + "/SESSION.json")))["left"];
    EXPECT_EQ(left["QHEAD.DBF"]["records"], 40) << left;
    EXPECT_EQ(left["QREP.DBF"]["records"], 312) << left;
  }
}

}  // namespace
