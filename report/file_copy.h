// File copy: one whole file over another, byte for byte.
#pragma once

// Copies the file at `source` over the file at `destination` (module paths, destination
// first). Returns 1 when the whole source was copied, 0 when any step failed; each failure posts
// one ErrorRecord (code 100000000 + errno) naming the path that failed, at most one per call.
//
// The destination keeps its old contents until the copy has succeeded: the bytes go to a new
// temporary file beside it, which is flushed to disk and then renamed over the destination in
// one step. Whenever the process stops, the destination is wholly old or wholly new; after a
// failure it is exactly as it was. An existing destination keeps its permission bits; a new one
// gets read and write for its owner. So the copy needs write permission on the destination's
// directory and room there for both files at once; a destination that is a link is replaced by
// a regular file (the link's target keeps its old contents), and a new file gets the owner of
// the process.
int copy_file(const char* destination, const char* source);
