// `qfix init DIR`: a host tree to run the module in.
#include "qfix/commands/init_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>

#include "platform/regular_file.h"
#include "qfix/commands/command.h"
#include "qfix/system/system.h"
#include "qfix/tree/host_config.h"
#include "qfix/tree/shipped_files.h"
#include "qfix/tree/tree_guard.h"

namespace qfix_tool {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  // Never through a link, and no wait on a FIFO in its place (with --force, the folder may hold
  // anything).
  const platform::RegularFile out =
      platform::RegularFile::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (!out.ok()) {
    fail(path.string(), "cannot write it: " + out.error());
  }
  if (!out.write(bytes)) {
    fail(path.string(), std::string("cannot write it: ") + std::strerror(errno));
  }
}

// The record files init makes are made anew: an old one is removed first.
void remove_old(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error) {
    fail(path.string(), "cannot remove the old file: " + error.message());
  }
}

// Makes the directories and files of a host tree in `tree`; throws CommandError naming the file
// that could not be made and why.
void make_tree_files(const fs::path& tree, const SampleCounts& counts, uint32_t seed);

// Records written so far, on one line of the terminal; nothing when standard error is not one.
std::function<void(const char*, uint64_t)> progress_line() {
  if (!system::is_terminal(2)) {
    return {};
  }
  return [](const char* file, uint64_t records) {
    // The line is cleared to its end: the file written after may take fewer characters.
    show_progress("\r  " + std::string(file) + ": " + std::to_string(records) +
                  " records written\033[K");
  };
}

}  // namespace

void make_host_tree(const fs::path& tree, const SampleCounts& counts, uint32_t seed, bool force) {
  std::error_code error;
  if (fs::exists(tree, error) && !fs::is_directory(tree, error)) {
    fail(tree.string(), "is a file, not a directory");
  }
  if (fs::exists(tree, error) && !fs::is_empty(tree, error) && !force) {
    fail(tree.string(),
         "is not empty; give --force to make the host tree in it anyway (its qfix files are "
         "made anew)");
  }
  // The module would cut no path short: it would fail to open the files of such a tree.
  const std::size_t longest = longest_module_path(default_host_config(tree));
  if (longest > kModulePathLimit) {
    fail(tree.string(), "is too deep for the module: its paths would be up to " +
                            std::to_string(longest) + " characters long, and they may have " +
                            std::to_string(kModulePathLimit) +
                            " at most; choose a shorter directory");
  }
  // A tree made into nothing (or an empty directory) is removed again when it cannot be made
  // whole, so that no half-made tree is taken for one. With --force over other files only the
  // operator knows what to keep: the message says that the tree is incomplete.
  const bool fresh = !fs::exists(tree, error) || fs::is_empty(tree, error);
  const bool made_directory = !fs::exists(tree, error);
  try {
    make_tree_files(tree, counts, seed);
  } catch (const std::exception& e) {  // CommandError, and the file system's own errors
    if (!fresh) {
      throw CommandError(std::string(e.what()) + "; the host tree " + tree.string() +
                         " is incomplete: make it again with 'qfix init --force' once the "
                         "problem is mended");
    }
    if (made_directory) {
      fs::remove_all(tree, error);
    } else {
      for (const auto& entry : fs::directory_iterator(tree, error)) {
        fs::remove_all(entry.path(), error);
      }
    }
    throw CommandError(std::string(e.what()) + "; nothing of the host tree was kept");
  }
}

namespace {

void make_tree_files(const fs::path& tree, const SampleCounts& counts, uint32_t seed) {
  std::error_code error;
  fs::create_directories(tree, error);
  if (error) {
    fail(tree.string(), "cannot make the directory: " + error.message());
  }
  const TreeLayout layout = TreeLayout::of_new_tree(tree);
  const fs::path data = layout.data_directory();
  for (const fs::path& directory : {layout.template_directory(), data, layout.popup_directory()}) {
    fs::create_directories(directory, error);
    if (error) {
      fail(directory.string(), "cannot make the directory: " + error.message());
    }
  }
  write_file(tree / kConfigFile, default_config_text());
  for (const ShippedFile& file : shipped_files()) {
    write_file(tree / fs::path(file.path), file.bytes);
  }
  for (const fs::path& path : {layout.template_file(kHeaderFile), layout.template_file(kDetailFile),
                               layout.live_file(kHeaderFile), layout.live_file(kDetailFile)}) {
    remove_old(path);
  }
  create_empty(layout.template_file(kHeaderFile).string(), header_layout());
  create_empty(layout.template_file(kDetailFile).string(), detail_layout());
  const auto progress = progress_line();
  write_sample_files(data.string(), counts, seed, progress);
  if (progress) {
    std::fprintf(stderr, "\n");
  }
}

}  // namespace

namespace {

struct InitOptions {
  std::string tree;
  SampleCounts counts;
  std::optional<uint32_t> orphans;
  std::optional<uint32_t> seed;
  bool force = false;
};

// The host tree that `qfix init` made.
struct MadeTree {
  std::string tree;  // as the command line named it
  SampleCounts counts;
};

// Makes the host tree that `options` asks for, the orphans and the seed defaulted as their help
// says. Throws CommandError for counts that do not go together, or naming what could not be
// made (make_host_tree).
MadeTree init_tree(const InitOptions& options) {
  MadeTree made{options.tree, options.counts};
  made.counts.orphans =
      options.orphans.value_or(std::min(made.counts.orphans, made.counts.details));
  check_counts(made.counts);
  const uint32_t seed = options.seed.value_or(std::random_device{}());
  enter_folder(options.tree, true);
  make_host_tree(options.tree, made.counts, seed, options.force);
  return made;
}

void print_made(const MadeTree& made) {
  const uint64_t orphans = made.counts.orphans;
  std::cout << "qfix: made the host tree " << made.tree << ": "
            << counted(made.counts.headers, "header record") << ", "
            << counted(made.counts.details, "detail record") << " (" << orphans << " of them "
            << (orphans == 1 ? "an orphan" : "orphans") << ")\n";
}

// `qfix init`.
int init_command(const InitOptions& options) {
  print_made(init_tree(options));
  return kExitOk;
}

}  // namespace

void add_init_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<InitOptions>();
  CLI::App* init = app.add_subcommand("init", "Make a host tree to run the module in");
  init->add_option("DIR", options->tree, "The directory of the new host tree")->required();
  // The range is said in the description: the parser's own form of it is no help to read.
  const auto count = [](uint32_t most) { return CLI::Range(0u, most).description(""); };
  init->add_option("--headers", options->counts.headers,
                   "Header records, 0 to 10000000 (default: 200)")
      ->type_name("N")
      ->check(count(10000000u));
  init->add_option("--details", options->counts.details,
                   "Detail records, the orphans among them; the others are spread over the "
                   "headers. 0 to 100000000 (default: 2000)")
      ->type_name("N")
      ->check(count(100000000u));
  init->add_option("--orphans", options->orphans,
                   "Of the detail records, those whose header is missing, 0 to 10000000 and at "
                   "most --details (default: 50, or --details when that is less)")
      ->type_name("N")
      ->check(count(10000000u));
  init->add_option("--seed", options->seed,
                   "The seed that makes the sample records reproducible (default: a random one)")
      ->type_name("N");
  init->add_flag("--force", options->force, "Make the tree in a directory that is not empty");
  run_on_choice(init, options, exit_code, init_command);
}

}  // namespace qfix_tool
