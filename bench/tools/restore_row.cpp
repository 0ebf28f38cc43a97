// The restore row: `qfix restore` of the session a rebuild kept, against `cp` of the kept files
// over the live ones and `sync` of those two, which is the least a restore must do (its copies
// are flushed before they replace the live files; a plain `sync` would also wait for whatever
// else the shared machine has written). Each repetition takes a fresh copy of the tree and
// rebuilds it (not timed): a session is of its tree's folder and its files as they were kept,
// which no copy is. The baseline then copies the same kept files over the restored ones.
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
  const fs::path tree = context.work / "tree";
  Runs runs;
  std::string session;
  for (int i = 0; i < context.repetitions; ++i) {
    fresh_copy(context.tree, tree);
    run_program({context.qfix, "rebuild", tree.string()});
    run_program({"sync"});
    session = only_session(tree).filename().string();
    const Run restored = run_program({context.qfix, "restore", tree.string(), session});
    runs.add_job(restored.seconds, restored.peak_kib);

    const fs::path kept = tree / "BACKUP" / session;
    const fs::path data = tree / "DATA";
    const Run copied = run_program({"sh", "-c",
                                    "cp \"$1/QHEAD.DBF\" \"$1/QREP.DBF\" \"$2/\" && "
                                    "sync \"$2/QHEAD.DBF\" \"$2/QREP.DBF\"",
                                    "sh", kept.string(), data.string()});
    runs.add_baseline(copied.seconds, copied.peak_kib);
  }
  fs::remove_all(tree);
  Figure figure{"qfix restore", "cp + sync"};
  runs.into(figure);
  figure.extra = {{"session", session}};
  return figure;
}

}  // namespace
}  // namespace bench

QFIX_BENCH_ROW("restore", bench::measure_restore);
