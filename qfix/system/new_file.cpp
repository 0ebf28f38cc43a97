/*
 * Prepares a file under a temporary name in the destination's folder, then either renames it over
 * the destination or deletes it when its object goes. A non-empty path_ is the duty to delete, so
 * moving and installing both clear it. The factories differ in whether links in the target are
 * followed and whether install() still has attributes and flushing to do. The functions at the end
 * find by name what no object was left to delete.
 */
#include "qfix/system/new_file.h"

#include <algorithm>
#include <utility>

#include "platform/records/file_calls.h"
#include "platform/records/journal_vfs.h"
#include "qfix/failure.h"
#include "qfix/system/system.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEnding = records::file_calls::kTemporaryEnding;

// Where `target` leads: the file a replacement goes beside and over.
fs::path resolved(const fs::path& target) {
  std::error_code error;
  const fs::path real = fs::canonical(target, error);
  // A target that does not exist yet cannot be made canonical, so the path is used as given.
  return error ? target : real;
}

std::string stem_for(const fs::path& target, std::string_view purpose) {
  return target.string() + "." + std::string(purpose) + "-";
}

void remove_with_journals(const fs::path& path) {
  records::journal_vfs::remove_journals(path.string());
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

NewFile NewFile::copy_of(const fs::path& source, const fs::path& target, std::string_view purpose) {
  const fs::path real = resolved(target);
  return NewFile(system::copy_to_new(source, stem_for(real, purpose), real), real);
}

NewFile NewFile::second_name_of(const fs::path& target, std::string_view purpose) {
  NewFile name = name_for(target, purpose);
  // The target is already resolved here, so the copy lands beside the same file. The unused name's
  // object then finds nothing to remove.
  if (!system::make_hard_link(name.target_, name.path_)) {
    return copy_of(name.target_, name.target_, purpose);
  }
  return name;
}

NewFile NewFile::name_for(const fs::path& target, std::string_view purpose) {
  const fs::path real = resolved(target);
  // Creating an empty file finds an unused name; it is removed again because a hard link needs the
  // name free.
  fs::path name = system::write_to_new(stem_for(real, purpose), "");
  std::error_code error;
  fs::remove(name, error);
  if (error) {
    throw CommandError(error.message());
  }
  return NewFile(std::move(name), real);
}

NewFile NewFile::copy_at(const fs::path& source, const fs::path& target, std::string_view purpose) {
  // The target is not resolved, so a link there is itself replaced. The last argument makes
  // install() skip attributes and flushing, which the copying has done.
  return NewFile(system::copy_to_new(source, stem_for(target, purpose)), target, true);
}

NewFile NewFile::with_bytes(std::string_view bytes, const fs::path& target,
                            std::string_view purpose) {
  return NewFile(system::write_to_new(stem_for(target, purpose), bytes), target, true);
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      target_(std::move(other.target_)),
      made_whole_(other.made_whole_) {}

NewFile::~NewFile() {
  if (!path_.empty()) {
    remove_with_journals(path_);
  }
}

void NewFile::install() {
  if (!made_whole_) {
    // Flushed before the rename, so that the live name never leads to contents not yet on disk.
    // This also covers what the caller wrote after the file was made.
    system::take_attributes_and_flush(path_, target_);
  }
  // If this throws, path_ is still set and the destructor removes the new file.
  system::replace_file(path_, target_);
  // Journals are named after the temporary file and do not move with the rename.
  records::journal_vfs::remove_journals(path_.string());
  path_.clear();
}

bool is_temporary_of(std::string_view name, std::string_view base) {
  // For the base QREP.DBF, QREP.DBF itself is too short and QREP.DBF2.qfix-new has a 2 where the
  // dot must be.
  if (!name.starts_with(base) || name.size() <= base.size() || name[base.size()] != '.') {
    return false;
  }
  const std::string_view rest = name.substr(base.size());
  // A journal's name is its database's with "-journal" and the database's identity after it.
  const std::string journal = std::string(kEnding) + "-journal";
  return rest.ends_with(kEnding) || rest.find(journal) != std::string_view::npos;
}

std::vector<fs::path> temporaries_beside(const fs::path& file) {
  // A bare file name has an empty parent, which cannot be opened as a directory.
  const fs::path directory = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::string base = file.filename().string();
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    // Kept apart from the loop's error, so one entry whose kind cannot be read does not end the
    // search.
    std::error_code kind_error;
    if (is_temporary_of(entry->path().filename().string(), base) &&
        !entry->is_directory(kind_error)) {
      found.push_back(entry->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<fs::path> remove_leftovers(const fs::path& file) {
  std::vector<fs::path> removed = temporaries_beside(file);
  for (const fs::path& path : removed) {
    // A file that cannot be removed does not stop the others, and its path is still in the list
    // returned.
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  return removed;
}

}  // namespace qfix_tool
