#include "platform/records/cache_budget.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/records/format.h"

namespace records {

void CacheShare::Finalizer::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

CacheShare::~CacheShare() {
  leave();
}

bool CacheShare::prepare(sqlite3* db, bool work_file) {
  db_ = db;
  work_file_ = work_file;
  page_count_.reset(format::prepare(db, "PRAGMA page_count").release());
  return page_count_ != nullptr;
}

void CacheShare::join() {
  next_ = first_;
  if (first_ != nullptr) {
    first_->previous_ = this;
  }
  first_ = this;
  listed_ = true;
  share();
}

void CacheShare::inserted() {
  if (!written_ || ++inserts_since_share_ >= kInsertsPerShare) {
    written_ = true;
    inserts_since_share_ = 0;
    share();
  }
}

void CacheShare::leave() {
  if (!listed_) {
    return;
  }
  (previous_ != nullptr ? previous_->next_ : first_) = next_;
  if (next_ != nullptr) {
    next_->previous_ = previous_;
  }
  listed_ = false;
  share();
}

void CacheShare::read_once() {
  read_once_ = true;
  share();
}

int64_t CacheShare::pages_wanted() {
  int64_t pages = 0;
  if (page_count_ && sqlite3_step(page_count_.get()) == SQLITE_ROW) {
    pages = sqlite3_column_int64(page_count_.get(), 0);
  }
  sqlite3_reset(page_count_.get());
  if (written_) {
    return std::max<int64_t>(pages, kReaderPages);
  }
  return std::min(pages, read_once_ ? kReaderPages : std::max(kReaderPages, pages / kReaderShare));
}

void CacheShare::set_pages(int64_t pages) {
  pages = std::max<int64_t>(pages, kMinimumSharePages);
  if (pages != pages_) {
    // Changed pages stay in memory until they are written: a work file, which may write them
    // before it commits, writes them now so that a smaller share frees its memory at once.
    if (pages < pages_ && work_file_) {
      sqlite3_db_cacheflush(db_);
    }
    pages_ = pages;
    const std::string sql = "PRAGMA cache_size = " + std::to_string(pages);
    format::execute(db_, sql.c_str());
  }
}

void CacheShare::share() {
  // Files that want less than an even share come first, so that what they leave goes to the
  // others: memory then stays the same whatever the files' sizes once they pass the budget.
  std::vector<std::pair<int64_t, CacheShare*>> wants;
  for (CacheShare* file = first_; file != nullptr; file = file->next_) {
    wants.emplace_back(file->pages_wanted(), file);
  }
  std::sort(wants.begin(), wants.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  int64_t left = kCacheBudgetPages;
  for (std::size_t i = 0; i < wants.size(); ++i) {
    const int64_t even = left / static_cast<int64_t>(wants.size() - i);
    const int64_t pages = std::min(wants[i].first, even);
    wants[i].second->set_pages(pages);
    left -= pages;
  }
}

}  // namespace records
