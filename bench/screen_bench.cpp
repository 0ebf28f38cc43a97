// What showing a count costs: scr_set_field_text and scr_draw_field of a counter field, as the
// rebuild does for every record, on the headless and on the terminal backend (ncurses writing
// to /dev/null, as TERM describes it). Results go to standard error, so that standard output
// is the terminal backend's alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "host/cscape.h"
#include "platform/screen/cscape_api.h"

namespace {

constexpr FieldFuncs kFuncs = {{scr_menu_fn1, nullptr, scr_menu_fn3}};
const BindingEntry kBindings[] = {
    {"sedwin_Class", {.object = sedwin_Class}, nullptr},
    {"bd_prompt", {.object = bd_prompt}, nullptr},
    {"funcs", {}, &kFuncs},
    {nullptr, {}, nullptr},
};

constexpr const char* kSet = R"([screen]
window = "sedwin_Class"
border = "bd_prompt"
title = "Bench"
row = 2
column = 10
height = 10
width = 40

[[screen.field]]
number = 0
row = 2
column = 4
width = 8
funcs = "funcs"

[[screen.field]]
number = 1
row = 3
column = 4
width = 8
funcs = "funcs"
)";

std::string write_set() {
  const std::string path = "/tmp/qfix-screen-bench-" + std::to_string(getpid()) + ".L03";
  FILE* file = std::fopen(path.c_str(), "w");
  std::fputs(kSet, file);
  std::fclose(file);
  return path;
}

void count_records(benchmark::State& state, bool terminal) {
  if (terminal) {
    cscape::use_terminal();
  } else {
    cscape::use_headless("");
  }
  const std::string path = write_set();
  ScrSet* set = scr_open_set(path.c_str(), kBindings);
  std::remove(path.c_str());
  ScrScreen* screen = scr_load(set, "screen", 0);
  scr_show(screen);
  int32_t record = 0;
  char text[20];
  for (auto _ : state) {
    ++record;
    std::snprintf(text, sizeof text, "%8ld", static_cast<long>(record));
    scr_set_field_text(screen, text, 0);
    scr_draw_field(screen, 0);
    scr_set_field_text(screen, text, 1);
    scr_draw_field(screen, 1);
  }
  state.SetItemsProcessed(state.iterations());
  scr_close(screen);
  scr_close_set(set);
  cscape::shutdown();
}

void BM_CountHeadless(benchmark::State& state) {
  count_records(state, false);
}
void BM_CountTerminal(benchmark::State& state) {
  count_records(state, true);
}

BENCHMARK(BM_CountHeadless);
BENCHMARK(BM_CountTerminal);

}  // namespace

int main(int argc, char** argv) {
  setenv("TERM", "xterm-256color", 0);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
