// Reads and writes through the VFS that record files are opened with, as SQLite makes them: whole
// pages at their offsets, and reads that meet the end of the file, which SQLite counts on being
// zero-filled and reported as short (it reads past the end of a file that is still empty).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/records/file_calls.h"
#include "platform/records/journal_vfs.h"
#include "tests/platform/records/support.h"

namespace records_test {
namespace {

namespace file_calls = records::file_calls;

constexpr int kIoPage = 4096;

std::vector<unsigned char> io_page_of(unsigned char seed) {
  std::vector<unsigned char> page(static_cast<std::size_t>(kIoPage));
  for (int i = 0; i < kIoPage; ++i) {
    page[static_cast<std::size_t>(i)] = static_cast<unsigned char>(seed + i * 13);
  }
  return page;
}

// A file of the VFS, opened as SQLite opens a statement journal (a plain file, no claim).
class OpenedFile {
 public:
  OpenedFile(sqlite3_vfs* vfs, const std::string& path)
      : vfs_(vfs), storage_(static_cast<std::size_t>(vfs->szOsFile)) {
    // Names SQLite hands a VFS end in two NULs.
    name_ = file_calls::sqlite_name_of(path);
    name_.push_back('\0');
    int out = 0;
    opened_ = vfs->xOpen(vfs, name_.c_str(), file(),
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_SUBJOURNAL, &out);
  }
  ~OpenedFile() {
    if (opened_ == SQLITE_OK) {
      file()->pMethods->xClose(file());
    }
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  int opened() const { return opened_; }
  sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(storage_.data()); }
  int write(const std::vector<unsigned char>& bytes, sqlite3_int64 offset) {
    return file()->pMethods->xWrite(file(), bytes.data(), static_cast<int>(bytes.size()), offset);
  }
  int read(std::vector<unsigned char>& bytes, sqlite3_int64 offset) {
    return file()->pMethods->xRead(file(), bytes.data(), static_cast<int>(bytes.size()), offset);
  }

 private:
  sqlite3_vfs* vfs_;
  std::vector<std::max_align_t> storage_;
  std::string name_;
  int opened_ = SQLITE_CANTOPEN;
};

TEST(VfsIoTest, PagesReadBackAsWrittenAndReadsPastTheEndAreShortAndZeroFilled) {
  TempDir directory;
  sqlite3_vfs* vfs = sqlite3_vfs_find(records::journal_vfs::name());
  ASSERT_NE(vfs, nullptr);
  OpenedFile opened(vfs, directory / "PAGES.DBF");
  ASSERT_EQ(opened.opened(), SQLITE_OK);

  const std::vector<unsigned char> first = io_page_of(1);
  const std::vector<unsigned char> third = io_page_of(3);
  ASSERT_EQ(opened.write(first, 0), SQLITE_OK);
  ASSERT_EQ(opened.write(third, 2 * kIoPage), SQLITE_OK);  // leaves a page never written
  sqlite3_int64 size = 0;
  ASSERT_EQ(opened.file()->pMethods->xFileSize(opened.file(), &size), SQLITE_OK);
  EXPECT_EQ(size, 3 * kIoPage);

  struct Case {
    const char* what;
    sqlite3_int64 offset;
    int amount;
    int result;
    std::vector<unsigned char> expected;
  };
  std::vector<unsigned char> hole(static_cast<std::size_t>(kIoPage), 0);
  std::vector<unsigned char> tail(static_cast<std::size_t>(kIoPage), 0);
  std::copy(third.end() - 100, third.end(), tail.begin());
  const std::vector<Case> cases = {
      {"the first page", 0, kIoPage, SQLITE_OK, first},
      {"the last page", 2 * kIoPage, kIoPage, SQLITE_OK, third},
      {"the page between, never written", kIoPage, kIoPage, SQLITE_OK, hole},
      {"a read across the end", 3 * kIoPage - 100, kIoPage, SQLITE_IOERR_SHORT_READ, tail},
      {"a read at the end", 3 * kIoPage, kIoPage, SQLITE_IOERR_SHORT_READ, hole},
      {"a read well past the end", 10 * kIoPage, kIoPage, SQLITE_IOERR_SHORT_READ, hole},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(c.amount), 0xaa);
    EXPECT_EQ(opened.read(bytes, c.offset), c.result) << c.what;
    EXPECT_EQ(bytes, c.expected) << c.what;
  }

  // A page written again over its old bytes reads back new.
  const std::vector<unsigned char> again = io_page_of(7);
  ASSERT_EQ(opened.write(again, 0), SQLITE_OK);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(kIoPage));
  EXPECT_EQ(opened.read(bytes, 0), SQLITE_OK);
  EXPECT_EQ(bytes, again);
}

// On Windows the VFS reads and writes through the win32 VFS's own handle in one call each; the
// win32 VFS must give that handle out, or every read and write would take the slower way.
TEST(VfsIoTest, TheRootVfsGivesItsHandleWhereReadsAndWritesGoThroughIt) {
  TempDir directory;
  sqlite3_vfs* root = sqlite3_vfs_find(nullptr);
  ASSERT_NE(root, nullptr);
  OpenedFile opened(root, directory / "ROOT.DBF");
  ASSERT_EQ(opened.opened(), SQLITE_OK);
  const file_calls::Handle handle = file_calls::direct_handle(opened.file());
#ifdef _WIN32
  ASSERT_NE(handle, file_calls::kNoHandle);
  const std::vector<unsigned char> page = io_page_of(5);
  EXPECT_TRUE(file_calls::write_at(handle, std::as_bytes(std::span(page)), kIoPage));
  std::vector<unsigned char> bytes(static_cast<std::size_t>(kIoPage));
  EXPECT_TRUE(file_calls::read_at(handle, std::as_writable_bytes(std::span(bytes)), kIoPage));
  EXPECT_EQ(bytes, page);
  // Fewer bytes than asked for: left to the root VFS.
  EXPECT_FALSE(file_calls::read_at(handle, std::as_writable_bytes(std::span(bytes)), kIoPage + 1));
  EXPECT_FALSE(file_calls::read_at(handle, std::as_writable_bytes(std::span(bytes)), 8 * kIoPage));
#else
  EXPECT_EQ(handle, file_calls::kNoHandle);
#endif
}

}  // namespace
}  // namespace records_test
