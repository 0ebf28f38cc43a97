// The tree claim: one maintenance operation at a time on a host tree, and no writer of the live
// files while one runs.
//
// A rebuild fills TEMP and then renames its rebuilt files over the live ones; an empty renames
// the templates over them. A second run on the same tree, from this process or another, would
// fill or remove the files the first is about to copy back, and a record written to a live file
// meanwhile would vanish under the copy-back. So every operation claims the tree before it
// changes a file and holds the claim until its copy-back has ended:
//
// 1. the lock file TEMP\QFIX.LCK, locked exclusively (flock), holding the claimant's process
//    number for the message that another run shows. It is made when missing (an empty does not
//    make TEMP for it) and never removed: a run that removed it could leave another run holding
//    a lock on a file that no longer has a name, beside a third on a new one.
// 2. every live file that exists, locked exclusively on a descriptor of its own and checked to
//    be the file at its path still. The record manager holds a shared lock on a live file for
//    each write transaction (docs/record-files.md): an unfinished write keeps the run out, and a
//    write begun during the run waits for its end or is refused.
//
// The locks belong to open descriptors, so the system drops them however the process ends: a
// killed run leaves no claim behind. A claim that finds a part taken takes nothing, unless the
// lock file names this very process: then the host holds the tree for the operation (a host
// that keeps the live files to undo it), and its locks stand for the claim's.
//
// On Windows a handle that does not share deletion keeps a file from being renamed away, which
// every replacement there does first (module/file_calls_windows.cpp): the claim finds such a
// handle on a live file when it is taken, and before the first file of an operation is
// replaced tree_claim_hold_for_replacing opens both with the right to delete them, which keeps
// new such handles out until the release. So both files are replaced, or neither.
#pragma once

#include <cstdint>

// What the claim holds, module-wide; -1 where nothing is held.
struct TreeClaimState {
  int lock_fd;         // the lock file
  int live_fds[2];     // the live header and detail files
  int replace_fds[2];  // the same, held for replacing (tree_claim_hold_for_replacing)
};

// What the claim holds when it holds nothing: at load, and after every release.
inline constexpr TreeClaimState kNothingClaimed = {-1, {-1, -1}, {-1, -1}};

extern TreeClaimState tree_claim_state;

// Takes the claim for one operation, with the report open. Returns 1 when it is held: the
// temporary copies that a stopped run left beside the live files have then been removed. Returns
// 0 when another run or a writer holds a part of it: nothing is held, no file was changed, and
// one report line says who holds the files ("Files in use by another run (process N)").
int tree_claim_take();

// With the claim held, right before the operation replaces its first live file: holds both
// live files for replacing (O_FOR_REPLACING). Returns 1 when they are held (or there is nothing
// to hold: on POSIX a rename replaces a file whoever holds it); 0 when another process's handle
// keeps one from being replaced: nothing more is held, and one report line names the file
// ("QREP.DBF in use by another process").
int tree_claim_hold_for_replacing();

// With the claim held, right after the live file `file_name` was replaced: the claim moves to
// the file now at its path, so that no writer writes into the new file before the release (the
// other file's copy-back may take long, and a host that keeps the live files takes what the
// operation left as its work). A writer that came in at once keeps its write; nothing fails.
void tree_claim_cover_replaced(const char* file_name);

// Releases what the claim holds; the lock file stays. Does nothing when nothing is held.
void tree_claim_release();
