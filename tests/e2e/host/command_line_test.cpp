// What the qfix program promises on its command line: on a tree that is missing or broken each
// command exits with the status of docs/cli.md's table and says why on standard error, a
// command given --json prints the one JSON error object on standard output (or its outcome with
// `error` and `exit_status`), and the help texts are written one way.
#include <gmock/gmock.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/e2e/host/host_tree.h"
#include "tests/e2e/support/held_lock.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

class CommandLineTest : public HostTreeTest {
 protected:
  // The words of a command line: "@T" is the tree, "@NOPE" a folder that does not exist.
  std::vector<std::string> words(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    for (const std::string& arg : args) {
      out.push_back(arg == "@T" ? tree() : arg == "@NOPE" ? dir / "nope" : arg);
    }
    return out;
  }

  // Holds the tree's lock as a run of process 4242 holds it.
  std::shared_ptr<void> hold_tree() const {
    fs::create_directories(in_tree("MODULES/QFIX/TEMP"));
    write_bytes(in_tree("MODULES/QFIX/TEMP/QFIX.LCK"), "4242       \n");
    return std::make_shared<HeldLock>(in_tree("MODULES/QFIX/TEMP/QFIX.LCK"));
  }
};

// Standard output holds one JSON object and nothing else.
nlohmann::json object_of(const ProgramRun& run) {
  EXPECT_TRUE(nlohmann::json::accept(run.out)) << run.out;
  return nlohmann::json::parse(run.out, nullptr, false);
}

// Commands that could not do their work, or were refused, before any outcome: the status, the
// message on standard error, and with --json the error object with the same message.
TEST_F(CommandLineTest, FailuresGiveTheirStatusAndTheJsonErrorObject) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // each is run as it is, then with --json
    int exit_code;
    std::string message;
    std::function<std::shared_ptr<void>()> prepare = [] { return nullptr; };
  };
  const std::string no_tree = "qfix.toml: no host configuration here; make a host tree with";
  const std::vector<Case> cases = {
      {"rebuild, no tree", {"rebuild", "@NOPE"}, 2, no_tree},
      {"empty, no tree", {"empty", "@NOPE"}, 2, no_tree},
      {"dry run, no tree", {"rebuild", "--dry-run", "@NOPE"}, 2, no_tree},
      {"restore, no tree", {"restore", "@NOPE"}, 2, no_tree},
      {"recover, no tree", {"recover", "@NOPE"}, 2, no_tree},
      {"errors, no tree", {"errors", "@NOPE"}, 2, no_tree},
      {"records check, no file",
       {"records", "check", "NONE.DBF"},
       2,
       "NONE.DBF: file or directory not found"},
      {"records stat, no file",
       {"records", "stat", "NONE.DBF"},
       2,
       "NONE.DBF: file or directory not found"},
      {"a bad option",
       {"rebuild", "@T", "--bogus"},
       2,
       "The following argument was not expected: --bogus"},
      {"a bad option of records",
       {"records", "check", "NONE.DBF", "--bogus"},
       2,
       "The following argument was not expected: --bogus"},
      {"the module cannot start",
       {"rebuild", "@T"},
       2,
       "the module could not start: Can't open " + in_tree("MODULES\\QFIX\\") +
           "QFIX.L01; press any key...",
       [this]() -> std::shared_ptr<void> {
         fs::remove(in_tree("MODULES/QFIX/QFIX.L03"));
         return nullptr;
       }},
      {"recover refused, the tree in use",
       {"recover", "@T"},
       1,
       "in use by another run (process 4242); nothing was recovered",
       [this] { return hold_tree(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_tree(20, 100, 5);
    const std::shared_ptr<void> held = c.prepare();
    const ProgramRun text = run_qfix(words(c.args), dir.path().string());
    EXPECT_EQ(text.exit_code, c.exit_code) << text.out << text.err;
    EXPECT_THAT(text.err, StartsWith("qfix: "));
    EXPECT_THAT(text.err, HasSubstr(c.message));
    std::vector<std::string> json_args = c.args;
    json_args.push_back("--json");
    const ProgramRun json = run_qfix(words(json_args), dir.path().string());
    EXPECT_EQ(json.exit_code, c.exit_code) << json.out << json.err;
    const nlohmann::json object = object_of(json);
    ASSERT_TRUE(object.is_object()) << json.out;
    EXPECT_EQ(object.size(), 2u) << json.out;
    EXPECT_EQ(object.value("exit_status", -1), c.exit_code);
    const std::string error = object.value("error", "");
    EXPECT_THAT(error, HasSubstr(c.message));
    EXPECT_THAT(json.err, HasSubstr("qfix: " + error + "\n"));
  }
}

// Operations that ran and did not complete: exit status 1, the cause after the report lines,
// and with --json the outcome whose `error` ends with it.
TEST_F(CommandLineTest, AnOperationThatDidNotCompleteNamesItsCause) {
  struct Case {
    const char* name;
    const char* command;
    std::function<std::shared_ptr<void>()> prepare;
    std::string cause;
  };
  const auto from_tree = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', kSeparator);
    return path;
  };
  const std::vector<Case> cases = {
      {"rebuild, a template missing", "rebuild",
       [this]() -> std::shared_ptr<void> {
         fs::remove(in_tree("MODULES/QFIX/EMPTY/QREP.DBF"));
         return nullptr;
       },
       "status 12: " + from_tree("MODULES/QFIX/TEMP/QREP.DBF") + " was not made: the template " +
           from_tree("MODULES/QFIX/EMPTY/QREP.DBF") +
           " could not be read: " + std::strerror(ENOENT) + " (errno " + std::to_string(ENOENT) +
           "); 'qfix errors " + tree() + "' has the details"},
      {"rebuild refused, the tree in use", "rebuild", [this] { return hold_tree(); },
       "Files in use by another run (process 4242)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool as_json : {false, true}) {
      SCOPED_TRACE(as_json ? "json" : "text");
      make_tree(20, 100, 5);
      const std::shared_ptr<void> held = c.prepare();
      std::vector<std::string> args = {c.command, tree()};
      if (as_json) {
        args.push_back("--json");
      }
      const ProgramRun run = run_qfix(args);
      EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
      if (!as_json) {
        EXPECT_THAT(run.out, HasSubstr(c.cause + "\n"));
        continue;
      }
      const nlohmann::json object = object_of(run);
      EXPECT_EQ(object.value("exit_status", -1), 1);
      EXPECT_EQ(object.value("error", ""),
                std::string("the ") + c.command + " did not complete: " + c.cause);
    }
  }
}

// The help of the program and of each subcommand: every description begins with a capital
// letter and ends without a full stop, no range is shown in the parser's own form, and the
// commands that take a tree say which one they take without it.
TEST_F(CommandLineTest, HelpTextsAreWrittenOneWay) {
  // The descriptions of a help text's Positionals, Options and Subcommands, and the subcommands
  // it lists.
  const auto read_help = [](const std::string& help, std::vector<std::string>& descriptions,
                            std::vector<std::string>& subcommands) {
    std::istringstream lines(help);
    std::string section;
    bool pending = false;  // a name too long to have its description on its line
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) {
        section.clear();
        continue;
      }
      if (line[0] != ' ') {
        section = line;
        continue;
      }
      if (section != "Positionals:" && section != "Options:" && section != "Subcommands:") {
        continue;
      }
      const std::size_t name_end = line.find("  ", 2);
      const std::size_t text = line.find_first_not_of(' ', name_end);
      if (pending || name_end == std::string::npos || text == std::string::npos) {
        if (pending) {
          descriptions.push_back(line.substr(line.find_first_not_of(' ')));
        }
        pending = !pending && (name_end == std::string::npos || text == std::string::npos);
        continue;
      }
      descriptions.push_back(line.substr(text));
      if (section == "Subcommands:") {
        subcommands.push_back(line.substr(2, name_end - 2));
      }
    }
  };
  std::vector<std::vector<std::string>> commands = {{}};
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::vector<std::string> args = commands[i];
    const std::string shown = testing::PrintToString(args);
    SCOPED_TRACE(shown);
    args.push_back("--help");
    const ProgramRun run = run_qfix(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr(" in [")));
    std::vector<std::string> descriptions;
    std::vector<std::string> subcommands;
    read_help(run.out, descriptions, subcommands);
    EXPECT_FALSE(descriptions.empty()) << run.out;
    for (const std::string& description : descriptions) {
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(description.front())) != 0)
          << description;
      EXPECT_NE(description.back(), '.') << description;
      EXPECT_THAT(description, Not(HasSubstr("(default ")));
    }
    for (const std::string& subcommand : subcommands) {
      commands.push_back(commands[i]);
      commands.back().push_back(subcommand);
    }
  }
  // The walk reached the subcommands' own subcommands.
  EXPECT_THAT(commands, Contains(std::vector<std::string>{"records", "check"}));
  const ProgramRun run = run_qfix({"run", "--help"});
  EXPECT_THAT(run.out, HasSubstr("(default: ./qfix-demo, made when absent)"));
  const ProgramRun init = run_qfix({"init", "--help"});
  EXPECT_THAT(init.out, HasSubstr("--headers N"));
  EXPECT_THAT(init.out, HasSubstr("Header records, 0 to 10000000 (default: 200)"));
}

}  // namespace
