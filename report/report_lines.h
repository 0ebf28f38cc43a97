// The wording of the run report's lines, one constant for each kind of line the module writes:
// the module writes its lines with them, and the qfix program reads a run's lines with them to
// explain what the run met. A line that carries values is its constant followed by them, as its
// comment says.
#pragma once

namespace report_lines {

// Followed by "NAME (STATUS)": an open of a live file (existing) or a rebuilt one (new) failed.
inline constexpr char kCantOpenExisting[] = "Can't open existing ";
inline constexpr char kCantOpenNew[] = "Can't open new ";
// Followed by "NAME (STATUS)": a read of a live file, or a write or close of a rebuilt one.
inline constexpr char kCantRead[] = "can't read ";
inline constexpr char kCantWrite[] = "can't write ";
inline constexpr char kCantClose[] = "can't close ";
// Esc, or a signal, stopped the rebuild's walk.
inline constexpr char kAborted[] = "Aborted by user";
// The summary: followed by the status of the header file's last read, then the two counts
// (each followed by its number and an empty line).
inline constexpr char kReadsTerminated[] = "QHEAD reads terminated with ";
inline constexpr char kHeadersRead[] = "  QHEAD records read: ";
inline constexpr char kDetailsRead[] = "  QREP records read: ";
// A copy-back that failed; the next line is the rebuilt file's path.
inline constexpr char kCopyBackFailed[] = "  CAN'T COPY FILE:";
// Followed by "TEMPLATE to LIVE": an empty operation's copy that failed.
inline constexpr char kEmptyCopyFailed[] = "CAN'T COPY FILE ";
inline constexpr char kEmptyCopyTo[] = " to ";
// The tree was claimed by another run: alone, or followed by " (process N)".
inline constexpr char kTreeInUse[] = "Files in use by another run";
// After the live file's name: another process holds it.
inline constexpr char kFileInUse[] = " in use by another process";

}  // namespace report_lines
