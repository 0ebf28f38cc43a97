// How the program's system/ and tree/ parts fail (qfix/failure.h): work that cannot be done
// throws CommandError with the reason; a probe or a try gives a Tried that says why not; a new
// file that is not installed leaves nothing behind, whichever way it was made.
#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/records/file_calls.h"
#include "qfix/failure.h"
#include "qfix/system/file_lock.h"
#include "qfix/system/new_file.h"
#include "qfix/system/system.h"
#include "qfix/tree/host_config.h"
#include "qfix/tree/sample_data.h"
#include "qfix/tree/tree_claim.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
namespace sys = qfix_tool::system;
using qfix_tool::CommandError;
using qfix_tool::FileLock;
using qfix_tool::NewFile;
using qfix_tool::Tried;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What a failure that a function throws says; nothing when it throws none.
template <typename Work>
std::optional<std::string> thrown_by(Work work) {
  try {
    work();
  } catch (const CommandError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

class FailureTest : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return dir.path() / name; }
  // The names in the directory, for "nothing was left behind".
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  TempDir dir;
};

// A probe of the system: what is at the path beforehand, the probe, and its answer.
struct ProbeCase {
  const char* what;
  enum class Place { nothing, file, folder, in_missing_folder } place;
  Tried<> (*probe)(const fs::path&);
  const char* why;  // nullptr: done; "" any reason; else a part of the reason
};

void PrintTo(const ProbeCase& probe, std::ostream* out) {
  *out << probe.what;
}

const ProbeCase kProbeCases[] = {
    {"writable, nothing there", ProbeCase::Place::nothing, &sys::writable, nullptr},
    {"writable, a file", ProbeCase::Place::file, &sys::writable, nullptr},
    {"writable, a folder", ProbeCase::Place::folder, &sys::writable, std::strerror(EISDIR)},
    {"writable, in a missing folder", ProbeCase::Place::in_missing_folder, &sys::writable, ""},
    {"make_file_if_missing, nothing there", ProbeCase::Place::nothing, &sys::make_file_if_missing,
     nullptr},
    {"make_file_if_missing, a file", ProbeCase::Place::file, &sys::make_file_if_missing, nullptr},
    {"make_file_if_missing, a folder", ProbeCase::Place::folder, &sys::make_file_if_missing,
     "a directory, not a regular file"},
    {"make_file_if_missing, in a missing folder", ProbeCase::Place::in_missing_folder,
     &sys::make_file_if_missing, ""},
};

class ProbeTest : public FailureTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTest, GivesDoneOrWhyNot) {
  const ProbeCase& probe = GetParam();
  fs::path at = path("probed");
  switch (probe.place) {
    case ProbeCase::Place::nothing:
      break;
    case ProbeCase::Place::file:
      dir.write("probed", "kept");
      break;
    case ProbeCase::Place::folder:
      fs::create_directory(at);
      break;
    case ProbeCase::Place::in_missing_folder:
      at = path("missing") / "probed";
      break;
  }
  const Tried<> tried = probe.probe(at);
  if (probe.why == nullptr) {
    EXPECT_TRUE(tried) << tried.why();
    EXPECT_THAT(tried.why(), IsEmpty());
  } else {
    EXPECT_FALSE(tried);
    EXPECT_THAT(tried.why(), ::testing::Not(IsEmpty()));
    EXPECT_THAT(tried.why(), HasSubstr(probe.why));
  }
  EXPECT_FALSE(tried.held_elsewhere());
  // A file that was there keeps its bytes: a probe writes nothing.
  if (probe.place == ProbeCase::Place::file) {
    EXPECT_EQ(read_bytes(at.string()), "kept");
  }
}

INSTANTIATE_TEST_SUITE_P(Probes, ProbeTest, ::testing::ValuesIn(kProbeCases));

TEST_F(FailureTest, AHardLinkIsMadeOrSaysWhyNot) {
  const fs::path file = dir.write("FILE", "first");
  ASSERT_TRUE(sys::make_hard_link(file, path("LINK")));
  EXPECT_EQ(records::file_calls::identity_of(path("LINK").string()),
            records::file_calls::identity_of(file.string()));
  // Something at the new name already: no link, and that file as it was.
  dir.write("OTHER", "other");
  const Tried<> over = sys::make_hard_link(file, path("OTHER"));
  EXPECT_FALSE(over);
  EXPECT_THAT(over.why(), ::testing::Not(IsEmpty()));
  EXPECT_EQ(read_bytes(path("OTHER").string()), "other");
}

#if !defined(_WIN32)
TEST_F(FailureTest, NoFileIsMadeThroughALink) {
  fs::create_symlink(path("elsewhere"), path("LOCK"));
  const Tried<> made = sys::make_file_if_missing(path("LOCK"));
  EXPECT_FALSE(made);
  EXPECT_EQ(made.why(), "a symbolic link, not a regular file");
  EXPECT_FALSE(fs::exists(path("elsewhere")));
}
#endif

TEST_F(FailureTest, ALockHeldElsewhereIsToldFromOneThatCannotBeHad) {
  Tried<FileLock> first = FileLock::try_take(path("A.LCK"));
  ASSERT_TRUE(first) << first.why();
  EXPECT_TRUE(fs::is_regular_file(path("A.LCK")));

  // Another handle holds it: held elsewhere, for the try and for the wait alike.
  for (const int wait : {0, 60}) {
    const Tried<FileLock> again =
        wait == 0 ? FileLock::try_take(path("A.LCK")) : FileLock::take_within(path("A.LCK"), wait);
    EXPECT_FALSE(again) << wait;
    EXPECT_TRUE(again.held_elsewhere()) << wait;
    EXPECT_THAT(again.why(), ::testing::Not(IsEmpty())) << wait;
  }

  // Let go, it is had again.
  std::optional<FileLock> held = first.take();
  ASSERT_TRUE(held);
  held->release();
  EXPECT_TRUE(FileLock::try_take(path("A.LCK")));

  // A folder in the lock file's place: not held by anyone, and why says what is there.
  fs::create_directory(path("B.LCK"));
  const Tried<FileLock> folder = FileLock::try_take(path("B.LCK"));
  EXPECT_FALSE(folder);
  EXPECT_FALSE(folder.held_elsewhere());
  EXPECT_EQ(folder.why(), "a directory, not a regular file");
}

TEST_F(FailureTest, WorkThatCannotBeDoneThrowsTheReasonAndLeavesNothing) {
  const std::optional<std::string> unread =
      thrown_by([&] { sys::copy_to_new(path("MISSING"), path("COPY.").string()); });
  ASSERT_TRUE(unread);
  EXPECT_THAT(*unread, HasSubstr("cannot be read: "));
  EXPECT_TRUE(thrown_by([&] { sys::write_to_new((path("missing") / "NEW.").string(), "x"); }));
  const fs::path file = dir.write("FILE", "bytes");
  EXPECT_TRUE(thrown_by([&] { sys::replace_file(path("MISSING"), file); }));
  EXPECT_EQ(read_bytes(file.string()), "bytes");
  EXPECT_EQ(names(), std::vector<std::string>{"FILE"});
}

// Each way of making a new file: made, then dropped or installed.
struct NewFileCase {
  const char* what;
  NewFile (*make)(const fs::path& source, const fs::path& target);
};

void PrintTo(const NewFileCase& made, std::ostream* out) {
  *out << made.what;
}

const NewFileCase kNewFileCases[] = {
    {"copy_of", [](const fs::path& s, const fs::path& t) { return NewFile::copy_of(s, t, "t"); }},
    {"copy_at", [](const fs::path& s, const fs::path& t) { return NewFile::copy_at(s, t, "t"); }},
    {"with_bytes",
     [](const fs::path& s, const fs::path& t) {
       return NewFile::with_bytes(read_bytes(s.string()), t, "t");
     }},
    {"second_name_of",
     [](const fs::path& s, const fs::path& t) {
       write_bytes(t.string(), read_bytes(s.string()));
       write_bytes(s.string(), "other");  // what the target holds by then
       return NewFile::second_name_of(t, "t");
     }},
};

class NewFileTest : public FailureTest, public ::testing::WithParamInterface<NewFileCase> {};

TEST_P(NewFileTest, LeavesNothingUnlessInstalled) {
  const fs::path source = dir.write("SOURCE", "new bytes");
  const fs::path target = dir.write("TARGET", "old bytes");
  std::vector<std::string> before = names();
  {
    const NewFile dropped = GetParam().make(source, target);
    EXPECT_TRUE(fs::exists(dropped.path()));
  }
  EXPECT_EQ(names(), before);
  write_bytes(source.string(), "new bytes");
  write_bytes(target.string(), "old bytes");
  NewFile installed = GetParam().make(source, target);
  const std::string expected = read_bytes(installed.path().string());
  // Another file in the target's place meanwhile, as a session's work leaves it.
  write_bytes(dir / "NEWER", "newer bytes");
  fs::rename(path("NEWER"), target);
  installed.install();
  EXPECT_EQ(read_bytes(target.string()), expected);
  EXPECT_EQ(names(), before);
}

#if !defined(_WIN32)
// (Windows moves whatever is at the target aside before the rename, a folder too.)
TEST_P(NewFileTest, AFailedInstallLeavesTheTargetAndNoTemporary) {
  const fs::path source = dir.write("SOURCE", "new bytes");
  const fs::path target = dir.write("TARGET", "old bytes");
  std::vector<std::string> before = names();
  {
    NewFile made = GetParam().make(source, target);
    // A folder where the file is to go: no rename puts a file over it.
    fs::remove(target);
    fs::create_directory(target);
    dir.write("TARGET/INSIDE", "kept");
    EXPECT_TRUE(thrown_by([&] { made.install(); }));
  }
  EXPECT_EQ(names(), before);
  EXPECT_EQ(read_bytes(dir / "TARGET/INSIDE"), "kept");
}
#endif

INSTANTIATE_TEST_SUITE_P(Ways, NewFileTest, ::testing::ValuesIn(kNewFileCases));

#if !defined(_WIN32)
// A live file's replacement goes where its link leads; a session file's replaces what is at its
// own path, a link there included, and reaches nothing through it.
TEST_F(FailureTest, OnlyCopyOfFollowsALink) {
  const fs::path source = dir.write("SOURCE", "new bytes");
  const fs::path elsewhere = dir.write("ELSEWHERE", "old bytes");
  fs::create_symlink(elsewhere, path("LINK"));
  NewFile::copy_at(source, path("LINK"), "t").install();
  EXPECT_FALSE(fs::is_symlink(path("LINK")));
  EXPECT_EQ(read_bytes(path("LINK").string()), "new bytes");
  EXPECT_EQ(read_bytes(elsewhere.string()), "old bytes");

  fs::remove(path("LINK"));
  fs::create_symlink(elsewhere, path("LINK"));
  NewFile::copy_of(source, path("LINK"), "t").install();
  EXPECT_TRUE(fs::is_symlink(path("LINK")));
  EXPECT_EQ(read_bytes(elsewhere.string()), "new bytes");
}
#endif

// The tree's lock names its holder while it is held, as the module's does, and is told held
// elsewhere to a second taker; the number goes with the lock.
TEST_F(FailureTest, TheTreesLockNamesItsHolderWhileHeld) {
  const qfix_tool::HostConfig config = qfix_tool::default_host_config(dir.path());
  const fs::path work = config.layout().module_directory() / "TEMP";
  fs::create_directories(work);
  const std::string blank = std::string(11, ' ') + "\n";
  {
    Tried<qfix_tool::TreeLock> lock = qfix_tool::TreeLock::try_take(config);
    ASSERT_TRUE(lock) << lock.why();
    const std::string text = read_bytes(lock->file().string());
    EXPECT_EQ(text.substr(0, text.find(' ')), std::to_string(sys::process_id()));
    EXPECT_EQ(text.size(), blank.size());

    const Tried<qfix_tool::TreeLock> again = qfix_tool::TreeLock::try_take(config);
    EXPECT_FALSE(again);
    EXPECT_TRUE(again.held_elsewhere());
    // The one that was refused wrote nothing.
    EXPECT_EQ(read_bytes(lock->file().string()), text);
  }
  EXPECT_EQ(read_bytes((work / "QFIX.LCK").string()), blank);
  EXPECT_TRUE(qfix_tool::TreeLock::try_take(config));
}

TEST(TreeFailureTest, TheTreesFailuresAreCommandErrors) {
  using qfix_tool::SampleCounts;
  for (const SampleCounts& counts : {SampleCounts{1, 2, 3}, SampleCounts{0, 5, 1}}) {
    const std::optional<std::string> why = thrown_by([&] { qfix_tool::check_counts(counts); });
    ASSERT_TRUE(why) << counts.headers << " " << counts.details << " " << counts.orphans;
    EXPECT_THAT(*why, HasSubstr("--"));
  }
  EXPECT_FALSE(thrown_by([] { qfix_tool::check_counts({0, 5, 5}); }));
  EXPECT_FALSE(thrown_by([] { qfix_tool::check_counts({}); }));

  // A configuration that cannot be read ends the command as any other failure: exit status 2.
  TempDir empty;
  try {
    qfix_tool::load_host_config(empty.path());
    ADD_FAILURE() << "a tree without qfix.toml loaded";
  } catch (const CommandError& e) {
    EXPECT_THAT(e.what(), HasSubstr(qfix_tool::kConfigFile));
    EXPECT_EQ(qfix_tool::exit_status_of(e), qfix_tool::kExitError);
  }
  EXPECT_EQ(qfix_tool::exit_status_of(qfix_tool::RefusedError("held")), qfix_tool::kExitFaults);
}

}  // namespace
