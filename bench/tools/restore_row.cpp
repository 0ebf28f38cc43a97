// The restore row: `qfix restore` of the session a rebuild kept, against `cp` of the kept files
// over the live ones and `sync`, which is the least a restore must do (its copies are flushed
// before they replace the live files). Each repetition starts from a fresh copy of the tree that
// `qfix rebuild` (not timed) gave a session; job and baseline alternate, so that both meet the
// same state of the machine.
#include <algorithm>
#include <vector>

#include "bench/support/measure.h"
#include "bench/tools/row.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// The one session folder in the backup folder of `tree`.
fs::path only_session(const fs::path& tree) {
  std::vector<fs::path> sessions;
  for (const fs::directory_entry& entry : fs::directory_iterator(tree / "BACKUP")) {
    if (entry.is_directory()) {
      sessions.push_back(entry.path());
    }
  }
  if (sessions.size() != 1) {
    fail("expected one session in " + (tree / "BACKUP").string() + ", found " +
         std::to_string(sessions.size()));
  }
  return sessions.front();
}

Figure measure_restore(const Context& context) {
  const fs::path rebuilt = context.work / "rebuilt";
  fresh_copy(context.tree, rebuilt);
  run_program({context.qfix, "rebuild", rebuilt.string()});
  const std::string session = only_session(rebuilt).filename().string();
  const fs::path tree = context.work / "tree";
  std::vector<double> job;
  std::vector<double> baseline;
  Figure figure{"qfix restore", "cp + sync"};
  for (int i = 0; i < context.repetitions; ++i) {
    fresh_copy(rebuilt, tree);
    const Run restored = run_program({context.qfix, "restore", tree.string(), session});
    job.push_back(restored.seconds);
    figure.peak_kib = std::max(figure.peak_kib, restored.peak_kib);

    fresh_copy(rebuilt, tree);
    const fs::path kept = tree / "BACKUP" / session;
    const fs::path data = tree / "DATA";
    const Run copied =
        run_program({"sh", "-c", "cp \"$1/QHEAD.DBF\" \"$1/QREP.DBF\" \"$2/\" && sync", "sh",
                     kept.string(), data.string()});
    baseline.push_back(copied.seconds);
    figure.baseline_peak_kib = std::max(figure.baseline_peak_kib, copied.peak_kib);
  }
  fs::remove_all(tree);
  fs::remove_all(rebuilt);
  figure.seconds = median(job);
  figure.baseline_seconds = median(baseline);
  figure.extra = {{"session", session}};
  return figure;
}

}  // namespace
}  // namespace bench

QFIX_BENCH_ROW("restore", bench::measure_restore);
