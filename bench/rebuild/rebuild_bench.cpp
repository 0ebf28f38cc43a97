// The rebuild benchmark: host trees made with `qfix init` at three sizes, a whole `qfix rebuild`
// of each beside the engine's limit for the same job (engine_limit) and, when the Win32 build is
// there, beside `qfix.exe rebuild` of the same tree under Wine (informative: Wine is not
// Windows), and on the middle size the rebuild run interactively in tmux on the terminal backend
// beside the headless run. Prints a table and writes the figures as JSON.
//
// Every request a Windows program makes of Wine's server is a round trip between two processes,
// and on some machines (virtual ones above all) waking a process on another CPU costs ten times
// what it does on the same one. So the benchmark measures that round trip both ways, and runs the
// Win32 rebuild a second time with Wine's server, its services and the program all on one CPU:
// the difference between the two Win32 figures is that machine's, not the program's. The Win32
// runs are Wine's own `wine` in a prefix whose server scripts/wine has started: the launcher's
// check for a running server (a mkdir, a flock and a `wineserver -p`) is no part of the program.
//
// Every run gets a fresh copy of the generated tree (copied and flushed before the clock
// starts); the rebuild and the engine limit take turns, and the median of the repetitions is
// the figure. Peak memory is the maximum resident set of the measured process (wait4).
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/measure.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Size {
  std::string name;
  uint32_t headers;
  uint32_t details;
  uint32_t orphans;
};

using bench::fail;
using bench::fixed;
using bench::fresh_copy;
using bench::median;
using bench::output_of;
using bench::Run;
using bench::run_program;

struct Programs {
  std::string qfix;
  std::string engine;
  std::string win32;  // qfix.exe, run under Wine; empty: none
  std::string wine;   // the Win32 build tree's own wine (its prefix, its server)
  std::string scripts_wine;
  // A prefix of the benchmark's own whose server runs on `one_cpu` alone; empty: no such runs.
  std::string one_cpu_prefix;
  int one_cpu = 0;
};

Run run_rebuild(const Programs& programs, const fs::path& tree) {
  return run_program({programs.qfix, "rebuild", tree.string()});
}

// The prefix of a Win32 build tree, beside its `wine` (cmake/win32.cmake).
std::string prefix_of(const std::string& wine) {
  return (fs::path(wine).parent_path() / "wineprefix").string();
}

// `qfix.exe rebuild TREE` run by Wine in `prefix`, whose server runs.
Run run_win32_in(const Programs& programs, const std::string& prefix, const fs::path& tree) {
  return run_program({"wine", programs.win32, "rebuild", tree.string()}, "/dev/null",
                     {"WINEPREFIX=" + prefix, "WINEDEBUG=-all"});
}

// The CPUs this process may run on, lowest first.
std::vector<int> own_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) {
        cpus.push_back(cpu);
      }
    }
  }
  return cpus;
}

bool set_cpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

void run_on(int cpu) {
  if (!set_cpu(cpu)) {
    fail("cannot run on CPU " + std::to_string(cpu));
  }
}

// What `run` gives, run with this process on `cpu` alone: so are the programs it starts.
template <class Job>
auto on_cpu(int cpu, Job run) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ::sched_getaffinity(0, sizeof before, &before);
  run_on(cpu);
  const auto result = run();
  ::sched_setaffinity(0, sizeof before, &before);
  return result;
}

// The Win32 rebuild with the program, and the server it talks to, on programs.one_cpu alone.
Run run_win32_one_cpu(const Programs& programs, const fs::path& tree) {
  return on_cpu(programs.one_cpu,
                [&] { return run_win32_in(programs, programs.one_cpu_prefix, tree); });
}

// The mean time, in microseconds, of a byte sent to a child process through one pipe and back
// through another, this process on `cpu` and the child on `child_cpu`: the least that a request
// to Wine's server costs, which is such a round trip.
double pipe_round_trip_us(int cpu, int child_cpu) {
  constexpr int kWarmUp = 200;
  constexpr int kTrips = 5000;
  int there[2];
  int back[2];
  if (::pipe(there) != 0 || ::pipe(back) != 0) {
    fail("cannot make pipes");
  }
  const pid_t child = ::fork();
  if (child < 0) {
    fail("cannot fork");
  }
  char byte = 0;
  if (child == 0) {
    // Nothing of the parent's (its buffered output, its exit handlers) is the child's to run.
    ::close(there[1]);
    ::close(back[0]);
    if (!set_cpu(child_cpu)) {
      ::_exit(2);
    }
    while (::read(there[0], &byte, 1) == 1 && ::write(back[1], &byte, 1) == 1) {
    }
    ::_exit(0);
  }
  ::close(there[0]);
  ::close(back[1]);
  const auto trip = [&] {
    if (::write(there[1], &byte, 1) != 1 || ::read(back[0], &byte, 1) != 1) {
      fail("pipe round trip failed");
    }
  };
  const double seconds = on_cpu(cpu, [&] {
    for (int i = 0; i < kWarmUp; ++i) {
      trip();
    }
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kTrips; ++i) {
      trip();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  });
  ::close(there[1]);
  ::close(back[0]);
  ::waitpid(child, nullptr, 0);
  return seconds / kTrips * 1e6;
}

// "6.0 us on one CPU, 60.0 us across two" (`across` 0: the benchmark has one CPU).
std::string round_trips_text(double one, double across) {
  return fixed(one, 1) + " us on one CPU, " +
         (across > 0 ? fixed(across, 1) + " us across two" : "one CPU only");
}

Run run_engine(const Programs& programs, const fs::path& tree) {
  const fs::path data = tree / "DATA";
  const fs::path empty = tree / "MODULES" / "QFIX" / "EMPTY";
  return run_program({programs.engine, (data / "QHEAD.DBF").string(), (data / "QREP.DBF").string(),
                      (empty / "QHEAD.DBF").string(), (empty / "QREP.DBF").string(),
                      (tree / "MODULES" / "QFIX" / "TEMP").string()});
}

// `qfix run` in a private tmux server: Enter once the form shows, then wait until the form is
// idle again with the final detail count, then Enter on the leave field. Gives the time from
// the start of the program to the idle form.
double run_in_tmux(const Programs& programs, const fs::path& tree, uint32_t details) {
  const std::string server = "qfix-bench-" + std::to_string(::getpid());
  const std::string tmux = "tmux -L " + server;
  const std::string capture = tmux + " capture-pane -p -t bench";
  const auto pane_has = [&](const std::string& a, const std::string& b) {
    const std::string pane = output_of(capture + " 2>/dev/null");
    return pane.find(a) != std::string::npos && pane.find(b) != std::string::npos;
  };
  const std::string count_line = "Detail records read:";
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%10u", details);
  const Clock::time_point start = Clock::now();
  if (std::system((tmux + " new-session -d -s bench -x 80 -y 25 '" + programs.qfix + " run " +
                   tree.string() + "'")
                      .c_str()) != 0) {
    fail("cannot start tmux");
  }
  const auto wait_for = [&](auto done, const char* what) {
    const Clock::time_point limit = Clock::now() + std::chrono::minutes(5);
    while (!done()) {
      if (Clock::now() > limit) {
        std::system((tmux + " kill-server").c_str());
        fail(std::string("tmux: no ") + what);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  wait_for([&] { return pane_has("Rebuild files", count_line); }, "form");
  std::system((tmux + " send-keys -t bench Enter").c_str());
  wait_for([&] { return pane_has("Rebuild files", count_line + std::string(wanted)); },
           "idle form after the rebuild");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::system((tmux + " send-keys -t bench Enter").c_str());
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
  while (std::system((tmux + " has-session -t bench 2>/dev/null").c_str()) == 0 &&
         Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::system((tmux + " kill-server 2>/dev/null").c_str());
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  bench::set_program_name("rebuild_bench");
  CLI::App app("The rebuild benchmark: qfix rebuild against the engine's limit");
  std::string work;
  std::string json_path = DEFAULT_JSON;
  int repetitions = 3;
  bool keep = false;
  bool no_terminal = false;
  bool no_win32 = false;
  bool no_one_cpu = false;
  Programs programs{
      QFIX_PROGRAM, ENGINE_LIMIT_PROGRAM, DEFAULT_WIN32_QFIX, DEFAULT_WINE, SCRIPTS_WINE, "", 0};
  app.add_option("--work", work, "Directory for the trees (default: a new one under TMPDIR)");
  app.add_option("--json", json_path, "Where the figures go as JSON")->capture_default_str();
  app.add_option("--repetitions", repetitions, "Runs of each measurement; the median counts")
      ->check(CLI::Range(1, 15))
      ->capture_default_str();
  app.add_flag("--keep", keep, "Keep the work directory");
  app.add_flag("--no-terminal", no_terminal, "Leave out the run in tmux");
  app.add_option("--win32", programs.win32, "The Win32 qfix.exe to run under Wine beside")
      ->capture_default_str();
  app.add_option("--wine", programs.wine,
                 "The wine of the Win32 build tree that made qfix.exe (its prefix beside it)")
      ->capture_default_str();
  app.add_flag("--no-win32", no_win32, "Leave out the Win32 rebuild under Wine");
  app.add_flag("--no-one-cpu", no_one_cpu,
               "Leave out the second Win32 rebuild, with Wine's server on the program's CPU");
  CLI11_PARSE(app, argc, argv);
  if (no_win32 || !fs::exists(programs.win32) || !fs::exists(programs.wine)) {
    if (!no_win32) {
      std::cerr << "rebuild_bench: no "
                << (fs::exists(programs.win32) ? programs.wine : programs.win32)
                << ": the Win32 rebuild is left out (build it into build-win32)\n";
    }
    programs.win32.clear();
  } else {
    // Started before the first measurement, so that none of them counts the server's start.
    run_program({programs.wine, "--start"});
  }

  const fs::path root = bench::work_directory(work, "qfix-rebuild");

  const std::vector<int> cpus = own_cpus();
  if (cpus.empty()) {
    fail("cannot tell which CPUs this process may run on");
  }
  nlohmann::json report;
  const double one_cpu_trip = pipe_round_trip_us(cpus.front(), cpus.front());
  const double two_cpu_trip = cpus.size() > 1 ? pipe_round_trip_us(cpus[0], cpus[1]) : 0;
  report["pipe_round_trip_us"] = {{"one_cpu", one_cpu_trip}, {"two_cpus", two_cpu_trip}};
  std::cerr << "rebuild_bench: pipe round trip " << round_trips_text(one_cpu_trip, two_cpu_trip)
            << "\n";
  if (!programs.win32.empty() && !no_one_cpu) {
    // A prefix of its own: its server is started here, on that CPU, and so are the services it
    // starts; the build tree's server stays where it is.
    programs.one_cpu = cpus.front();
    programs.one_cpu_prefix = (root / "wine-one-cpu").string();
    on_cpu(programs.one_cpu, [&] {
      return run_program({programs.scripts_wine, "--start"}, "/dev/null",
                         {"WINEPREFIX=" + programs.one_cpu_prefix});
    });
  }

  const std::vector<Size> sizes = {
      {"small", 1000, 10000, 50}, {"middle", 10000, 100000, 500}, {"large", 100000, 1000000, 5000}};
  report["repetitions"] = repetitions;
  report["sizes"] = nlohmann::json::array();
  const fs::path run_tree = root / "run";

  struct Row {
    Size size;
    double records;
    double rebuild;
    double engine;
    long rebuild_kib;
    long engine_kib;
    double win32;          // 0 without the Win32 build
    double win32_one_cpu;  // 0 without the runs on one CPU
  };
  std::vector<Row> rows;
  double middle_headless = 0;
  for (const Size& size : sizes) {
    const fs::path tree = root / size.name;
    std::cerr << "rebuild_bench: " << size.name << ": qfix init (" << size.headers << " headers, "
              << size.details << " details, " << size.orphans << " orphans)\n";
    bench::make_tree(programs.qfix, tree, size.headers, size.details, size.orphans);
    std::vector<double> rebuilds, engines, win32s, one_cpu_win32s;
    long rebuild_kib = 0, engine_kib = 0;
    for (int i = 0; i < repetitions; ++i) {
      if (!programs.win32.empty()) {
        fresh_copy(tree, run_tree);
        win32s.push_back(run_win32_in(programs, prefix_of(programs.wine), run_tree).seconds);
        std::cerr << "  win32   " << fixed(win32s.back(), 3) << " s (Wine)\n";
      }
      if (!programs.one_cpu_prefix.empty()) {
        fresh_copy(tree, run_tree);
        one_cpu_win32s.push_back(run_win32_one_cpu(programs, run_tree).seconds);
        std::cerr << "  win32   " << fixed(one_cpu_win32s.back(), 3) << " s (Wine on CPU "
                  << programs.one_cpu << ")\n";
      }
      // Turns: the rebuild first in odd repetitions, the engine limit first in even ones.
      for (int turn = 0; turn < 2; ++turn) {
        const bool rebuild = (turn == 0) == (i % 2 == 0);
        fresh_copy(tree, run_tree);
        const Run run = rebuild ? run_rebuild(programs, run_tree) : run_engine(programs, run_tree);
        (rebuild ? rebuilds : engines).push_back(run.seconds);
        long& peak = rebuild ? rebuild_kib : engine_kib;
        peak = std::max(peak, run.peak_kib);
        std::cerr << "  " << (rebuild ? "rebuild " : "engine  ") << fixed(run.seconds, 3) << " s, "
                  << run.peak_kib << " KiB\n";
      }
    }
    const double records = static_cast<double>(size.headers) + size.details;
    const Row row{size,
                  records,
                  median(rebuilds),
                  median(engines),
                  rebuild_kib,
                  engine_kib,
                  win32s.empty() ? 0.0 : median(win32s),
                  one_cpu_win32s.empty() ? 0.0 : median(one_cpu_win32s)};
    rows.push_back(row);
    if (size.name == "middle") {
      middle_headless = row.rebuild;
    }
    report["sizes"].push_back({{"name", size.name},
                               {"headers", size.headers},
                               {"details", size.details},
                               {"orphans", size.orphans},
                               {"records_written", records},
                               {"rebuild_seconds", rebuilds},
                               {"engine_seconds", engines},
                               {"rebuild_median_seconds", row.rebuild},
                               {"engine_median_seconds", row.engine},
                               {"rebuild_records_per_second", records / row.rebuild},
                               {"engine_records_per_second", records / row.engine},
                               {"ratio", row.rebuild / row.engine},
                               {"rebuild_peak_kib", rebuild_kib},
                               {"engine_peak_kib", engine_kib}});
    if (!win32s.empty()) {
      report["sizes"].back()["win32_wine_seconds"] = win32s;
      report["sizes"].back()["win32_wine_median_seconds"] = row.win32;
      report["sizes"].back()["win32_wine_over_linux"] = row.win32 / row.rebuild;
    }
    if (!one_cpu_win32s.empty()) {
      report["sizes"].back()["win32_wine_one_cpu_seconds"] = one_cpu_win32s;
      report["sizes"].back()["win32_wine_one_cpu_median_seconds"] = row.win32_one_cpu;
      report["sizes"].back()["win32_wine_one_cpu_over_linux"] = row.win32_one_cpu / row.rebuild;
    }
    if (size.name != "middle" || no_terminal) {
      fs::remove_all(tree);
    }
  }

  double terminal = 0;
  if (!no_terminal) {
    // Headless and terminal runs take turns here too, so that both meet the same machine.
    const Size& middle = sizes[1];
    std::vector<double> runs, headless;
    for (int i = 0; i < repetitions; ++i) {
      fresh_copy(root / middle.name, run_tree);
      headless.push_back(run_rebuild(programs, run_tree).seconds);
      fresh_copy(root / middle.name, run_tree);
      runs.push_back(run_in_tmux(programs, run_tree, middle.details));
      std::cerr << "  headless " << fixed(headless.back(), 3) << " s, terminal "
                << fixed(runs.back(), 3) << " s\n";
    }
    terminal = median(runs);
    middle_headless = median(headless);
    report["terminal"] = {{"size", middle.name},
                          {"terminal_seconds", runs},
                          {"headless_seconds", headless},
                          {"terminal_median_seconds", terminal},
                          {"headless_median_seconds", middle_headless},
                          {"ratio", terminal / middle_headless}};
  }
  fs::remove_all(run_tree);

  // The table.
  std::cout << "| size | records | rebuild s | rebuild rec/s | engine s | engine rec/s | "
               "rebuild / engine | rebuild peak MiB | engine peak MiB |\n"
               "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const Row& row : rows) {
    std::cout << "| " << row.size.name << " (" << row.size.headers << " + " << row.size.details
              << ", " << row.size.orphans << " orphans) | " << fixed(row.records, 0) << " | "
              << fixed(row.rebuild, 3) << " | " << fixed(row.records / row.rebuild, 0) << " | "
              << fixed(row.engine, 3) << " | " << fixed(row.records / row.engine, 0) << " | "
              << fixed(row.rebuild / row.engine, 2) << " | " << fixed(row.rebuild_kib / 1024.0, 1)
              << " | " << fixed(row.engine_kib / 1024.0, 1) << " |\n";
  }
  if (!programs.win32.empty()) {
    const bool one_cpu = !programs.one_cpu_prefix.empty();
    std::cout << "\n| size | Linux rebuild s | Win32 rebuild under Wine s | Win32 rec/s | "
                 "Win32 / Linux |"
              << (one_cpu ? " Win32, Wine on one CPU s | that / Linux |\n" : "\n")
              << "|---|---:|---:|---:|---:|" << (one_cpu ? "---:|---:|\n" : "\n");
    for (const Row& row : rows) {
      std::cout << "| " << row.size.name << " | " << fixed(row.rebuild, 3) << " | "
                << fixed(row.win32, 3) << " | " << fixed(row.records / row.win32, 0) << " | "
                << fixed(row.win32 / row.rebuild, 2) << " |";
      if (one_cpu) {
        std::cout << " " << fixed(row.win32_one_cpu, 3) << " | "
                  << fixed(row.win32_one_cpu / row.rebuild, 2) << " |";
      }
      std::cout << "\n";
    }
    std::cout << "(informative: Wine is not Windows)\n";
  }
  const double flat =
      static_cast<double>(rows.back().rebuild_kib) / static_cast<double>(rows.front().rebuild_kib);
  report["peak_memory_large_over_small"] = flat;
  std::cout << "\npipe round trip between two processes: "
            << round_trips_text(one_cpu_trip, two_cpu_trip) << "\n";
  std::cout << "rebuild peak memory, large / small: " << fixed(flat, 3) << "\n";
  if (!no_terminal) {
    std::cout << "terminal (tmux) / headless, middle size: " << fixed(terminal, 3) << " s / "
              << fixed(middle_headless, 3) << " s = " << fixed(terminal / middle_headless, 2)
              << "\n";
  }
  std::ofstream(json_path) << report.dump(2) << "\n";
  std::cout << "figures written to " << json_path << "\n";
  if (!programs.win32.empty()) {
    run_program({programs.wine, "--stop"});
  }
  if (!programs.one_cpu_prefix.empty()) {
    run_program({programs.scripts_wine, "--stop"}, "/dev/null",
                {"WINEPREFIX=" + programs.one_cpu_prefix});
  }
  if (!keep) {
    fs::remove_all(root);
  }
  return 0;
}
