// The page cache budget that every open record file of the process shares: so that once files are
// larger than the budget, the memory the record manager holds does not grow with them.
// docs/record-files.md ("Memory") says how it is split.
//
// Invariants:
// 1. Every open file has one CacheShare, listed among the open files from join() until leave()
//    (its file's close or destruction), and only then. The list runs through the shares
//    themselves, so it needs no destruction of its own when files are still open at exit.
// 2. The shares are set again, all of them, whenever a file joins or leaves, at a file's first
//    insert and after every kInsertsPerShare inserts into it; between those times they stay as
//    they were set.
// 3. The listed shares add up to at most kCacheBudgetPages, except that none is set below
//    kMinimumSharePages.
// 4. A work file whose share shrinks writes its changed pages at once, so that the pages it no
//    longer may keep leave memory; an ordinary file keeps them until its next commit.
#pragma once

#include <cstdint>
#include <memory>

// SQLite's handles, declared as sqlite3.h declares them: the users of record_file.h, which
// includes this header, need not see SQLite.
struct sqlite3;
struct sqlite3_stmt;

namespace records {

// Pages (4096 bytes each) that all open files keep in memory together. The budget is shared:
// files only read keep few pages, files being written share the rest by their sizes.
inline constexpr int64_t kCacheBudgetPages = 1536;

// One open file's part in the budget. Neither copied nor moved: the list of open files holds its
// address.
class CacheShare {
 public:
  // A file that has only been read keeps at most kReaderPages pages, or its size divided by
  // kReaderShare when that is more: reads in stored order or along an index meet each page once,
  // and records reached through an index lie anywhere in the file, so more pages would not be
  // met again.
  static constexpr int64_t kReaderPages = 64;
  static constexpr int64_t kReaderShare = 100;
  // A file being written grows: it is given a new share after this many inserts.
  static constexpr int kInsertsPerShare = 1000;
  // No file's cache is set smaller than this, however many files are open.
  static constexpr int64_t kMinimumSharePages = 16;

  CacheShare() = default;
  CacheShare(const CacheShare&) = delete;
  CacheShare& operator=(const CacheShare&) = delete;
  ~CacheShare();  // leave()

  // Prepares what the share needs of the record file open as `db`: the statement that tells its
  // size. Gives false when SQLite refuses it. `work_file`: see invariant 4.
  // REQUIRES: `db` stays open until this share has left.
  bool prepare(sqlite3* db, bool work_file);

  // Lists the file among the open files and shares the budget again among all of them.
  // REQUIRES: prepare() gave true; not listed.
  void join();

  // Takes note of an insert into the file: the first one, and every kInsertsPerShare-th after
  // it, shares the budget again, the file now asking for its whole size.
  // REQUIRES: listed.
  void inserted();

  // Takes note that the file is read once through, each page met once (scans of a key's
  // values): unless written, it keeps at most kReaderPages from now on, whatever its size.
  // REQUIRES: listed.
  void read_once();

  // Takes the file off the list and shares the budget among the others; nothing when it is not
  // listed.
  void leave();

 private:
  // What the file would use of the budget: a file being written its size, since it may change
  // any of its pages (the secondary indexes take inserts all over); a file only read little.
  int64_t pages_wanted();

  // Sets the file's cache to `pages` (at least kMinimumSharePages).
  void set_pages(int64_t pages);

  // Shares kCacheBudgetPages among the listed files: each gets what it wants when that is less
  // than an even share of what is left, the rest is split evenly among the others.
  static void share();

  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const;
  };

  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalizer> page_count_;  // PRAGMA page_count of the file
  bool work_file_ = false;
  bool written_ = false;    // an insert was made since the file was opened
  bool read_once_ = false;  // see read_once()
  int inserts_since_share_ = 0;
  int64_t pages_ = 0;  // the file's share, as last set

  static inline CacheShare* first_ = nullptr;  // the open files, last opened first
  CacheShare* next_ = nullptr;
  CacheShare* previous_ = nullptr;
  bool listed_ = false;
};

}  // namespace records
