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
  std::vector<double> dry_runs;
  std::vector<double> rebuilds;
  Figure figure{"rebuild --dry-run", "qfix rebuild", 0, 0, 0, 0, nlohmann::json::object()};
  for (int i = 0; i < context.repetitions; ++i) {
    fresh_copy(context.tree, copy);
    const Run dry =
        run_program({context.qfix, "rebuild", "--dry-run", copy.string(), "--json"}, counts);
    dry_runs.push_back(dry.seconds);
    figure.peak_kib = std::max(figure.peak_kib, dry.peak_kib);
    fresh_copy(context.tree, copy);
    const Run rebuild = run_program({context.qfix, "rebuild", copy.string()});
    rebuilds.push_back(rebuild.seconds);
    figure.baseline_peak_kib = std::max(figure.baseline_peak_kib, rebuild.peak_kib);
  }
  figure.seconds = median(dry_runs);
  figure.baseline_seconds = median(rebuilds);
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
