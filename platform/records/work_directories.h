// The work directories of the record manager: where the record files are that a caller fills and
// then copies elsewhere with a flushed copy of its own, so that the files need not be durable
// themselves. docs/record-files.md ("Work files") says how a work file differs.
//
// Invariants:
// 1. The registry holds each named directory as its real path (every link resolved), so a file
//    is a work file whatever path it is opened by; a directory that cannot be resolved when it
//    is named is left out.
// 2. Only a file directly in a registered directory is a work file, not one further down.
// 3. A file is found to be a work file or not when it is opened; a change of the registry
//    changes nothing for files open already.
#pragma once

#include <string>
#include <vector>

namespace records {

// Record files directly inside one of `directories` are work files from their next open on:
// copies that are filled and then copied elsewhere by a caller who flushes the copy. A work file
// is one transaction from open to close, committed at close only and never flushed to disk. A
// process that dies still leaves it valid, as it was when opened; a system crash may not.
// Replaces any earlier list; an empty list makes every file an ordinary one.
void set_work_directories(const std::vector<std::string>& directories);

// Whether the record file at `path` (a native path) is directly inside a work directory; false
// when its directory cannot be resolved.
bool is_work_file(const std::string& path);

}  // namespace records
