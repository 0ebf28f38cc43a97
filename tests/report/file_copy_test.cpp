// File copy: sizes, failures and what they post, and a destination that is never cut short.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "report/error_log.h"
#include "report/file_copy.h"
#include "tests/fake/fake_host.h"
#include "tests/support/file_faults.h"
#include "tests/support/files.h"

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

TEST_F(FileCopyTest, KeepsTheModeOfAnExistingDestinationAndGivesANewOneTheOwners) {
  write_bytes(dir / "source", "x");
  write_bytes(dir / "old", "y");
  ::chmod((dir / "old").c_str(), 0640);
  ASSERT_EQ(copy_file(module_path("old").c_str(), module_path("source").c_str()), 1);
  EXPECT_EQ(file_mode(dir / "old"), 0640u);
  ASSERT_EQ(copy_file(module_path("new").c_str(), module_path("source").c_str()), 1);
  EXPECT_EQ(file_mode(dir / "new"), 0600u);
}

// Each failure: the result, the one post with its code and text, the destination unchanged.
TEST_F(FileCopyTest, FailuresPostOnceAndLeaveTheDestinationAsItWas) {
  struct Case {
    const char* name;
    std::string destination;  // module paths
    std::string source;
    int fail_at;  // the file call that fails, 0 for none
    int error_number;
    bool short_write;
    std::string posted;
    uint32_t code;
  };
  const std::string source = module_path("source");
  const std::string existing = module_path("existing");
  const std::string in_missing_dir = module_path("nodir") + "\\file";
  const Case cases[] = {
      {"missing source", existing, module_path("missing"), 0, 0, false, module_path("missing"),
       0x85F5E102},
      {"destination in a missing directory", in_missing_dir, source, 0, 0, false, in_missing_dir,
       0x85F5E102},
      {"destination is a directory", module_path("adir"), source, 0, 0, false, module_path("adir"),
       error_code_errno(EISDIR)},
      // calls: 1 buffer, 2 open source, 3 stat, 4 open destination, 5 close, 6 remove a stale
      // temporary file, 7 open it, 8 read, 9 write, 10 read, 11 write, ...
      {"disk full at the first write", existing, source, 9, ENOSPC, false, existing,
       error_code_errno(ENOSPC)},
      {"short write", existing, source, 11, ENOSPC, true, existing, error_code_errno(0)},
      {"failed read", existing, source, 10, EIO, false, source, error_code_errno(EIO)},
      {"temporary file cannot be made", existing, source, 7, EACCES, false, existing,
       error_code_errno(EACCES)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host = &fake_reset();
    std::filesystem::create_directories(dir / "adir");
    write_bytes(dir / "source", pattern(3000));
    write_bytes(dir / "existing", "old contents");
    file_faults::install(c.fail_at, c.error_number);
    file_faults::short_write = c.short_write;
    EXPECT_EQ(copy_file(c.destination.c_str(), c.source.c_str()), 0);
    ASSERT_EQ(host->posted.size(), 1u);
    EXPECT_EQ(host->posted[0].code, c.code);
    EXPECT_EQ(posted_text(host->posted[0]), c.posted);
    EXPECT_EQ(read_bytes(dir / "existing"), "old contents");
    EXPECT_FALSE(temp_left());
  }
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

}  // namespace
