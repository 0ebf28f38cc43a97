// The recover row: `qfix records recover` of the tree's QREP.DBF into a new file against the stock
// SQLite shell's `.dump` of it piped into a new database, SQLite's own way of copying every row
// into a new file. Both only read the tree's file, so they run on the pristine tree one after the
// other in turn, each once unmeasured first so that neither pays alone for reading the file into
// the system's cache; each run's new file is removed before the next.
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/support/measure.h"
#include "bench/tools/row.h"

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& word) {
  if (word.find('\'') != std::string::npos) {
    bench::fail("a path with a quote cannot be given to the shell: " + word);
  }
  return "'" + word + "'";
}

bench::Figure measure_recover(const bench::Context& context) {
  const std::string file = (context.tree / "DATA" / "QREP.DBF").string();
  const fs::path out = context.work / "QREP.NEW";
  const fs::path dumped = context.work / "dumped.db";
  const std::vector<std::string> job = {context.qfix, "records", "recover",
                                        file,         "--out",   out.string()};
  const std::vector<std::string> baseline = {"sh", "-c",
                                             quoted(context.sqlite3) + " " + quoted(file) +
                                                 " .dump | " + quoted(context.sqlite3) + " " +
                                                 quoted(dumped.string())};
  const bool with_baseline = !context.sqlite3.empty();

  // Every record of the sound file is recovered, and nothing is said lost.
  const nlohmann::json said = nlohmann::json::parse(
      bench::output_of(quoted(context.qfix) + " records recover " + quoted(file) + " --out " +
                       quoted(out.string()) + " --json"));
  const uint64_t expected = context.size.details;  // the orphans among them
  if (said.at("recovered").get<uint64_t>() != expected || said.at("lost").get<uint64_t>() != 0) {
    bench::fail("records recover of " + file + " said " + said.dump() + ", not " +
                std::to_string(expected) + " recovered");
  }
  fs::remove(out);
  if (with_baseline) {
    bench::run_program(baseline);
    fs::remove(dumped);
  }

  bench::Figure figure{"records recover", with_baseline ? "sqlite3 .dump piped into sqlite3 NEW"
                                                        : "(no sqlite3 shell)"};
  bench::Runs runs;
  for (int i = 0; i < context.repetitions; ++i) {
    const bench::Run ours = bench::run_program(job);
    fs::remove(out);
    runs.add_job(ours.seconds, ours.peak_kib);
    if (with_baseline) {
      const bench::Run theirs = bench::run_program(baseline);
      fs::remove(dumped);
      runs.add_baseline(theirs.seconds, theirs.peak_kib);
    }
  }
  runs.into(figure);
  if (!with_baseline) {
    figure.extra["note"] = "no stock sqlite3 shell: the baseline was not run (give --sqlite3)";
  }
  figure.extra["records"] = expected;
  return figure;
}

}  // namespace

QFIX_BENCH_ROW("recover", measure_recover);
