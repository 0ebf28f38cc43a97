// Row `preview`: `qfix rebuild --dry-run` against the `qfix rebuild` of the same tree, each on a
// fresh copy, alternating, so that both see the same machine and neither finds the other's
// pages in the cache. The dry run's counts are kept beside the figures.
#include <fstream>
#include <vector>

#include "bench/support/measure.h"
#include "bench/tools/row.h"

namespace bench {
namespace {

Figure measure_preview(const Context& context) {
  const std::filesystem::path copy = context.work / "tree";
  const std::string counts = (context.work / "dry-run.json").string();
  Runs runs;
  for (int i = 0; i < context.repetitions; ++i) {
    fresh_copy(context.tree, copy);
    const Run dry =
        run_program({context.qfix, "rebuild", "--dry-run", copy.string(), "--json"}, counts);
    runs.add_job(dry.seconds, dry.peak_kib);
    fresh_copy(context.tree, copy);
    const Run rebuild = run_program({context.qfix, "rebuild", copy.string()});
    runs.add_baseline(rebuild.seconds, rebuild.peak_kib);
  }
  Figure figure{"rebuild --dry-run", "qfix rebuild"};
  runs.into(figure);
  const nlohmann::json said = nlohmann::json::parse(std::ifstream(counts), nullptr, false);
  if (said.is_discarded() || !said.contains("orphans")) {
    fail("the dry run wrote no counts to " + counts);
  }
  figure.extra = {
      {"headers", said["headers"]}, {"details", said["details"]}, {"orphans", said["orphans"]}};
  return figure;
}

}  // namespace
}  // namespace bench

QFIX_BENCH_ROW("preview", bench::measure_preview);
