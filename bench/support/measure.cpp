/*
 * Runs child processes against a steady clock and prepares the trees they work on. run_program
 * spawns a child, waits for it and reads its peak memory from the kernel's accounting; fresh_copy
 * and make_tree go through it too and drop the figures. A child that cannot start or does not exit
 * 0 ends in fail, whose message starts with the name held by program_name, so set_program_name has
 * to run before that.
 */
#include "bench/support/measure.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string_view>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

namespace {

std::string& program_name() {
  static std::string name = "bench";
  return name;
}

}  // namespace

void fail(const std::string& what) {
  std::cerr << program_name() << ": " << what << "\n";
  std::exit(2);
}

void set_program_name(std::string name) {
  program_name() = std::move(name);
}

Run run_program(const std::vector<std::string>& words, const std::string& out,
                const std::vector<std::string>& settings) {
  // posix_spawnp wants writable char pointers, so argv points into this copy, which has to stay
  // unchanged until the spawn.
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& word : copy) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> environment = settings;
  // The compared prefix takes in the '=', so a setting "PATH=/x" replaces an inherited "PATH=..."
  // but leaves "PATHS=..." alone. Each setting must contain a '='.
  const auto set_here = [&settings](std::string_view entry) {
    return std::any_of(settings.begin(), settings.end(), [entry](const std::string& setting) {
      const std::size_t name = setting.find('=') + 1;
      return entry.substr(0, name) == std::string_view(setting).substr(0, name);
    });
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!set_here(*entry)) {
      environment.emplace_back(*entry);
    }
  }
  // Pointers are taken only once environment is complete, since a growing vector moves its
  // strings.
  std::vector<char*> envp;
  for (std::string& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  // The result is an error number, 0 on success; errno is not the place to look.
  if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    fail("cannot start " + words[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child, where getrusage would give the largest peak among the
  // children waited for so far.
  if (wait4(child, &status, 0, &usage) != child) {
    fail("lost " + words[0]);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child killed by a signal has no exit status, so WIFEXITED is asked first and such a run
  // counts as failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& word : words) {
      line += word + " ";
    }
    fail("failed: " + line);
  }
  return {seconds, usage.ru_maxrss};
}

std::string output_of(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    fail("cannot run " + command);
  }
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    text.append(buffer, got);
  }
  ::pclose(pipe);
  return text;
}

void fresh_copy(const fs::path& tree, const fs::path& copy) {
  // With `copy` still there, cp would put the tree inside it instead of making it.
  fs::remove_all(copy);
  run_program({"cp", "-a", tree.string(), copy.string()});
  run_program({"sync"});
}

fs::path work_directory(const std::string& work, const std::string& stem) {
  if (!work.empty()) {
    fs::create_directories(work);
    return work;
  }
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + stem + "-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` then holds the new directory's name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("cannot make a work directory");
  }
  return pattern;
}

void make_tree(const std::string& qfix, const fs::path& tree, uint32_t headers, uint32_t details,
               uint32_t orphans) {
  fs::remove_all(tree);
  run_program({qfix, "init", tree.string(), "--headers", std::to_string(headers), "--details",
               std::to_string(details), "--orphans", std::to_string(orphans), "--seed", "7"});
}

// Sorts its own copy: {3, 1, 2} gives 2, {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5, and no values give
// 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) {
    return 0;
  }
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string fixed(double value, int decimals) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(decimals);
  out << value;
  return out.str();
}

}  // namespace bench
