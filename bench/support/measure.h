// What the benchmark programs share: running a program with its time and peak memory, fresh
// copies of a tree, medians and fixed-point figures. Programs that fail end the benchmark
// (exit 2), since a figure measured on a failed run means nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct Run {
  double seconds = 0;
  long peak_kib = 0;  // maximum resident set of the measured process
};

// Prints "PROGRAM: what" on standard error and exits 2.
[[noreturn]] void fail(const std::string& what);

// The name benchmark messages start with (default "bench").
void set_program_name(std::string name);

// Runs `words` (the first found on PATH) with standard input from /dev/null and standard output
// to `out` ("" keeps it), in this process's environment with `settings` ("NAME=VALUE") put in;
// gives its wall time and peak memory. Fails unless it exits 0.
Run run_program(const std::vector<std::string>& words, const std::string& out = "/dev/null",
                const std::vector<std::string>& settings = {});

// The standard output of `command` run by the shell.
std::string output_of(const std::string& command);

// A fresh copy of `tree` at `copy` (cp -a), flushed by sync, so that the run after it pays
// neither for the copy nor for writing it back.
void fresh_copy(const std::filesystem::path& tree, const std::filesystem::path& copy);

// `work` if given, else a new directory under TMPDIR named after `stem`.
std::filesystem::path work_directory(const std::string& work, const std::string& stem);

// Makes the host tree `tree` with `qfix init` (seed 7), replacing what is there.
void make_tree(const std::string& qfix, const std::filesystem::path& tree, uint32_t headers,
               uint32_t details, uint32_t orphans);

double median(std::vector<double> values);

// `value` with `decimals` digits after the point.
std::string fixed(double value, int decimals);

}  // namespace bench
