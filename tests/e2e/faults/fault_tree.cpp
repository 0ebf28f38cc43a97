/*
 * Runs qfix as a child process and reads SQLite files byte by byte, so that a test can cause a
 * fault and then compare the live files. The expected contents come from a rebuild of a copy,
 * which leaves the tree itself as it stood. SQLite is asked only for a b-tree's root page; from
 * there the page walks decode headers and cell pointers themselves, and the numbers they give can
 * go to damage_page. A RunningQfix holds one process id, which the first kill or wait takes from
 * it.
 */
#include "tests/e2e/faults/fault_tree.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/records/journal_vfs.h"

namespace {

namespace fs = std::filesystem;

// Page numbers become file offsets through this size alone, so page 3 starts at byte 8192. It is
// not read from the file, so only databases with pages of 4096 bytes can be walked or damaged
// here.
constexpr uint32_t kPageSize = 4096;
// A rollback journal's header starts with these bytes once its commit has begun.
constexpr std::array<unsigned char, 8> kJournalMagic = {0xd9, 0xd5, 0x05, 0xf9,
                                                        0x20, 0xa1, 0x63, 0xd7};
// b-tree page types (first byte of the page's header).
constexpr unsigned char kInteriorIndex = 0x02;
constexpr unsigned char kInteriorTable = 0x05;
constexpr unsigned char kLeafIndex = 0x0A;
constexpr unsigned char kLeafTable = 0x0D;

// The bytes 0x01 0x2C with width 2 give 300. A width above 4 would overflow the result, and
// reading past the end throws std::out_of_range.
uint32_t big_endian(const std::string& bytes, std::size_t at, std::size_t width) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  }
  return value;
}

// A varint of the file format at `at`, moving `at` past it.
int64_t varint(const std::string& bytes, std::size_t& at) {
  uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    const auto byte = static_cast<unsigned char>(bytes.at(at++));
    // Eight bytes give seven bits each and a ninth gives all eight, 64 in total. A clear high bit
    // ends the number sooner: 0x81 0x00 is 1 << 7 | 0 = 128.
    if (i == 8) {
      return static_cast<int64_t>(value << 8 | byte);
    }
    value = value << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) {
      break;
    }
  }
  return static_cast<int64_t>(value);
}

// Gives 0 when the file does not open, the query fails or no row has the name; pages count from 1,
// so 0 is never a real root.
uint32_t root_page_of(const std::string& path, const std::string& name) {
  sqlite3* db = nullptr;
  uint32_t root = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?1", -1, &statement,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW) {
        root = static_cast<uint32_t>(sqlite3_column_int64(statement, 0));
      }
    }
    sqlite3_finalize(statement);
  }
  // Reached after a failed open too, since SQLite can hand out a handle even then.
  sqlite3_close(db);
  return root;
}

}  // namespace

LiveFiles FaultTreeTest::live() const {
  return {read_bytes(in_tree(kLiveHeader)), read_bytes(in_tree(kLiveDetail))};
}

LiveFiles FaultTreeTest::rebuilt() {
  const fs::path copy = dir.path() / "rebuilt";
  fs::remove_all(copy);
  fs::copy(tree(), copy, fs::copy_options::recursive);
  const ProgramRun run = run_qfix({"rebuild", copy.string()});
  EXPECT_EQ(run.exit_code, 0) << "a rebuild without faults: " << run.out << run.err;
  LiveFiles files{read_bytes((copy / kLiveHeader).string()),
                  read_bytes((copy / kLiveDetail).string())};
  fs::remove_all(copy);
  return files;
}

void FaultTreeTest::expect_live(const LiveFiles& expected) const {
  const LiveFiles now = live();
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both files' whole binary contents
  // on a mismatch.
  EXPECT_TRUE(now.header == expected.header) << kLiveHeader << " does not hold what it should";
  EXPECT_TRUE(now.detail == expected.detail) << kLiveDetail << " does not hold what it should";
  expect_sound(kLiveHeader);
  expect_sound(kLiveDetail);
}

std::string FaultTreeTest::report() const {
  const std::string path = in_tree("MODULES/QFIX/FIXLOG.TXT");
  return file_exists(path) ? read_bytes(path) : "";
}

std::vector<PostedError> FaultTreeTest::errors() const {
  const ProgramRun run = run_qfix({"errors", tree(), "--json"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<PostedError> posted;
  for (const auto& entry : nlohmann::json::parse(run.out)) {
    posted.push_back({entry.at("code").get<std::string>(),
                      entry.contains("errno") ? entry.at("errno").get<int>() : -1,
                      entry.at("text").get<std::string>()});
  }
  return posted;
}

std::vector<std::string> FaultTreeTest::names_in(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(in_tree(relative))) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

#if !defined(_WIN32)
void FaultTreeTest::open_tree_to_other_user(bool give) const {
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  if (!give) {
    return;
  }
  // The iterator below does not yield the root itself, so it needs its own call. Inside, lchown
  // changes a symbolic link rather than its target.
  ASSERT_EQ(::chown(tree().c_str(), kOtherUser, kOtherGroup), 0);
  for (const auto& entry : fs::recursive_directory_iterator(tree())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kOtherUser, kOtherGroup), 0) << entry.path();
  }
}
#endif

Digest digest_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Digest digest;
  if (!in) {
    // The untouched defaults set an unreadable file apart from an empty one, whose size is 0, but
    // two unreadable files compare equal.
    return digest;
  }
  digest.size = 0;
  digest.hash = 0xcbf29ce484222325ULL;
  std::vector<char> buffer(1 << 20);
  // The last, short read fails yet still delivers bytes, which gcount reports. A file of 2.5 MiB
  // takes two full reads and a failed one that brings the remaining half.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < got; ++i) {
      digest.hash = (digest.hash ^ static_cast<unsigned char>(buffer[i])) * 0x100000001b3ULL;
    }
    digest.size += got;
  }
  return digest;
}

bool hot_journal_beside(const std::string& path) {
  for (const std::string& journal : records::journal_vfs::journals_of(path)) {
    std::ifstream in(journal, std::ios::binary);
    std::array<char, 8> head{};
    // A journal shorter than eight bytes fails the read and does not count as hot.
    if (in.read(head.data(), head.size()) &&
        std::memcmp(head.data(), kJournalMagic.data(), head.size()) == 0) {
      return true;
    }
  }
  return false;
}

uint32_t middle_leaf_page(const std::string& path, const std::string& name) {
  const std::string file = read_bytes(path);
  uint32_t page = root_page_of(path, name);
  // Down the middle child of each interior page until a leaf: a page the whole walk over the
  // tree reads, far from its first and last records.
  for (int depth = 0; page != 0 && depth < 16; ++depth) {
    const std::size_t start = static_cast<std::size_t>(page - 1) * kPageSize;
    // Page 1 starts with the 100-byte database header, so its b-tree header comes after that.
    const std::size_t header = start + (page == 1 ? 100 : 0);
    if (header + 12 > file.size()) {
      return 0;
    }
    const auto type = static_cast<unsigned char>(file[header]);
    if (type == kLeafTable || type == kLeafIndex) {
      return page;
    }
    if (type != kInteriorTable && type != kInteriorIndex) {
      return 0;
    }
    const uint32_t cells = big_endian(file, header + 3, 2);
    if (cells == 0) {
      page = big_endian(file, header + 8, 4);  // the right-most child
      continue;
    }
    // The cell pointers follow the 12-byte interior header, two bytes each. With 5 cells the index
    // is 2, read at header + 16; the offset found there counts from the page's start, not from its
    // header.
    const uint32_t cell = big_endian(file, header + 12 + 2 * (cells / 2), 2);
    // An interior cell begins with its left child's page number.
    page = big_endian(file, start + cell, 4);
  }
  // Reached for a root of 0 or after 16 levels, a bound that keeps a damaged file with circular
  // child pointers from looping forever.
  return 0;
}

uint32_t root_page(const std::string& path, const std::string& name) {
  return root_page_of(path, name);
}

std::map<uint32_t, std::vector<int64_t>> table_leaves(const std::string& path,
                                                      const std::string& name) {
  const std::string file = read_bytes(path);
  std::map<uint32_t, std::vector<int64_t>> leaves;
  std::vector<uint32_t> pending{root_page_of(path, name)};
  while (!pending.empty()) {
    const uint32_t page = pending.back();
    pending.pop_back();
    const std::size_t start = static_cast<std::size_t>(page - 1) * kPageSize;
    const std::size_t header = start + (page == 1 ? 100 : 0);
    // Page 0 must be caught before any read, as its start was computed from a wrapped number.
    if (page == 0 || header + 12 > file.size()) {
      continue;
    }
    const auto type = static_cast<unsigned char>(file[header]);
    const uint32_t cells = big_endian(file, header + 3, 2);
    const std::size_t pointers = header + (type == kInteriorTable ? 12 : 8);
    for (uint32_t c = 0; c < cells; ++c) {
      std::size_t at = start + big_endian(file, pointers + 2 * c, 2);
      if (type == kInteriorTable) {
        pending.push_back(big_endian(file, at, 4));
      } else if (type == kLeafTable) {
        varint(file, at);  // the payload's length
        // Only a cell creates a map entry, so an empty leaf is absent from the result, and an
        // index gives an empty map.
        leaves[page].push_back(varint(file, at));
      }
    }
    if (type == kInteriorTable) {
      // An interior page with 3 cells has 4 children; the last is named only in the header, and
      // its subtree would be missed without this.
      pending.push_back(big_endian(file, header + 8, 4));
    }
  }
  return leaves;
}

void damage_page(const std::string& path, uint32_t page) {
  // Opening for both reading and writing keeps the other pages, where writing alone would truncate
  // the file.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(page - 1) * kPageSize);
  const std::string garbage(kPageSize, '\xFF');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  if (!file) {
    throw std::runtime_error("cannot damage page " + std::to_string(page) + " of " + path);
  }
}

RunningQfix::RunningQfix(const std::vector<std::string>& args)
    : pid_(start_qfix(args, "/dev/null", "/dev/null")) {}

RunningQfix::~RunningQfix() {
  if (pid_ > 0) {
    kill();
  }
}

std::optional<int> RunningQfix::kill() {
  const pid_t pid = pid_;
  // Given up before anything else, so that the destructor cannot signal a number the system may
  // have reused.
  pid_ = -1;
  // Polling first tells a program that ended by itself from one the signal cuts short.
  if (const std::optional<int> ended = poll_qfix(pid)) {
    return ended;
  }
  kill_qfix(pid);
  // Once this returns the process is gone, and the caller can examine the files it was writing.
  wait_for_qfix(pid);
  return std::nullopt;
}

int RunningQfix::wait() {
  const pid_t pid = pid_;
  pid_ = -1;
  return wait_for_qfix(pid);
}
