// The check row: `qfix records check` of the tree's QREP.DBF against the stock SQLite shell's
// `pragma integrity_check` of the same file, the part of the check that SQLite does itself. Both
// only read, so they run on the pristine tree, one after the other in turn, each once unmeasured
// first so that neither pays alone for reading the file into the system's cache.
#include <algorithm>
#include <vector>

#include "bench/support/measure.h"
#include "bench/tools/row.h"

namespace {

bench::Figure measure_check(const bench::Context& context) {
  if (context.sqlite3.empty()) {
    bench::fail("the check row needs the stock sqlite3 shell (give --sqlite3)");
  }
  const std::string file = (context.tree / "DATA" / "QREP.DBF").string();
  const std::vector<std::string> job = {context.qfix, "records", "check", file};
  const std::vector<std::string> baseline = {context.sqlite3, file, "pragma integrity_check"};
  if (bench::output_of(context.sqlite3 + " '" + file + "' 'pragma integrity_check'") != "ok\n") {
    bench::fail(file + " is not sound by the shell's integrity check");
  }
  bench::run_program(job);  // exits 0 only when it finds the file sound
  bench::Runs runs;
  for (int i = 0; i < context.repetitions; ++i) {
    const bench::Run ours = bench::run_program(job);
    runs.add_job(ours.seconds, ours.peak_kib);
    const bench::Run theirs = bench::run_program(baseline);
    runs.add_baseline(theirs.seconds, theirs.peak_kib);
  }
  bench::Figure figure{"records check", "sqlite3 pragma integrity_check"};
  runs.into(figure);
  return figure;
}

}  // namespace

QFIX_BENCH_ROW("check", measure_check);
