// The tools benchmark: each job of the qfix program beside the engine's or the system's own way
// of doing the same work, on host trees made with `qfix init` (100,000 headers with 1,000,000
// details by default, with one orphan in 200 details). Prints one table of ratios and peak memory
// and writes the figures as JSON. Each row is a file of this folder (see row.h).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>

#include "bench/support/measure.h"
#include "bench/tools/row.h"

namespace bench {

namespace {

// Rows register from static initialisers in other source files, whose order is not fixed, so the
// table is built on first call rather than as a global that might not exist yet.
std::map<std::string, Measure>& rows() {
  static std::map<std::string, Measure> table;
  return table;
}

}  // namespace

void Runs::add_job(double seconds, long peak_kib) {
  job.push_back(seconds);
  job_peak_kib = std::max(job_peak_kib, peak_kib);
}

void Runs::add_baseline(double seconds, long peak_kib) {
  baseline.push_back(seconds);
  baseline_peak_kib = std::max(baseline_peak_kib, peak_kib);
}

// A row that added no baseline runs gets 0 for the baseline's median and peak, which main turns
// into a ratio of 0.
void Runs::into(Figure& figure) const {
  figure.seconds = median(job);
  figure.baseline_seconds = median(baseline);
  figure.peak_kib = job_peak_kib;
  figure.baseline_peak_kib = baseline_peak_kib;
}

// emplace keeps the first row under a name and ignores a later one. The result is there so that
// QFIX_BENCH_ROW can make the call by initialising a static bool.
bool register_row(const char* name, Measure measure) {
  rows().emplace(name, measure);
  return true;
}

}  // namespace bench

// Parses the options, then for each size makes one tree, runs the picked rows on it and removes
// it. The table and the JSON are gathered in memory and written only after the last size, so a row
// that ends in fail leaves neither.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  bench::set_program_name("tools_bench");
  CLI::App app("The tools benchmark: each qfix job against its baseline");
  std::string work;
  std::string json_path = DEFAULT_JSON;
  std::vector<std::string> picked;
  std::vector<std::string> size_names{"middle", "large"};
  int repetitions = 3;
  bool keep = false;
  bench::Context base{QFIX_PROGRAM, "", {}, {}, {}, 3};
  std::string names;
  // Registration is over before main starts, so this list is complete for both the help text and
  // the error about an unknown row.
  for (const auto& [name, measure] : bench::rows()) {
    names += (names.empty() ? "" : ", ") + name;
  }
  app.add_option("--rows", picked, "Rows to run (of: " + names + "; default: all)");
  app.add_option("--sizes", size_names,
                 "Sizes: small (1k/10k), middle (10k/100k), large "
                 "(100k/1M), huge (500k/5M)")
      ->check(CLI::IsMember({"small", "middle", "large", "huge"}))
      ->capture_default_str();
  app.add_option("--repetitions", repetitions, "Runs of each measurement; the median counts")
      ->check(CLI::Range(1, 15))
      ->capture_default_str();
  app.add_option("--work", work, "Directory for the trees (default: a new one under TMPDIR)");
  app.add_option("--json", json_path, "Where the figures go as JSON")->capture_default_str();
  app.add_option("--sqlite3", base.sqlite3, "The stock SQLite shell (default: sqlite3 on PATH)");
  app.add_flag("--keep", keep, "Keep the work directory");
  // Returns from main on --help or a bad option, before any directory is made.
  CLI11_PARSE(app, argc, argv);
  // If no shell is found either, the path stays empty and each row decides: check fails, while
  // recover runs without its baseline.
  if (base.sqlite3.empty() && std::system("command -v sqlite3 >/dev/null 2>&1") == 0) {
    base.sqlite3 = "sqlite3";
  }
  base.repetitions = repetitions;
  // The map gives the names sorted; names given with --rows run in the order given instead.
  if (picked.empty()) {
    for (const auto& [name, measure] : bench::rows()) {
      picked.push_back(name);
    }
  }
  // Checked before the first tree is made, so a mistyped name does not cost a long qfix init, and
  // the later rows().at(name) finds its entry.
  for (const std::string& name : picked) {
    if (bench::rows().count(name) == 0) {
      bench::fail("no row " + name + " (rows: " + names + ")");
    }
  }

  // The keys must match the names --sizes accepts, or sizes.at would throw. Orphans are one in 200
  // details: 10,000 / 200 = 50 for small.
  const std::map<std::string, bench::Size> sizes = {{"small", {"small", 1000, 10000, 50}},
                                                    {"middle", {"middle", 10000, 100000, 500}},
                                                    {"large", {"large", 100000, 1000000, 5000}},
                                                    {"huge", {"huge", 500000, 5000000, 25000}}};
  const fs::path root = bench::work_directory(work, "qfix-tools");
  nlohmann::json report = nlohmann::json::array();
  std::ostringstream table;
  table << "| job | against | size | job s | baseline s | ratio | job peak MiB | baseline peak "
           "MiB |\n|---|---|---|---:|---:|---:|---:|---:|\n";
  for (const std::string& size_name : size_names) {
    const bench::Size& size = sizes.at(size_name);
    bench::Context context = base;
    context.size = size;
    // The picked rows of a size share this tree, so a row that changes files has to work on a
    // copy, or the rows after it measure something else.
    context.tree = root / ("tree-" + size.name);
    std::cerr << "tools_bench: " << size.name << ": qfix init (" << size.headers << " headers, "
              << size.details << " details, " << size.orphans << " orphans)\n";
    bench::make_tree(base.qfix, context.tree, size.headers, size.details, size.orphans);
    for (const std::string& name : picked) {
      context.work = root / ("work-" + name);
      // Clears what a stopped run may have left in a directory given with --work.
      fs::remove_all(context.work);
      fs::create_directories(context.work);
      std::cerr << "tools_bench: " << name << " at " << size.name << "\n";
      const bench::Figure figure = bench::rows().at(name)(context);
      fs::remove_all(context.work);
      // Below 1 the job was faster than its baseline: 3 s against 2 s gives 1.50. A baseline of 0
      // s gives 0 rather than a division by zero.
      const double ratio =
          figure.baseline_seconds > 0 ? figure.seconds / figure.baseline_seconds : 0;
      table << "| " << figure.job << " | " << figure.baseline << " | " << size.name << " ("
            << size.headers << " + " << size.details << ") | " << bench::fixed(figure.seconds, 3)
            << " | " << bench::fixed(figure.baseline_seconds, 3) << " | " << bench::fixed(ratio, 2)
            << " | " << bench::fixed(figure.peak_kib / 1024.0, 1) << " | "
            << bench::fixed(figure.baseline_peak_kib / 1024.0, 1) << " |\n";
      // The JSON keeps unrounded seconds and peaks in KiB, while the table rounds and shows MiB
      // (5120 KiB as 5.0).
      report.push_back({{"row", name},
                        {"job", figure.job},
                        {"baseline", figure.baseline},
                        {"size", size.name},
                        {"headers", size.headers},
                        {"details", size.details},
                        {"orphans", size.orphans},
                        {"seconds", figure.seconds},
                        {"baseline_seconds", figure.baseline_seconds},
                        {"ratio", ratio},
                        {"peak_kib", figure.peak_kib},
                        {"baseline_peak_kib", figure.baseline_peak_kib},
                        {"extra", figure.extra}});
    }
    // Removed before the next size is made, so the disk holds one generated tree at a time,
    // besides the rows' copies.
    fs::remove_all(context.tree);
  }
  std::cout << table.str();
  std::ofstream(json_path) << report.dump(2) << "\n";
  std::cout << "figures written to " << json_path << "\n";
  if (!keep) {
    fs::remove_all(root);
  }
  return 0;
}
