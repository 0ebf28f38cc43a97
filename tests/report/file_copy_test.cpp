// File copy: sizes, failures and what they post, and a destination that is never cut short.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "report/error_log.h"
#include "report/file_copy.h"
#include "tests/fake/fake_host.h"
#include "tests/support/file_faults.h"
#include "tests/support/files.h"
#include "tests/support/platform_file_calls.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + 3) % 256);
  }
  return bytes;
}

std::string posted_text(const ErrorRecord& record) {
  std::string text(record.text, 128);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

class FileCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = &fake_reset();
    file_faults::install(0);
  }
  void TearDown() override { file_calls_reset(); }

  // The module's form of a path in the temporary directory: the last separator a backslash.
  std::string module_path(const std::string& name) const {
    return dir.path().string() + "\\" + name;
  }
  bool temp_left() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().string().ends_with(".qfix-new")) {
        return true;
      }
    }
    return false;
  }

  FakeHost* host = nullptr;
  TempDir dir;
};

TEST_F(FileCopyTest, CopiesByPiecesOf1024UntilAShortRead) {
  struct Case {
    std::size_t size;
    std::vector<ssize_t> reads;
  };
  const Case cases[] = {
      {0, {0}}, {1, {1}}, {1024, {1024, 0}}, {1025, {1024, 1}}, {3000, {1024, 1024, 952}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    write_bytes(dir / "source", pattern(c.size));
    file_faults::install(0);
    ASSERT_EQ(copy_file(module_path("copy").c_str(), module_path("source").c_str()), 1);
    EXPECT_THAT(file_faults::reads, ElementsAreArray(c.reads));
    std::vector<ssize_t> written(c.reads);
    std::erase(written, 0);
    EXPECT_THAT(file_faults::writes, ElementsAreArray(written));
    EXPECT_EQ(read_bytes(dir / "copy"), pattern(c.size));
    EXPECT_TRUE(host->posted.empty());
    EXPECT_FALSE(temp_left());
  }
}

TEST_F(FileCopyTest, BytesPassUnchanged) {
  const std::string bytes("line\r\nnext\nform\f\0end\r", 21);
  write_bytes(dir / "source", bytes);
  write_bytes(dir / "copy", "an older and longer content than the source has");
  ASSERT_EQ(copy_file(module_path("copy").c_str(), module_path("source").c_str()), 1);
  EXPECT_EQ(read_bytes(dir / "copy"), bytes);
}

#if !defined(_WIN32)
// (Windows has no modes beyond a read-only attribute, no owners, and no links the module
// follows: the tests of those are POSIX's.)
TEST_F(FileCopyTest, KeepsTheModeOfAnExistingDestinationAndGivesANewOneTheOwners) {
  write_bytes(dir / "source", "x");
  write_bytes(dir / "old", "y");
  ::chmod((dir / "old").c_str(), 0640);
  ASSERT_EQ(copy_file(module_path("old").c_str(), module_path("source").c_str()), 1);
  EXPECT_EQ(file_mode(dir / "old"), 0640u);
  ASSERT_EQ(copy_file(module_path("new").c_str(), module_path("source").c_str()), 1);
  EXPECT_EQ(file_mode(dir / "new"), 0600u);
}
#endif

// Each failure: the result, the one post with its code and text, the destination unchanged.
TEST_F(FileCopyTest, FailuresPostOnceAndLeaveTheDestinationAsItWas) {
  struct Case {
    const char* name;
    std::string destination;  // module paths
    std::string source;
    const char* failing_kind;  // the kind of file call that fails, "" for none
    int failing_nth;           // which call of that kind, from 1
    int error_number;
    int short_write_nth;  // a write that takes half its bytes first, 0 for none
    std::string posted;
    uint32_t code;
  };
  const std::string source = module_path("source");
  const std::string existing = module_path("existing");
  const std::string in_missing_dir = module_path("nodir") + "\\file";
  const Case cases[] = {
      {"missing source", existing, module_path("missing"), "", 0, 0, 0, module_path("missing"),
       0x85F5E102},
      {"destination in a missing directory", in_missing_dir, source, "", 0, 0, 0, in_missing_dir,
       0x85F5E102},
      {"destination is a directory", module_path("adir"), source, "", 0, 0, 0, module_path("adir"),
       error_code_errno(EISDIR)},
      {"disk full at the first write", existing, source, "write", 1, ENOSPC, 0, existing,
       error_code_errno(ENOSPC)},
      // The rest of a short write is written again; the call that then fails names the reason.
      {"a short write, then the disk full", existing, source, "write", 2, ENOSPC, 1, existing,
       error_code_errno(ENOSPC)},
      {"file too large after a short write", existing, source, "write", 3, EFBIG, 2, existing,
       error_code_errno(EFBIG)},
      {"failed read", existing, source, "read", 2, EIO, 0, source, error_code_errno(EIO)},
      // Opens: the source, the destination (can it be written?), the temporary file.
      {"temporary file cannot be made", existing, source, "open", 3, EACCES, 0, existing,
       error_code_errno(EACCES)},
      {"the copy cannot be flushed", existing, source, "fsync", 1, EIO, 0, existing,
       error_code_errno(EIO)},
      {"the copy cannot be renamed into place", existing, source, "rename", 1, EXDEV, 0, existing,
       error_code_errno(EXDEV)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host = &fake_reset();
    std::filesystem::create_directories(dir / "adir");
    write_bytes(dir / "source", pattern(3000));
    write_bytes(dir / "existing", "old contents");
    file_faults::install_kind(c.failing_kind, c.failing_nth, c.error_number);
    file_faults::short_write_nth = c.short_write_nth;
    EXPECT_EQ(copy_file(c.destination.c_str(), c.source.c_str()), 0);
    ASSERT_EQ(host->posted.size(), 1u);
    EXPECT_EQ(host->posted[0].code, c.code);
    EXPECT_EQ(posted_text(host->posted[0]), c.posted);
    EXPECT_EQ(read_bytes(dir / "existing"), "old contents");
    EXPECT_FALSE(temp_left());
  }
}

TEST_F(FileCopyTest, AShortWriteIsContinuedWithTheRestOfTheBuffer) {
  write_bytes(dir / "source", pattern(3000));
  file_faults::short_write_nth = 2;
  ASSERT_EQ(copy_file(module_path("copy").c_str(), module_path("source").c_str()), 1);
  EXPECT_THAT(file_faults::writes, ElementsAre(1024, 512, 512, 952));
  EXPECT_EQ(read_bytes(dir / "copy"), pattern(3000));
  EXPECT_TRUE(host->posted.empty());
}

TEST_F(FileCopyTest, NoBufferOpensNoFile) {
  write_bytes(dir / "source", "x");
  file_faults::install(1, ENOMEM);  // the first call is the allocation
  EXPECT_EQ(copy_file(module_path("copy").c_str(), module_path("source").c_str()), 0);
  EXPECT_EQ(file_faults::failed_call, "allocate");
  EXPECT_EQ(file_faults::calls, 1);
  ASSERT_EQ(host->posted.size(), 1u);
  EXPECT_EQ(posted_text(host->posted[0]), "copy_file: unable to allocate buffer");
  EXPECT_EQ(host->posted[0].code, error_code_errno(ENOMEM));
  EXPECT_FALSE(file_exists(dir / "copy"));
}

// Every file call of a copy, failed in turn: the destination is wholly old or wholly new, and
// the result says which; never more than one post.
TEST_F(FileCopyTest, AFaultAtAnyCallLeavesTheDestinationWhole) {
  const std::string old_bytes = pattern(5000).substr(1);
  const std::string new_bytes = pattern(4100);
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    host = &fake_reset();
    write_bytes(dir / "source", new_bytes);
    write_bytes(dir / "live", old_bytes);
    file_faults::install(nth, ENOSPC);
    const int result = copy_file(module_path("live").c_str(), module_path("source").c_str());
    const std::string after = read_bytes(dir / "live");
    if (file_faults::failed_call.empty()) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(after, new_bytes);
      EXPECT_GT(nth, 10);  // the loop went through every call of a copy
      EXPECT_EQ(file_faults::open_descriptors, 0);
      EXPECT_EQ(file_faults::held_blocks, 0);
      break;
    }
    SCOPED_TRACE(file_faults::failed_call);
    EXPECT_LE(host->posted.size(), 1u);
    if (result == 1) {
      EXPECT_EQ(after, new_bytes);
    } else {
      EXPECT_EQ(after, old_bytes);
      EXPECT_EQ(host->posted.size(), 1u);
    }
    if (file_faults::failed_call != "unlink") {
      EXPECT_FALSE(temp_left());
    }
    EXPECT_EQ(file_faults::open_descriptors, 0) << "a descriptor left open";
    EXPECT_EQ(file_faults::held_blocks, 0) << "the buffer not released";
    file_calls_reset();
    std::filesystem::remove(dir / "live.qfix-new");
  }
}

TEST_F(FileCopyTest, StaleTemporaryFileOfAStoppedCopyIsReplaced) {
  write_bytes(dir / "source", "new");
  write_bytes(dir / "live", "old");
  write_bytes(dir / "live.qfix-new", "half a copy from a process that was killed");
  ASSERT_EQ(copy_file(module_path("live").c_str(), module_path("source").c_str()), 1);
  EXPECT_EQ(read_bytes(dir / "live"), "new");
  EXPECT_FALSE(temp_left());
}

#if !defined(_WIN32)
// A destination that is a link stays one; the file it finally names gets the new contents, and
// the temporary file lies beside that file, not beside the link.
TEST_F(FileCopyTest, ALinkedDestinationStaysALinkAndItsFileIsReplaced) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link name, its text
    std::string file;                                        // the file finally named
  };
  const Case cases[] = {
      {"relative link", {{"live", "store/file"}}, "store/file"},
      {"absolute link", {{"live", dir / "store/file"}}, "store/file"},
      {"a link to a link", {{"live", "hop"}, {"hop", "store/file"}}, "store/file"},
      {"a link in another directory", {{"live", "store/hop"}, {"store/hop", "file"}}, "store/file"},
      {"a dangling link: the file is made", {{"live", "store/new"}}, "store/new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "store");
    fs::remove(dir.path() / "live");
    fs::remove(dir.path() / "hop");
    fs::create_directories(dir.path() / "store");
    write_bytes(dir / "store/file", "old");
    write_bytes(dir / "source", "new contents");
    for (const auto& [name, text] : c.links) {
      fs::create_symlink(text, dir.path() / name);
    }
    ASSERT_EQ(copy_file(module_path("live").c_str(), module_path("source").c_str()), 1);
    for (const auto& [name, text] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir.path() / name)) << name;
      EXPECT_EQ(fs::read_symlink(dir.path() / name), text) << name;
    }
    EXPECT_EQ(read_bytes(dir / c.file), "new contents");
    EXPECT_FALSE(temp_left());
    EXPECT_FALSE(fs::exists(dir.path() / "store/file.qfix-new"));
  }
}

TEST_F(FileCopyTest, ALinkLoopIsACopyThatFails) {
  std::filesystem::create_symlink("b", dir.path() / "a");
  std::filesystem::create_symlink("a", dir.path() / "b");
  write_bytes(dir / "source", "x");
  EXPECT_EQ(copy_file(module_path("a").c_str(), module_path("source").c_str()), 0);
  ASSERT_EQ(host->posted.size(), 1u);
  EXPECT_EQ(host->posted[0].code, error_code_errno(ELOOP));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "a"));
}

#endif

#if defined(_WIN32)
// Windows replaces no file that another process holds open (SQLite holds its files open without
// letting them be deleted): the copy fails, posts the error, and leaves the destination whole.
TEST_F(FileCopyTest, ADestinationHeldOpenElsewhereMakesAFailedCopy) {
  write_bytes(dir / "live", "old");
  write_bytes(dir / "source", "new");
  const HANDLE other =
      CreateFileA((dir / "live").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(copy_file(module_path("live").c_str(), module_path("source").c_str()), 0);
  CloseHandle(other);
  EXPECT_EQ(read_bytes(dir / "live"), "old");
  ASSERT_EQ(host->posted.size(), 1u);
  EXPECT_EQ(host->posted[0].code, error_code_errno(EACCES));
  EXPECT_EQ(posted_text(host->posted[0]), module_path("live"));
  EXPECT_FALSE(temp_left());
  ASSERT_EQ(copy_file(module_path("live").c_str(), module_path("source").c_str()), 1);
  EXPECT_EQ(read_bytes(dir / "live"), "new");
}

// The new file keeps the attributes of the one it replaces.
TEST_F(FileCopyTest, TheDestinationsAttributesAreKept) {
  write_bytes(dir / "live", "old");
  write_bytes(dir / "source", "new");
  ASSERT_TRUE(
      SetFileAttributesA((dir / "live").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_EQ(copy_file(module_path("live").c_str(), module_path("source").c_str()), 1);
  EXPECT_EQ(read_bytes(dir / "live"), "new");
  EXPECT_EQ(
      GetFileAttributesA((dir / "live").c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
      static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
}
#endif

// The other names of a file with several keep its old contents: only the destination's name
// gets the new file (a backup kept as a hard link never sees a later copy).
TEST_F(FileCopyTest, OtherHardLinksKeepTheOldContents) {
  write_bytes(dir / "live", "old");
  std::filesystem::create_hard_link(dir.path() / "live", dir.path() / "kept");
  write_bytes(dir / "source", "new");
  ASSERT_EQ(copy_file(module_path("live").c_str(), module_path("source").c_str()), 1);
  EXPECT_EQ(read_bytes(dir / "live"), "new");
  EXPECT_EQ(read_bytes(dir / "kept"), "old");
}

// A link planted at the temporary name, just as the copy makes its file there, is not followed:
// the file it points to is not written, and the copy fails instead. (A hard link on Windows,
// where making a symbolic link takes a right that tests do not have.)
TEST_F(FileCopyTest, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  static std::string victim;
  victim = dir / "victim";
  write_bytes(victim, "someone else's file");
  write_bytes(dir / "live", "old");
  write_bytes(dir / "source", "new");
  file_calls.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0 && std::string_view(path).ends_with(".qfix-new")) {
#if defined(_WIN32)
      std::error_code ignored;
      std::filesystem::create_hard_link(victim, path, ignored);
#else
      ::symlink(victim.c_str(), path);
#endif
    }
    return platform_file_calls().open(path, flags, mode);
  };
  EXPECT_EQ(copy_file(module_path("live").c_str(), module_path("source").c_str()), 0);
  file_calls_reset();
  EXPECT_EQ(read_bytes(victim), "someone else's file");
  EXPECT_EQ(read_bytes(dir / "live"), "old");
  ASSERT_EQ(host->posted.size(), 1u);
  EXPECT_EQ(host->posted[0].code, error_code_errno(EEXIST));
}

#if !defined(_WIN32)
// Run as root on another user's files, a copy leaves them that user's: an existing destination
// keeps its owner, group and mode, and a new one gets its directory's owner and group.
TEST_F(FileCopyTest, OwnersAreKeptWhereTheProcessMaySetThem) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving files to another user needs root";
  }
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65533;
  std::filesystem::create_directories(dir.path() / "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), kUser, kGroup), 0);
  write_bytes(dir / "theirs/live", "old");
  ASSERT_EQ(::chown((dir / "theirs/live").c_str(), kUser + 1, kGroup + 1), 0);
  ASSERT_EQ(::chmod((dir / "theirs/live").c_str(), 02660), 0);
  write_bytes(dir / "source", "new");
  const std::string theirs = module_path("theirs") + "\\";
  ASSERT_EQ(copy_file((theirs + "live").c_str(), module_path("source").c_str()), 1);
  ASSERT_EQ(copy_file((theirs + "made").c_str(), module_path("source").c_str()), 1);
  struct stat live {};
  struct stat made {};
  ASSERT_EQ(::stat((dir / "theirs/live").c_str(), &live), 0);
  ASSERT_EQ(::stat((dir / "theirs/made").c_str(), &made), 0);
  EXPECT_EQ(live.st_uid, kUser + 1);
  EXPECT_EQ(live.st_gid, kGroup + 1);
  EXPECT_EQ(live.st_mode & 07777, 02660u) << "the set-group bit is set again after the owner";
  EXPECT_EQ(made.st_uid, kUser);
  EXPECT_EQ(made.st_gid, kGroup);
  EXPECT_EQ(made.st_mode & 07777, 0600u);
}

TEST_F(FileCopyTest, ALeftoverTemporaryCopyIsRemovedBesideTheFileALinkNames) {
  std::filesystem::create_directories(dir.path() / "store");
  write_bytes(dir / "store/file", "live");
  std::filesystem::create_symlink("store/file", dir.path() / "live");
  write_bytes(dir / "store/file.qfix-new", "half a copy");
  write_bytes(dir / "other.qfix-new", "not this one's");
  char temp[400];
  ASSERT_EQ(copy_temp_path(module_path("live").c_str(), temp, sizeof temp), 1);
  std::string native = temp;
  std::replace(native.begin(), native.end(), '\\', '/');
  EXPECT_EQ(native, dir / "store/file.qfix-new");
  copy_remove_leftover(module_path("live").c_str());
  EXPECT_FALSE(file_exists(dir / "store/file.qfix-new"));
  EXPECT_EQ(read_bytes(dir / "store/file"), "live");
  EXPECT_TRUE(file_exists(dir / "other.qfix-new"));
}
#endif

}  // namespace
