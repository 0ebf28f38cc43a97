// The qfix host program, headless: the module started in a host tree and driven by key scripts
// as an operator would drive it.
#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/host/host_tree.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class HostProgramTest : public HostTreeTest {
 protected:
  void SetUp() override { make_tree(); }

  ProgramRun run_keys(const std::string& keys) {
    return run_qfix({"run", tree(), "--keys", keys, "--screen", screen_file()});
  }
  std::string screen_file() const { return dir / "screen.txt"; }
  std::string screen() const { return read_bytes(screen_file()); }
  std::string report() const {
    const std::string path = in_tree("MODULES/QFIX/FIXLOG.TXT");
    return file_exists(path) ? read_bytes(path) : "";
  }
};

TEST_F(HostProgramTest, RebuildShowsTheCountsAndDropsTheOrphans) {
  const auto headers_before = dump("DATA/QHEAD.DBF");
  ASSERT_EQ(dump("DATA/QREP.DBF").size(), 312u);
  const ProgramRun run = run_keys("Enter Enter");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The screen as it stood when the leave key was read.
  EXPECT_THAT(screen(), HasSubstr(count_line("Header", 40)));
  EXPECT_THAT(screen(), HasSubstr(count_line("Detail", 300)));
  EXPECT_EQ(dump("DATA/QHEAD.DBF"), headers_before);
  EXPECT_EQ(dump("DATA/QREP.DBF").size(), 300u);
  expect_sound("DATA/QHEAD.DBF");
  expect_sound("DATA/QREP.DBF");
  EXPECT_THAT(report(), HasSubstr("QHEAD reads terminated with 9\r\n"));
  EXPECT_EQ(read_bytes(in_tree("MODULES/QFIX/FIXLOG.TX1")), report());
}

TEST_F(HostProgramTest, RebuildCommandPrintsWhatTheRunDid) {
  const ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("  QHEAD records read: 40\n"));
  EXPECT_THAT(run.out, HasSubstr("  QREP records read: 300\n"));
  EXPECT_THAT(run.out, HasSubstr("QHEAD.DBF: 40 -> 40 records"));
  EXPECT_THAT(run.out,
              HasSubstr("QREP.DBF: 312 -> 300 records (12 orphan detail records dropped)"));
  // A second rebuild finds nothing more to drop.
  const ProgramRun again = run_qfix({"rebuild", tree()});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("QREP.DBF: 300 -> 300 records (0 orphan"));
}

TEST_F(HostProgramTest, EmptyReplacesBothFilesWithTheTemplates) {
  const ProgramRun run = run_qfix({"empty", tree()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("QHEAD.DBF: 40 -> 0 records"));
  EXPECT_THAT(run.out, HasSubstr("QREP.DBF: 312 -> 0 records"));
  EXPECT_EQ(read_bytes(in_tree("DATA/QHEAD.DBF")),
            read_bytes(in_tree("MODULES/QFIX/EMPTY/QHEAD.DBF")));
  EXPECT_EQ(read_bytes(in_tree("DATA/QREP.DBF")),
            read_bytes(in_tree("MODULES/QFIX/EMPTY/QREP.DBF")));
  EXPECT_EQ(report(), "");  // a successful empty writes no line
}

TEST_F(HostProgramTest, EscDuringALargeRebuildLeavesTheLiveFilesAlone) {
  make_tree(2000, 20000, 100);
  const auto headers = dump("DATA/QHEAD.DBF");
  const auto details = dump("DATA/QREP.DBF");
  // Enter starts the rebuild; Esc is typed while it runs; Enter then leaves.
  const ProgramRun run = run_keys("Enter @Esc Enter");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(report(), HasSubstr("Aborted by user\r\n"));
  EXPECT_THAT(report(), HasSubstr("QHEAD reads terminated with 0\r\n"));
  // No line calls the stopped rebuild done.
  EXPECT_THAT(run.out, HasSubstr("status 0: the reads stopped before the end of "));
  EXPECT_THAT(run.out, HasSubstr(": the rebuild was stopped, and nothing was copied back\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("done")));
  EXPECT_EQ(dump("DATA/QHEAD.DBF"), headers);
  EXPECT_EQ(dump("DATA/QREP.DBF"), details);
}

TEST_F(HostProgramTest, KeysTypedAheadAreNotEatenByTheRebuild) {
  make_tree(2000, 20100, 100);
  // Without the mark the second key waits for the form: the rebuild completes, then it leaves.
  const ProgramRun run = run_keys("Enter Enter");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(report(), Not(HasSubstr("Aborted")));
  EXPECT_EQ(dump("DATA/QREP.DBF").size(), 20000u);
}

// From the menu bar, and with F1 as on every PC program.
TEST_F(HostProgramTest, HelpOpensAndCloses) {
  for (const std::string opens : {"Alt-H Enter", "F1"}) {
    SCOPED_TRACE(opens);
    ProgramRun run = run_keys(opens);
    EXPECT_EQ(run.exit_code, 3);  // the script ended inside the help window
    EXPECT_THAT(run.err, HasSubstr("the key script ended before the module was left"));
    EXPECT_THAT(screen(), HasSubstr("Rebuild files"));
    EXPECT_THAT(screen(), HasSubstr("Press Esc during the rebuild"));
    run = run_keys(opens + " Esc Down Down Enter");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(screen(), Not(HasSubstr("Esc closes")));
  }
}

TEST_F(HostProgramTest, ExitAskesForConfirmation) {
  // No: the popup closes and the form stays until it is left.
  ProgramRun run = run_keys("Alt-X Enter Right Enter");
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_THAT(screen(), HasSubstr("Rebuild files"));
  EXPECT_THAT(screen(), Not(HasSubstr("Exit the whole system?")));
  // The script can end inside the popup as well: it is answered with nothing.
  run = run_keys("Alt-X Enter");
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_THAT(screen(), HasSubstr("Exit the whole system?"));
  // Yes: the module ends the host's run.
  run = run_keys("Alt-X Enter Enter");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(read_bytes(in_tree("HOST.LOG")), HasSubstr("module ended"));
}

TEST_F(HostProgramTest, LeaveFromTheMenu) {
  const ProgramRun run = run_keys("Alt-L Enter");
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST_F(HostProgramTest, StartUpFailuresShowTheirMessage) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string message;
  };
  const std::string module = "MODULES\\QFIX\\";
  const Case cases[] = {
      {"missing screen set", [this] { std::filesystem::remove(in_tree("MODULES/QFIX/QFIX.L03")); },
       "Can't open " + in_tree(module) + "QFIX.L01; press any key..."},
      {"set without its screen",
       [this] {
         std::string text = read_bytes(in_tree("MODULES/QFIX/QFIX.L03"));
         for (std::size_t at; (at = text.find("[screen")) != std::string::npos;) {
           text.replace(at, 7, "[other");
         }
         write_bytes(in_tree("MODULES/QFIX/QFIX.L03"), text);
       },
       "Can't load 'screen' from " + in_tree(module) + "QFIX.L03; press any key..."},
      {"missing menu definition",
       [this] { std::filesystem::remove(in_tree("MODULES/QFIX/QFIX.MNU")); },
       "Can't load " + in_tree(module) + "QFIX; press any key..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_tree();
    c.damage();
    const ProgramRun run = run_keys("Enter");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.out, HasSubstr(c.message));
    EXPECT_THAT(read_bytes(in_tree("HOST.LOG")), HasSubstr("module ended"));
  }
}

TEST_F(HostProgramTest, TheFallbackScreenSetNumber) {
  std::filesystem::rename(in_tree("MODULES/QFIX/QFIX.L03"), in_tree("MODULES/QFIX/QFIX.L01"));
  const ProgramRun run = run_keys("Enter Enter");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(screen(), HasSubstr(count_line("Header", 40)));
}

TEST_F(HostProgramTest, AMissingTemplateReachesTheErrorLog) {
  std::filesystem::remove(in_tree("MODULES/QFIX/EMPTY/QREP.DBF"));
  const auto details = dump("DATA/QREP.DBF");
  const ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, HasSubstr("Can't open new QREP.DBF (12)"));
  EXPECT_EQ(dump("DATA/QREP.DBF"), details);
  const ProgramRun errors = run_qfix({"errors", tree()});
  EXPECT_EQ(errors.exit_code, 0);
  EXPECT_THAT(errors.out, HasSubstr("0x85F5E102 (errno 2: No such file or directory)  QFIXOPER  " +
                                    in_tree("MODULES\\QFIX\\EMPTY\\QREP.DBF")));
  const ProgramRun json = run_qfix({"errors", tree(), "--json"});
  EXPECT_THAT(json.out, HasSubstr("\"errno\": 2"));
}

TEST_F(HostProgramTest, InitRefusesATreeThatIsNotEmpty) {
  const ProgramRun run = run_qfix({"init", tree()});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr("is not empty; give --force"));
  const auto before = dump("DATA/QREP.DBF");
  EXPECT_EQ(run_qfix({"init", tree(), "--seed", "7", "--headers", "40", "--details", "312",
                      "--orphans", "12", "--force"})
                .exit_code,
            0);
  EXPECT_EQ(dump("DATA/QREP.DBF"), before);  // the same seed makes the same records
}

TEST_F(HostProgramTest, RunWithoutATreeMakesTheDemoTree) {
  const ProgramRun run = run_qfix({"run", "--keys", "Down Down Enter"}, dir.path().string());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(file_exists(dir / "qfix-demo/qfix.toml"));
  EXPECT_EQ(dump("../qfix-demo/DATA/QHEAD.DBF").size(), 200u);
}

// What `qfix init` makes of its counts, read back from the files it wrote.
class InitTest : public HostTreeTest {
 protected:
  // The bytes of a record dumped as hex.
  static std::vector<uint8_t> bytes_of(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(at, 2), nullptr, 16)));
    }
    return bytes;
  }
  static uint32_t number_at(const std::vector<uint8_t>& record, std::size_t offset) {
    return static_cast<uint32_t>(record.at(offset) | record.at(offset + 1) << 8 |
                                 record.at(offset + 2) << 16 | record.at(offset + 3) << 24);
  }
};

// Exactly --details detail records, --orphans of them without a header, three lines to each
// missing report; every other line is numbered after the lines of its report stored before it,
// and each header counts its report's lines.
TEST_F(InitTest, MakesTheDetailsAskedForWithTheOrphansAmongThem) {
  struct Case {
    const char* name;
    std::vector<std::string> counts;
    uint32_t headers, details, orphans;
    const char* said;  // what the program says it made
  };
  const Case cases[] = {
      {"the tests' tree",
       {"--headers", "40", "--details", "312", "--orphans", "12"},
       40,
       312,
       12,
       "40 header records, 312 detail records (12 of them orphans)"},
      {"no orphans",
       {"--headers", "40", "--details", "300", "--orphans", "0"},
       40,
       300,
       0,
       "40 header records, 300 detail records (0 of them orphans)"},
      {"nothing but orphans",
       {"--headers", "0", "--details", "10", "--orphans", "10"},
       0,
       10,
       10,
       "0 header records, 10 detail records (10 of them orphans)"},
      {"more headers than lines",
       {"--headers", "50", "--details", "20", "--orphans", "2"},
       50,
       20,
       2,
       "50 header records, 20 detail records (2 of them orphans)"},
      {"fewer details than the default orphans",
       {"--headers", "3", "--details", "30"},
       3,
       30,
       30,
       "3 header records, 30 detail records (30 of them orphans)"},
      {"one of each",
       {"--headers", "1", "--details", "1", "--orphans", "1"},
       1,
       1,
       1,
       "1 header record, 1 detail record (1 of them an orphan)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tree());
    std::vector<std::string> args = {"init", tree(), "--seed", "5"};
    args.insert(args.end(), c.counts.begin(), c.counts.end());
    const ProgramRun run = run_qfix(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(": " + std::string(c.said) + "\n"));
    std::map<uint32_t, uint32_t> lines_of;  // report: the lines its header counts
    for (const std::string& hex : dump(kLiveHeader)) {
      const std::vector<uint8_t> header = bytes_of(hex);
      EXPECT_TRUE(lines_of.emplace(number_at(header, 0), number_at(header, 76)).second);
    }
    EXPECT_EQ(lines_of.size(), c.headers);
    const std::vector<std::string> details = dump(kLiveDetail);
    EXPECT_EQ(details.size(), c.details);
    std::map<uint32_t, uint32_t> seen;
    uint32_t orphans = 0;
    for (const std::string& hex : details) {
      const std::vector<uint8_t> detail = bytes_of(hex);
      const uint32_t report = number_at(detail, 0);
      const uint32_t line = number_at(detail, 4);
      if (lines_of.count(report) == 0) {
        EXPECT_EQ(report, 900001 + orphans / 3);
        EXPECT_EQ(line, orphans % 3 + 1);
        ++orphans;
      } else {
        EXPECT_EQ(line, ++seen[report]) << "report " << report;
      }
    }
    EXPECT_EQ(orphans, c.orphans);
    for (const auto& [report, lines] : lines_of) {
      EXPECT_EQ(lines, seen[report]) << "report " << report;
    }
    expect_sound(kLiveHeader);
    expect_sound(kLiveDetail);
  }
}

TEST_F(InitTest, RefusesCountsItCannotMake) {
  struct Case {
    const char* name;
    std::vector<std::string> counts;
    const char* message;
  };
  const Case cases[] = {
      {"more orphans than details",
       {"--details", "10", "--orphans", "11"},
       "--orphans may not be more than --details"},
      {"lines of reports without headers",
       {"--headers", "0", "--details", "10", "--orphans", "4"},
       "--details beyond the orphans need at least one header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"init", tree()};
    args.insert(args.end(), c.counts.begin(), c.counts.end());
    const ProgramRun run = run_qfix(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_FALSE(std::filesystem::exists(tree()));
  }
}

// Where the colours of [settings] show once the exit popup is open: a text on the screen and the
// cell of it to look at. main_selected_colour shows nowhere: the module gives every field that
// can take the cursor colours of its own.
struct ColourOnScreen {
  const char* key;
  const char* old_key;  // what earlier trees wrote
  const char* text;     // on the first row that shows it
  int offset;           // columns from the text's start to the cell
  const char* value;    // as qfix.toml gives it and the attributes show it
};

constexpr ColourOnScreen kColoursOnScreen[] = {
    {"main_title_colour", "main_colour2", "Q-Report File Maintenance", 0, "2A"},
    {"popup_text_colour", "popup_colour_c", "Exit the whole system?", 0, "3B"},
    {"popup_selected_colour", "popup_colour_a", "Yes", 0, "4C"},  // field 0 has the cursor
    {"popup_frame_colour", "popup_colour_d", "\u250C", 0, "5D"},
    {"popup_title_colour", "popup_colour_b", "\u2500 Exit \u2500", 2, "6E"},
};

// The lines of the dump before "--- attributes ---" (the cells) or after it (their attributes).
std::vector<std::string> dump_part(const std::string& dump, bool attributes) {
  std::vector<std::string> rows;
  bool in_attributes = false;
  std::size_t at = 0;
  while (at < dump.size()) {
    const std::size_t end = std::min(dump.find('\n', at), dump.size());
    std::string line = dump.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line == "--- attributes ---") {
      in_attributes = true;
    } else if (in_attributes == attributes) {
      rows.push_back(line);
    }
    at = end + 1;
  }
  return rows;
}

// The attribute, in hex, of the cell `offset` columns after the first place `text` shows; "" when
// it does not.
std::string attribute_at(const std::string& dump, const std::string& text, int offset) {
  const std::vector<std::string> rows = dump_part(dump, false);
  const std::vector<std::string> attributes = dump_part(dump, true);
  for (std::size_t row = 0; row < rows.size() && row < attributes.size(); ++row) {
    const std::size_t found = rows[row].find(text);
    if (found == std::string::npos) {
      continue;
    }
    // A cell is one character of UTF-8: every byte but a continuation byte starts one.
    const auto column =
        std::count_if(rows[row].begin(), rows[row].begin() + static_cast<std::ptrdiff_t>(found),
                      [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }) +
        offset;
    return attributes[row].substr(static_cast<std::size_t>(column) * 2, 2);
  }
  return "";
}

// A tree made before the colours had their present keys keeps its colours.
TEST_F(HostProgramTest, TheColoursReachTheScreenUnderTheirKeysAndTheirOldKeys) {
  for (const bool old_keys : {false, true}) {
    SCOPED_TRACE(old_keys ? "old keys" : "keys");
    make_tree();
    std::string config = read_bytes(in_tree("qfix.toml"));
    for (const ColourOnScreen& colour : kColoursOnScreen) {
      const std::string line = std::string("\n") + colour.key + " = ";
      const std::size_t at = config.find(line);
      ASSERT_NE(at, std::string::npos) << colour.key;
      const std::size_t end = config.find('\n', at + 1);
      config.replace(
          at, end - at,
          std::string("\n") + (old_keys ? colour.old_key : colour.key) + " = 0x" + colour.value);
    }
    write_bytes(in_tree("qfix.toml"), config);
    const ProgramRun run = run_qfix(
        {"run", tree(), "--keys", "Alt-X Enter", "--screen", screen_file(), "--attributes"});
    EXPECT_EQ(run.exit_code, 3) << run.err;  // the script ends in the popup
    for (const ColourOnScreen& colour : kColoursOnScreen) {
      EXPECT_EQ(attribute_at(screen(), colour.text, colour.offset), colour.value) << colour.key;
    }
  }
}

TEST_F(HostProgramTest, AMalformedConfigurationNamesItsLine) {
  std::string text = read_bytes(in_tree("qfix.toml"));
  text += "\n[settings]\ndone_signal = \"loud\"\n";
  write_bytes(in_tree("qfix.toml"), text);
  const ProgramRun run = run_keys("Enter");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr(in_tree("qfix.toml") + ":"));
}

// Whether `text` is a version of `parts` numbers: 0.1, 3.40.1.
bool is_version(const std::string& text, int parts) {
  int seen = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t dot = std::min(text.find('.', at), text.size());
    if (dot == at || text.find_first_not_of("0123456789", at) < dot) {
      return false;
    }
    ++seen;
    at = dot + 1;
  }
  return seen == parts;
}

// --version names the version, the build and the SQLite the record manager runs on, with or
// without a subcommand after it, and does nothing else.
TEST(HostProgramVersionTest, VersionNamesTheBuildAndTheSqlite) {
#if defined(_WIN32)
  const std::string build = "Win32";
#else
  const std::string build = "Linux i386";
#endif
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "init"}}) {
    const ProgramRun run = run_qfix(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // "qfix 0.1 (BUILD, SQLite 3.40.1)\n", read by hand: GoogleTest's own regular expressions
    // on Windows know no bracket expressions, and std::regex does not build warning-free under
    // the sanitizers.
    const std::string start = "qfix ";
    const std::string middle = " (" + build + ", SQLite ";
    const std::size_t at = run.out.find(middle);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(0, start.size()), start);
    EXPECT_TRUE(is_version(run.out.substr(start.size(), at - start.size()), 2)) << run.out;
    const std::string end = ")\n";
    ASSERT_GE(run.out.size(), at + middle.size() + end.size());
    EXPECT_EQ(run.out.substr(run.out.size() - end.size()), end);
    EXPECT_TRUE(is_version(
        run.out.substr(at + middle.size(), run.out.size() - end.size() - at - middle.size()), 3))
        << run.out;
  }
}

// One error log record as posters store it: kind 5, identity and text space-padded.
std::string error_record(uint32_t code, const std::string& identity, const std::string& text) {
  std::string record(148, ' ');
  record[0] = 5;
  record[1] = 0;
  record.replace(2, identity.size(), identity);
  record[10] = record[11] = 0;
  for (int i = 0; i < 4; ++i) {
    record[12 + i] = static_cast<char>(code >> (8 * i));
  }
  record.replace(20, text.size(), text);
  return record;
}

// `qfix errors` on logs in every state: what it shows, what it says of the damage, and that no
// control character of the log reaches the terminal.
TEST_F(HostProgramTest, ErrorsShowsWhatADamagedLogHoldsAndSaysSo) {
  const std::string sound = error_record(0x85F5E102u, "QFIXOPER", "DATA\\QREP.DBF");
  std::string noise(148 * 2, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) {
    noise[i] = static_cast<char>((i * 37 + 11) % 256);  // every kind of byte, controls too
  }
  struct Case {
    const char* name;
    std::optional<std::string> log;  // none: no log; "<dir>": a directory in its place
    int exit_code;
    std::vector<std::string> out;  // in standard output
    std::string err;               // in standard error ("" when it says nothing)
  };
  const Case cases[] = {
      {"no log", std::nullopt, 0, {"there is no error log"}, ""},
      {"empty", std::string(), 0, {"is empty"}, ""},
      {"sound",
       sound,
       0,
       {"0x85F5E102 (errno 2: No such file or directory)  QFIXOPER  DATA\\QREP.DBF"},
       ""},
      {"cut short",
       sound + sound.substr(0, 100),
       1,
       {"QFIXOPER  DATA\\QREP.DBF\n"},
       "it ends in 100 bytes that are no whole 148-byte record"},
      {"random bytes",
       sound + noise,
       1,
       {"QFIXOPER", "[damaged record]"},
       "2 of its 3 records are not of the form posters give them"},
      {"one record, damaged",
       noise.substr(0, 148),
       1,
       {"[damaged record]"},
       "1 of its 1 record is not of the form posters give them"},
      {"a directory", "<dir>", 2, {}, "is a directory, not an error log"},
  };
  const std::string log = in_tree("ERRORS.LOG");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(log);
    if (c.log == "<dir>") {
      std::filesystem::create_directory(log);
    } else if (c.log) {
      write_bytes(log, *c.log);
    }
    const ProgramRun run = run_qfix({"errors", tree()});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    for (const std::string& part : c.out) {
      EXPECT_THAT(run.out, HasSubstr(part));
    }
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_THAT(run.err, HasSubstr(c.err));
    }
    EXPECT_THAT(run.err, Not(HasSubstr("basic_filebuf")));
    for (const char ch : run.out) {
      const auto byte = static_cast<unsigned char>(ch);
      EXPECT_TRUE(ch == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << int(byte);
    }
    const ProgramRun json = run_qfix({"errors", tree(), "--json"});
    EXPECT_EQ(json.exit_code, c.exit_code) << json.err;
    if (c.exit_code != 2) {
      EXPECT_TRUE(nlohmann::json::accept(json.out)) << json.out;
    }
  }
}

// The module opens no path cut short, so a tree whose longest path would pass 259 characters is
// refused by init, and one at the limit works. That path is a template's,
// ROOT/MODULES\QFIX\EMPTY\QHEAD.DBF; on Windows, which holds every path to the limit, the
// record manager's journal of that template while init makes it, 51 characters longer at most.
TEST_F(HostProgramTest, InitRefusesATreeTooDeepForTheModulesPaths) {
  const std::string base = std::filesystem::absolute(dir.path()).string() + kSeparator;
#if defined(_WIN32)
  const std::size_t below_root = std::string("MODULES\\QFIX\\EMPTY\\QHEAD.DBF").size() + 51;
#else
  const std::size_t below_root = std::string("MODULES\\QFIX\\EMPTY\\QHEAD.DBF").size();
#endif
  ASSERT_LT(base.size() + 1 + below_root, 259u);
  const std::size_t at_limit = 259 - base.size() - 1 - below_root;  // tree name + separator
  for (const std::size_t length : {at_limit, at_limit + 1}) {
    SCOPED_TRACE(length);
    const std::string deep = base + std::string(length, 'd');
    const ProgramRun init = run_qfix({"init", deep, "--seed", "7"});
    if (length == at_limit) {
      EXPECT_EQ(init.exit_code, 0) << init.err;
      const ProgramRun rebuild = run_qfix({"rebuild", deep});
      EXPECT_EQ(rebuild.exit_code, 0) << rebuild.out;
      EXPECT_THAT(rebuild.out, HasSubstr("(50 orphan detail records dropped)"));
    } else {
      EXPECT_EQ(init.exit_code, 2);
      EXPECT_THAT(init.err, HasSubstr("is too deep for the module: its paths would be up to 260 "
                                      "characters long, and they may have 259 at most"));
      EXPECT_FALSE(std::filesystem::exists(deep));
    }
  }
}

// Leaving the form, the operator learns from the report whether an operation worked: `run`
// prints what the session added to it.
TEST_F(HostProgramTest, RunPrintsWhatTheSessionAddedToTheReport) {
  struct Case {
    const char* keys;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"Down Down Enter",
       {"qfix: the session added nothing to " + in_tree("MODULES/QFIX/FIXLOG.TXT")}},
      {"Enter Enter",
       {"qfix: the session added to " + in_tree("MODULES/QFIX/FIXLOG.TXT") + ":\n",
        "QHEAD reads terminated with 9\n", "** report complete:"}},
      // After an operation the cursor is on Leave.
      {"Down Enter Enter",  // an empty that worked writes nothing
       {"qfix: the session added nothing to " + in_tree("MODULES/QFIX/FIXLOG.TXT") +
        " (a rebuild"}},
      {"Down Enter Up Up Enter Enter",  // an empty, then a rebuild of the empty files
       {"QHEAD reads terminated with 9\n", "QHEAD records read: 0\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    make_tree();
    const ProgramRun run = run_keys(c.keys);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const std::string& part : c.out) {
      EXPECT_THAT(run.out, HasSubstr(part));
    }
  }
}

// After the report lines, `rebuild` explains each status number they carry, once for each file,
// and `rebuild` and `empty` each failed copy of a template by its cause, from the error records.
TEST_F(HostProgramTest, RebuildExplainsTheStatusesOfItsReportLines) {
  // A path from the tree, with the system's separator.
  const auto from_tree = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', kSeparator);
    return path;
  };
  // Why the template of `name` could not be read, as the error record of its copy says.
  const auto unread = [&](const std::string& name, int error_number) {
    return "the template " + from_tree("MODULES/QFIX/EMPTY/" + name) +
           " could not be read: " + std::strerror(error_number) + " (errno " +
           std::to_string(error_number) + "); 'qfix errors " + tree() + "' has the details";
  };
  struct Case {
    const char* name;
    const char* command;
    std::function<void()> damage;
    std::vector<std::string> explained;
  };
  const std::vector<Case> cases = {
      {"sound", "rebuild", [] {}, {"status 9: end of file: " + from_tree("DATA/QHEAD.DBF")}},
      {"a template missing",
       "rebuild",
       [&] { std::filesystem::remove(in_tree("MODULES/QFIX/EMPTY/QREP.DBF")); },
       // The summary's 12 is the failed open's, not the header file's.
       {"status 12: " + from_tree("MODULES/QFIX/TEMP/QREP.DBF") +
        " was not made: " + unread("QREP.DBF", ENOENT)}},
      {"a template that is a directory",
       "rebuild",
       [&] {
         std::filesystem::remove(in_tree("MODULES/QFIX/EMPTY/QHEAD.DBF"));
         std::filesystem::create_directory(in_tree("MODULES/QFIX/EMPTY/QHEAD.DBF"));
       },
       {"status 12: " + from_tree("MODULES/QFIX/TEMP/QHEAD.DBF") +
        " was not made: " + unread("QHEAD.DBF", EISDIR)}},
      {"a template that is no record file",
       "rebuild",
       [&] { write_bytes(in_tree("MODULES/QFIX/EMPTY/QREP.DBF"), "QREP template\r\n"); },
       {"status 30: not a record file: " + from_tree("MODULES/QFIX/TEMP/QREP.DBF") +
        ", the copy of the template " + from_tree("MODULES/QFIX/EMPTY/QREP.DBF")}},
      {"a live file that is no record file",
       "rebuild",
       [&] { write_bytes(in_tree("DATA/QHEAD.DBF"), std::string(4096, 'x')); },
       {"status 30: not a record file: " + from_tree("DATA/QHEAD.DBF")}},
      {"an empty operation's template missing",
       "empty",
       [&] { std::filesystem::remove(in_tree("MODULES/QFIX/EMPTY/QREP.DBF")); },
       {from_tree("DATA/QREP.DBF") + " was not emptied: " + unread("QREP.DBF", ENOENT)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_tree();
    c.damage();
    const ProgramRun run = run_qfix({c.command, tree()});
    // The explanations: the lines between the report's last line and the record counts.
    std::vector<std::string> explained;
    std::istringstream lines(run.out);
    bool after_report = false;
    for (std::string line; std::getline(lines, line) && line.rfind("QHEAD.DBF: ", 0) != 0;) {
      if (after_report) {
        explained.push_back(line);
      }
      after_report = after_report || line.find("** report complete:") != std::string::npos;
    }
    EXPECT_EQ(explained, c.explained) << run.out;
  }
}

}  // namespace
