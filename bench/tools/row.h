// One row of the tools benchmark: a job of the qfix program measured against its baseline (the
// engine's or the system's own way of doing the same work) on a generated host tree. Each row
// lives in its own file and registers itself with QFIX_BENCH_ROW.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace bench {

struct Size {
  std::string name;
  uint32_t headers;
  uint32_t details;
  uint32_t orphans;
};

struct Context {
  std::string qfix;            // the Linux qfix program
  std::string sqlite3;         // the stock SQLite shell ("" when there is none)
  std::filesystem::path work;  // scratch space for this row and size, emptied after
  std::filesystem::path tree;  // a pristine tree of `size`: copy it before changing it
  Size size;
  int repetitions = 3;
};

// What a row measured: the medians of the job and of its baseline, the peak memory of each
// (the largest over the repetitions) and anything else worth keeping in `extra`.
struct Figure {
  std::string job;
  std::string baseline;
  double seconds = 0;
  double baseline_seconds = 0;
  long peak_kib = 0;
  long baseline_peak_kib = 0;
  nlohmann::json extra = nlohmann::json::object();
};

// The runs of a row's job and of its baseline, taken in turn; `into` gives the figure their
// medians and the largest peak of each.
struct Runs {
  std::vector<double> job;
  std::vector<double> baseline;
  long job_peak_kib = 0;
  long baseline_peak_kib = 0;

  void add_job(double seconds, long peak_kib);
  void add_baseline(double seconds, long peak_kib);
  void into(Figure& figure) const;
};

using Measure = Figure (*)(const Context&);

// Adds a row under `name` (what --rows picks); rows run in the order of their names.
bool register_row(const char* name, Measure measure);

}  // namespace bench

#define QFIX_BENCH_ROW(name, measure) \
  [[maybe_unused]] static const bool qfix_bench_row_registered = bench::register_row(name, measure)
