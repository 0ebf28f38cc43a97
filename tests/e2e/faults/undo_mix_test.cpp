// Rebuilds, empties, restores, recoveries, dry runs, listings and loads of new headers, started
// at once on one small tree in random mixes, as an adversary would, now and then one of them
// killed with SIGKILL: every command ends, none crashes, each live file stays whole after every
// round, and no header that a load put in goes missing unless an empty may have dropped it.
//
// The mix is random but repeatable: QFIX_MIX_SEED chooses it (1 by default). QFIX_MIX_ROUNDS
// (25, under Wine 8) and QFIX_MIX_SECONDS (40) bound it, so that it stays light on a small
// machine; a long soak raises both. Under Wine nothing is killed: a file's index there is its
// Unix inode number, which Linux gives again at once to the next file made, so that a killed
// commit's journal could meet a file that is not its own (docs/record-files.md); the commands
// meet each other's open files and replacements all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/faults/fault_tree.h"

namespace {

namespace fs = std::filesystem;
using MixClock = std::chrono::steady_clock;

#if defined(_WIN32)
constexpr int kDefaultMixRounds = 8;
constexpr bool kKills = false;
#else
constexpr int kDefaultMixRounds = 25;
constexpr bool kKills = true;
#endif
constexpr uint32_t kDefaultMixSeed = 1;
constexpr double kDefaultMixSeconds = 40;
// Far beyond what any command takes on a tree this small, also on a loaded 2-core machine:
// one that runs longer hangs.
constexpr auto kCommandPatience = std::chrono::seconds(60);
// Loaded headers get key-0 values from here on, which no header of `qfix init` has.
constexpr uint32_t kFirstLoadedKey = 1000000;
constexpr std::size_t kHeaderLength = 112;

uint32_t mix_seed() {
  const char* text = std::getenv("QFIX_MIX_SEED");
  return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::stoul(text))
                                          : kDefaultMixSeed;
}

int mix_rounds() {
  const char* text = std::getenv("QFIX_MIX_ROUNDS");
  return text != nullptr && *text != '\0' ? std::stoi(text) : kDefaultMixRounds;
}

double mix_seconds() {
  const char* text = std::getenv("QFIX_MIX_SECONDS");
  return text != nullptr && *text != '\0' ? std::stod(text) : kDefaultMixSeconds;
}

// `args` run alone, killed when it runs past kCommandPatience (on Windows the test's own time
// limit bounds it).
ProgramRun run_alone(const std::vector<std::string>& args) {
#if defined(_WIN32)
  return run_qfix(args);
#else
  return run_qfix_within(kCommandPatience, args);
#endif
}

// One command of the mix, started in the background.
struct MixCommand {
  int round = 0;
  std::string what;            // its words after the program's name, for messages
  bool empties = false;        // an empty operation, the one command that may drop headers
  std::vector<uint32_t> keys;  // the headers a load adds
  pid_t pid = -1;
  std::string out_path;
  std::string err_path;
  MixClock::time_point started;
  MixClock::time_point ended;
  std::optional<int> status;  // once it has ended
  bool kill_sent = false;
  bool hung = false;

  bool killed() const { return kill_sent && status == kKilledStatus; }
  bool succeeded() const { return status == 0 && !killed(); }
  std::string output() const {
    return "\n--- stdout:\n" + read_bytes(out_path) + "--- stderr:\n" + read_bytes(err_path);
  }
};

class UndoMixTest : public FaultTreeTest {
 protected:
  void SetUp() override { make_tree(200, 2000, 20); }

  // The commands of the mix: a rebuild, an empty, a plain restore, a listing of the sessions, a
  // recovery, a dry run, and a load of one to three new headers.
  static constexpr int kKinds = 7;

  // Starts command number `kind` (0 to kKinds - 1, in the order above).
  void start(int kind, int round, std::mt19937& random) {
    MixCommand command;
    command.round = round;
    std::vector<std::string> args;
    switch (kind) {
      case 0:
        args = {"rebuild", tree()};
        break;
      case 1:
        args = {"empty", tree()};
        command.empties = true;
        break;
      case 2:
        args = {"restore", tree()};
        break;
      case 3:
        args = {"restore", tree(), "--list"};
        break;
      case 4:
        args = {"recover", tree()};
        break;
      case 5:
        args = {"rebuild", tree(), "--dry-run"};
        break;
      default: {
        const int records = std::uniform_int_distribution<int>(1, 3)(random);
        std::string raw;
        for (int i = 0; i < records; ++i) {
          const uint32_t key = kFirstLoadedKey + next_key_++;
          command.keys.push_back(key);
          std::string record(kHeaderLength, ' ');
          for (int b = 0; b < 4; ++b) {
            record[b] = static_cast<char>(key >> (8 * b));
          }
          raw += record;
        }
        const std::string raw_path = dir / ("load" + std::to_string(history_.size()) + ".raw");
        write_bytes(raw_path, raw);
        args = {"records", "load", in_tree(kLiveHeader), raw_path};
      }
    }
    for (const std::string& arg : args) {
      command.what += (command.what.empty() ? "" : " ") + arg;
    }
    const std::string name = dir / ("mix" + std::to_string(history_.size()));
    command.out_path = name + ".out";
    command.err_path = name + ".err";
    command.started = MixClock::now();
    command.pid = start_qfix(args, command.out_path, command.err_path);
    history_.push_back(std::move(command));
  }

  // Waits for the commands from `first` on; kills and fails each that outlasts kCommandPatience.
  void wait_for_all(std::size_t first) {
    for (bool waiting = true; waiting;) {
      waiting = false;
      for (std::size_t i = first; i < history_.size(); ++i) {
        MixCommand& command = history_[i];
        if (command.status) {
          continue;
        }
        if (std::optional<int> status = poll_qfix(command.pid)) {
          command.status = status;
          command.ended = MixClock::now();
        } else if (MixClock::now() - command.started > kCommandPatience) {
          kill_qfix(command.pid);
          command.status = wait_for_qfix(command.pid);
          command.ended = MixClock::now();
          command.hung = true;
        } else {
          waiting = true;
        }
      }
      if (waiting) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }

  // The key-0 values of the live header file.
  std::set<uint32_t> header_keys() const {
    const ProgramRun run = run_qfix({"records", "dump", in_tree(kLiveHeader), "--format", "raw"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.size() % kHeaderLength, 0u);
    std::set<uint32_t> keys;
    for (std::size_t at = 0; at + kHeaderLength <= run.out.size(); at += kHeaderLength) {
      uint32_t key = 0;
      for (int b = 3; b >= 0; --b) {
        key = key << 8 | static_cast<unsigned char>(run.out[at + b]);
      }
      keys.insert(key);
    }
    return keys;
  }

  // Every header of a load that went in is still there, unless an empty that went in (or was
  // killed, and so may have done its work) ended after the load started: a rebuild carries every
  // header, and a plain restore refuses to undo a write made since the latest session. The
  // headers of a load that failed never appear: a load is all or nothing.
  void expect_loads_kept() const {
    const std::set<uint32_t> present = header_keys();
    std::string lost;
    std::string appeared;
    for (const MixCommand& load : history_) {
      if (load.keys.empty() || load.killed() || load.hung) {
        continue;
      }
      const bool may_be_emptied =
          std::any_of(history_.begin(), history_.end(), [&](const MixCommand& other) {
            return other.empties && (other.succeeded() || other.killed()) &&
                   other.ended > load.started;
          });
      for (const uint32_t key : load.keys) {
        const std::string named =
            std::to_string(key) + " (round " + std::to_string(load.round) + ") ";
        if (!load.succeeded() && present.contains(key)) {
          appeared += named;
        } else if (load.succeeded() && !may_be_emptied && !present.contains(key)) {
          lost += named;
        }
      }
    }
    EXPECT_EQ(lost, "") << "headers that loads put in are gone from " << kLiveHeader
                        << ", and no empty ended after their load started" << history_text();
    EXPECT_EQ(appeared, "") << "headers of loads that failed are in " << kLiveHeader
                            << history_text();
  }

  // Each live file is in place and sound: whole, old or new, never half.
  void expect_live_whole() const {
    for (const char* file : {kLiveHeader, kLiveDetail}) {
      EXPECT_TRUE(fs::exists(in_tree(file))) << file << " is gone" << history_text();
      expect_sound(file);
    }
  }

  // Every command so far, with its times from the first start, for the failures' messages.
  std::string history_text() const {
    if (history_.empty()) {
      return "";
    }
    std::ostringstream text;
    text << "\ncommands so far (ms from the first start):";
    const auto ms = [&](MixClock::time_point at) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(at - history_.front().started)
          .count();
    };
    for (const MixCommand& command : history_) {
      text << "\n  round " << command.round << ": " << command.what << "  [" << ms(command.started)
           << " - " << ms(command.ended) << "] ";
      if (command.killed()) {
        text << "killed";
      } else {
        text << "exit " << command.status.value_or(-1);
      }
    }
    return text.str();
  }

  std::vector<MixCommand> history_;
  uint32_t next_key_ = 0;
};

TEST_F(UndoMixTest, RandomMixesOfCommandsKeepTheLiveFilesWholeAndLoseNoLoadedHeader) {
  const uint32_t seed = mix_seed();
  const std::string rerun = "seed " + std::to_string(seed) +
                            " (QFIX_MIX_SEED=" + std::to_string(seed) +
                            " ... --gtest_filter='UndoMix*' reruns it)";
  std::cout << "  " << rerun << std::endl;
  SCOPED_TRACE(rerun);
  std::mt19937 random(seed);
  const auto stop_at = MixClock::now() + std::chrono::duration_cast<MixClock::duration>(
                                             std::chrono::duration<double>(mix_seconds()));

  const int round_limit = mix_rounds();
  int rounds = 0;
  int kills = 0;
  for (; rounds < round_limit && MixClock::now() < stop_at; ++rounds) {
    const std::size_t first = history_.size();
    const int count = std::uniform_int_distribution<int>(2, 4)(random);
    for (int i = 0; i < count; ++i) {
      // Up to 10 ms apart: a command then comes at any moment of the others' start-up, where
      // they keep the live files and claim the tree.
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 10000)(random)));
      start(std::uniform_int_distribution<int>(0, kKinds - 1)(random), rounds, random);
    }
    if (kKills && std::bernoulli_distribution(0.5)(random)) {
      // Up to 300 ms, most of them within the first tens: a command on a tree this small ends
      // in some tens of milliseconds, and a kill after its end tells nothing.
      const double spread = std::uniform_real_distribution<double>(0, 1)(random);
      const auto delay =
          std::chrono::microseconds(static_cast<int64_t>(300000 * spread * spread * spread));
      MixCommand& victim =
          history_[first + std::uniform_int_distribution<std::size_t>(0, count - 1)(random)];
      std::this_thread::sleep_for(delay);
      if (std::optional<int> status = poll_qfix(victim.pid)) {
        victim.status = status;
        victim.ended = MixClock::now();
      } else {
        kill_qfix(victim.pid);
        victim.kill_sent = true;
      }
    }
    wait_for_all(first);

    std::string round_text = "round " + std::to_string(rounds) + ":";
    for (std::size_t i = first; i < history_.size(); ++i) {
      round_text += (i == first ? " " : "; ") + history_[i].what;
    }
    SCOPED_TRACE(round_text);
    for (std::size_t i = first; i < history_.size(); ++i) {
      const MixCommand& command = history_[i];
      kills += command.killed() ? 1 : 0;
      EXPECT_FALSE(command.hung) << command.what << " did not end within "
                                 << kCommandPatience.count() << " s" << command.output();
      if (!command.killed() && !command.hung) {
        EXPECT_TRUE(*command.status >= 0 && *command.status <= 2)
            << command.what << " ended with status " << *command.status << " (above 128: a signal)"
            << command.output();
      }
    }
    expect_live_whole();
    expect_loads_kept();
    if (HasFailure()) {
      break;
    }
  }
  std::cout << "  " << rounds << " rounds, " << history_.size() << " commands, " << kills
            << " killed" << std::endl;

  // Alone on the tree, a rebuild completes, and removes what the killed commands left.
  const ProgramRun last = run_alone({"rebuild", tree()});
  EXPECT_FALSE(last.timed_out) << "the last rebuild hung";
  EXPECT_EQ(last.exit_code, 0) << last.out << last.err;
  for (const std::string& name : names_in("DATA")) {
    EXPECT_EQ(name.find(".qfix-new"), std::string::npos) << "DATA/" << name << " was left";
  }
  expect_live_whole();
  expect_loads_kept();
  const ProgramRun list = run_alone({"restore", tree(), "--list", "--json"});
  EXPECT_EQ(list.exit_code, 0) << list.out << list.err;
  const nlohmann::json sessions = nlohmann::json::parse(list.out, nullptr, false);
  EXPECT_FALSE(sessions.is_discarded()) << "not JSON: " << list.out;
}

}  // namespace
