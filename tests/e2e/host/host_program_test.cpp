// The qfix host program, headless: the module started in a host tree and driven by key scripts
// as an operator would drive it.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstddef>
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
  EXPECT_EQ(dump("DATA/QHEAD.DBF"), headers);
  EXPECT_EQ(dump("DATA/QREP.DBF"), details);
}

TEST_F(HostProgramTest, KeysTypedAheadAreNotEatenByTheRebuild) {
  make_tree(2000, 20000, 100);
  // Without the mark the second key waits for the form: the rebuild completes, then it leaves.
  const ProgramRun run = run_keys("Enter Enter");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(report(), Not(HasSubstr("Aborted")));
  EXPECT_EQ(dump("DATA/QREP.DBF").size(), 20000u);
}

TEST_F(HostProgramTest, HelpOpensAndCloses) {
  ProgramRun run = run_keys("Alt-H Enter");
  EXPECT_EQ(run.exit_code, 3);  // the script ended inside the help window
  EXPECT_THAT(run.err, HasSubstr("the key script ended before the module was left"));
  EXPECT_THAT(screen(), HasSubstr("Rebuild files"));
  EXPECT_THAT(screen(), HasSubstr("Press Esc during the rebuild"));
  run = run_keys("Alt-H Enter Esc Down Down Enter");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(screen(), Not(HasSubstr("Esc closes")));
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
  EXPECT_EQ(run_qfix({"init", tree(), "--seed", "7", "--headers", "40", "--details", "300",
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
      const std::string line = "\n" + std::string(colour.key) + " = ";
      const std::size_t at = config.find(line);
      ASSERT_NE(at, std::string::npos) << colour.key;
      const std::size_t end = config.find('\n', at + 1);
      config.replace(
          at, end - at,
          "\n" + std::string(old_keys ? colour.old_key : colour.key) + " = 0x" + colour.value);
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

}  // namespace
