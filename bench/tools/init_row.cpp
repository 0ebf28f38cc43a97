// Row `init`: `qfix init` of the size against a `qfix rebuild` of the same tree, the job that
// carries the same records into fresh files. Each repetition makes the tree anew into an empty
// directory after a sync, removes it, then rebuilds a fresh, flushed copy of the pristine tree
// (syncs and copies outside the time), so that neither run pays for the other's writes.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "bench/support/measure.h"
#include "bench/tools/row.h"

namespace {

namespace fs = std::filesystem;

bench::Figure measure_init(const bench::Context& context) {
  const fs::path made = context.work / "made";
  const fs::path copy = context.work / "rebuilt";
  const bench::Size& size = context.size;
  bench::Runs runs;
  for (int i = 0; i < context.repetitions; ++i) {
    fs::remove_all(made);
    bench::run_program({"sync"});
    const bench::Run init =
        bench::run_program({context.qfix, "init", made.string(), "--headers",
                            std::to_string(size.headers), "--details", std::to_string(size.details),
                            "--orphans", std::to_string(size.orphans), "--seed", "7"});
    fs::remove_all(made);
    bench::fresh_copy(context.tree, copy);
    const bench::Run rebuild = bench::run_program({context.qfix, "rebuild", copy.string()});
    fs::remove_all(copy);
    runs.add_job(init.seconds, init.peak_kib);
    runs.add_baseline(rebuild.seconds, rebuild.peak_kib);
  }
  bench::Figure figure{"qfix init", "qfix rebuild"};
  runs.into(figure);
  const double records = static_cast<double>(size.headers) + size.details;
  figure.extra = {{"init_records_per_second", records / figure.seconds},
                  {"rebuild_records_per_second", records / figure.baseline_seconds}};
  return figure;
}

}  // namespace

QFIX_BENCH_ROW("init", measure_init);
