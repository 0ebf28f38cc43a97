// File copy: one whole file over another, byte for byte.
#pragma once

#include <cstddef>

// Copies the file at `source` over the file at `destination` (module paths, destination
// first). Returns 1 when the whole source was copied, 0 when any step failed; each failure posts
// one ErrorRecord (code 100000000 + the errno of the call that failed, never 0) naming the path
// that failed, at most one per call.
//
// The destination keeps its old contents until the copy has succeeded: the bytes go to a new
// temporary file beside it, which is flushed to disk and then renamed over the destination in
// one step, and the directory is flushed so that the rename lasts. Whenever the process or the
// system stops, the destination is wholly old or wholly new; after a failure it is exactly as
// it was. So the copy needs write permission on the destination's directory and room there for
// both files at once.
//
// - An existing destination keeps its owner, group and mode, as far as the process may set
//   them (as root, always). A new one gets read and write for its owner, and the owner and group
//   of its directory where the process may give it away (as root).
// - A destination that is a symbolic link stays one: the file it finally names is replaced (the
//   temporary file lies beside that file).
// - A destination with other hard links: its name gets the new file; the other names keep the
//   old contents, as a file of their own.
// - The temporary file is made anew, never opened through a link or as a file that is there.
int copy_file(const char* destination, const char* source);

// The name of the temporary copy that a copy to `destination` makes beside it (beside the file
// it finally names, for a link), into `out`. Returns 1, or 0 when it does not fit.
int copy_temp_path(const char* destination, char* out, std::size_t size);

// Removes the temporary copy that a copy to `destination` left when its process was stopped
// midway. Only for a caller that knows no copy to `destination` is under way.
void copy_remove_leftover(const char* destination);
