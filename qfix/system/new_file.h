// The new files that the program puts in the place of a live file or a record file (`qfix
// restore`, `qfix recover`, `qfix records load`), made, filled, flushed and put in place in one
// way: beside the file the path leads to (a linked live file stays a link, as the module's copy
// keeps it), with that file's owner, group and mode, and renamed over it in one step that lasts.
// The files of a session backup are made the same way, at their own paths (copy_at, with_bytes).
// Whatever the way, a new file that is not put in place is removed.
//
// Every temporary file made beside a record file ends in records::file_calls::kTemporaryEnding:
// the module's copy ("QREP.DBF.qfix-new"), the program's ("QREP.DBF.restore-Ab12Cd.qfix-new"),
// the record manager's ("QREP.DBF.new-Xy34Zw.qfix-new") and the journals the record manager
// keeps for one ("...qfix-new-journal_..."). So a killed process's leftover is known by its
// name alone, and the next command that claims the tree removes it (remove_leftovers).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qfix_tool {

class NewFile {
 public:
  // A copy of `source` beside the file that `target` leads to (links followed; `target` itself
  // when nothing is there yet), named for `purpose` ("restore"), with the owner, group and mode
  // of that file (of `source` when there is none). Throws CommandError with the reason; nothing
  // is left then.
  static NewFile copy_of(const std::filesystem::path& source, const std::filesystem::path& target,
                         std::string_view purpose);

  // A second name (a hard link, or where the file system has none a copy) of the file that
  // `target` leads to, beside it, named for `purpose`: installed, it puts that file back as it
  // is now. Throws CommandError with the reason; nothing is left then.
  static NewFile second_name_of(const std::filesystem::path& target, std::string_view purpose);

  // A free name beside the file that `target` leads to, for a new file that the caller has made
  // there by other means (the record manager's recovery); nothing is at it yet. Throws
  // CommandError with the reason.
  static NewFile name_for(const std::filesystem::path& target, std::string_view purpose);

  // A copy of `source`, with its owner, group and mode, flushed, to be put at `target` itself
  // (what is there is replaced, never followed), named for `purpose`. Throws CommandError with
  // the reason; nothing is left then.
  static NewFile copy_at(const std::filesystem::path& source, const std::filesystem::path& target,
                         std::string_view purpose);

  // A new file of `bytes`, with the mode new files get, flushed, to be put at `target` itself as
  // copy_at's. Throws CommandError with the reason; nothing is left then.
  static NewFile with_bytes(std::string_view bytes, const std::filesystem::path& target,
                            std::string_view purpose);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  // Removes the file and the record manager's journals of it, unless it was put in place.
  ~NewFile();

  const std::filesystem::path& path() const { return path_; }
  // The file it is to replace: where the target's path leads.
  const std::filesystem::path& target() const { return target_; }

  // Gives the file the owner, group and mode of the file it replaces (when there is one; not
  // for copy_at's and with_bytes', which were made whole), flushes it, and renames it over that
  // file, written through. Throws CommandError with the reason; the target is as it was then.
  void install();

 private:
  NewFile(std::filesystem::path path, std::filesystem::path target, bool made_whole = false)
      : path_(std::move(path)), target_(std::move(target)), made_whole_(made_whole) {}

  std::filesystem::path path_;  // empty once installed
  std::filesystem::path target_;
  bool made_whole_ = false;  // its attributes its own, and flushed
};

// Whether the file name `name` is that of a temporary made beside a file named `base`, or of a
// journal of one.
bool is_temporary_of(std::string_view name, std::string_view base);

// The temporaries beside the file at `file` (is_temporary_of), sorted: what a stopped process
// left, or what one at work now is filling.
std::vector<std::filesystem::path> temporaries_beside(const std::filesystem::path& file);

// Removes temporaries_beside(file) and gives them. Only for a process that holds what keeps out
// every process that makes one (the tree's lock and the claim of `file`).
std::vector<std::filesystem::path> remove_leftovers(const std::filesystem::path& file);

}  // namespace qfix_tool
