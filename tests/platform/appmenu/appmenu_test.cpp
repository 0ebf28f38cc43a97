// The menu bar: opening, moving, choosing, closing, the keys it takes and its definition file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "host/appmenu.h"
#include "platform/screen/cscape_api.h"
#include "platform/screen/pc_keys.h"
#include "tests/platform/support/platform_test.h"

namespace {

namespace key = cscape::key;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The menu's callback is a plain function that gets nothing but the command number, so what it
// records has to lie outside the fixture. SetUp empties it for each test.
std::vector<int32_t> commands;
void HOST_CALL record_command(int32_t command) {
  commands.push_back(command);
}

// The small f and f1 are deliberate: letters and key names are matched without regard to case. On
// the bar each title has a blank on either side, the first starting at column 1, so " File "
// covers columns 1 to 6, " Help " 7 to 12 and " Quit " 13 to 18. Only Help has an accelerator.
constexpr const char* kBar = R"([[entry]]
title = "File"
letter = "f"
command = 11

[[entry]]
title = "Help"
letter = "H"
command = 4
key = "f1"

[[entry]]
title = "Quit"
letter = "Q"
command = 99
)";

class MenuTest : public ::testing::Test {
 protected:
  // The empty script is enough for tests that only load and draw. Tests that open the bar call
  // use_headless again with their own keys after loading.
  void SetUp() override {
    commands.clear();
    dump = dir.path() / "screen.txt";
    cscape::use_headless("", dump, true);
  }
  // The menu goes before the screen is shut down, because unloading puts the covered top row back
  // on it.
  void TearDown() override {
    menu_unload();
    cscape::shutdown();
  }

  // Loads `content` as BAR.MNU through the module path without the extension.
  uint8_t load(std::string_view content) {
    dir.write("MENU/BAR.MNU", content);
    return menu_load(module_path().c_str(), record_command);
  }
  // The path has backslashes and no extension, the form the module itself passes; menu_load adds
  // .MNU, as the diagnostics show.
  std::string module_path() const { return dir.path().string() + "\\MENU\\BAR"; }

  platform_test::TempDir dir;
  platform_test::Diagnostics diagnostics;
  std::filesystem::path dump;
};

// The letter that opens an entry has a colour of its own, 0x74 against 0x70 for the rest. The
// blank second row shows that a closed bar uses one row only.
TEST_F(MenuTest, DrawsItsEntriesOnTheTopRow) {
  ASSERT_EQ(load(kBar), 1);
  EXPECT_EQ(cscape::screen().row_text(0).substr(0, 20), "  File  Help  Quit  ");
  EXPECT_EQ(cscape::screen().at(0, 2).attr, 0x74);  // the letter F
  EXPECT_EQ(cscape::screen().at(0, 3).attr, 0x70);
  EXPECT_EQ(cscape::screen().row_text(1), std::string(80, ' '));
}

// `offered` is the key handed to the menu, and `script` holds the keys the menu reads by itself
// once it is open. `taken` is 1 also when the bar was opened and closed without a command, so it
// says nothing about whether one ran.
struct KeyCase {
  const char* what;
  int32_t offered;
  const char* script;  // what the operator types while the bar is open
  uint8_t taken;
  std::vector<int32_t> commands;
  bool script_left;  // a key of the script is still there afterwards
};

class MenuKeyTest : public MenuTest, public ::testing::WithParamInterface<KeyCase> {};

// F12 is added behind each script as a marker. If the menu stops reading at the right key, F12 is
// the next key read. In the row with only Right nothing closes the bar, so the menu passes over
// F12 too, meets the end of the script and leaves no key.
TEST_P(MenuKeyTest, TakesItsKeysAndCallsBackWithTheEntrysNumber) {
  const KeyCase& c = GetParam();
  ASSERT_EQ(load(kBar), 1);
  cscape::use_headless(std::string(c.script) + " F12", dump, true);
  EXPECT_EQ(menu_offer_key(c.offered), c.taken) << c.what;
  EXPECT_THAT(commands, ElementsAreArray(c.commands)) << c.what;
  EXPECT_EQ(cscape::read_key(), c.script_left ? std::optional<int32_t>(key::f12) : std::nullopt)
      << c.what;
}

// Keys given as numbers have the scan code in the high byte and the character in the low one:
// 0x2300 is Alt-H, while 0x2368 is a plain h and is not taken. Moves go round: three times Right
// from File passes Help and Quit and is back at File, command 11. Tab and Shift-Tab move like
// Right and Left, so Tab Tab Shift-Tab ends on Help, command 4. The accelerator works only with
// the bar closed; while it is open, F1 changes nothing and Enter still runs File.
INSTANTIATE_TEST_SUITE_P(
    Table, MenuKeyTest,
    ::testing::Values(
        KeyCase{"F10 Enter: the first entry", key::f10, "Enter", 1, {11}, true},
        KeyCase{"F10 Right Enter", key::f10, "Right Enter", 1, {4}, true},
        KeyCase{"Right wraps", key::f10, "Right Right Right Enter", 1, {11}, true},
        KeyCase{"Left wraps", key::f10, "Left Enter", 1, {99}, true},
        KeyCase{"Tab and Shift-Tab", key::f10, "Tab Tab Shift-Tab Enter", 1, {4}, true},
        KeyCase{"Alt-H opens on Help", 0x2300, "Enter", 1, {4}, true},
        KeyCase{"Alt with a lower case letter in the file", 0x2100, "Enter", 1, {11}, true},
        KeyCase{"a letter while open moves there", key::f10, "q Enter", 1, {99}, true},
        KeyCase{"Esc closes without a command", key::f10, "Down Esc", 1, {}, true},
        KeyCase{"F10 closes again", 0x1000, "F10", 1, {}, true},
        KeyCase{"the script's end closes", key::f10, "Right", 1, {}, false},
        KeyCase{"closed: Down is not taken", key::down, "", 0, {}, true},
        KeyCase{"closed: Esc is not taken", key::esc, "", 0, {}, true},
        KeyCase{"closed: Enter is not taken", key::enter, "", 0, {}, true},
        KeyCase{"closed: a plain letter is not taken", 0x2368, "", 0, {}, true},
        KeyCase{"closed: an Alt letter it lacks", 0x2D00, "", 0, {}, true},
        KeyCase{"closed: the accelerator runs its entry", key::f1, "", 1, {4}, true},
        KeyCase{"closed: a key no entry has", key::function(2), "", 0, {}, true},
        KeyCase{"open: the accelerator is an ordinary key", key::f10, "F1 Enter", 1, {11}, true}));

TEST_F(MenuTest, TheOpenBarShowsItsSelectedEntry) {
  ASSERT_EQ(load(kBar), 1);
  cscape::use_headless("Esc", dump, true);
  menu_offer_key(0x2300);  // Alt-H; the dump is written when Esc is read
  const std::vector<std::string> attributes = platform_test::dump_attributes(dump);
  ASSERT_EQ(attributes.size(), 25u);
  // The dump has two hex digits for each cell, so column 7 starts at character 14 and six cells
  // take 12. Within the selected entry the letter still stands out, 0x1E against 0x1F.
  EXPECT_EQ(attributes[0].substr(7 * 2, 2 * 6), "1F1E1F1F1F1F");  // " Help " selected
  EXPECT_EQ(attributes[0].substr(1 * 2, 2 * 6), "707470707070");  // " File " not
  EXPECT_EQ(cscape::screen().at(0, 8).attr, 0x74);                // closed again afterwards
}

// Starts from 0 in the test, a value the bar does not use, so a callback that did not run fails
// the comparison as well.
uint8_t colour_seen;
void HOST_CALL see_colour(int32_t) {
  // Column 7 is the blank before Help: 0x1F while Help is selected in the open bar, 0x70 once the
  // bar is closed.
  colour_seen = cscape::screen().at(0, 7).attr;
}

TEST_F(MenuTest, TheCallbackRunsAfterTheBarClosed) {
  ASSERT_EQ(load(kBar), 1);
  colour_seen = 0;
  // Loads the file that load() wrote a second time, without an unload between, so that see_colour
  // takes the place of record_command.
  ASSERT_EQ(menu_load(module_path().c_str(), see_colour), 1);
  cscape::use_headless("Enter", dump, true);
  EXPECT_EQ(menu_offer_key(0x2300), 1);
  EXPECT_EQ(colour_seen, 0x70);
}

// The text is written before loading, because the bar covers the row from then on. Getting it back
// shows that the menu kept the row; F10 no longer opens anything and runs no command.
TEST_F(MenuTest, UnloadPutsTheTopRowBackAndTakesNoMoreKeys) {
  cscape::screen().text(0, 0, "underneath", 0x07);
  ASSERT_EQ(load(kBar), 1);
  menu_unload();
  EXPECT_EQ(cscape::screen().row_text(0).substr(0, 10), "underneath");
  EXPECT_EQ(menu_offer_key(key::f10), 0);
  EXPECT_THAT(commands, IsEmpty());
}

// A failed load returns 0, gives one diagnostic with the full file name and leaves no bar behind
// to take F10.
TEST_F(MenuTest, MissingDefinitionDoesNotLoad) {
  EXPECT_EQ(menu_load((dir.path().string() + "\\NONE").c_str(), record_command), 0);
  ASSERT_EQ(diagnostics.lines().size(), 1u);
  EXPECT_THAT(diagnostics.lines()[0], StartsWith(dir.path().string() + "\\NONE.MNU: can't open"));
  EXPECT_EQ(menu_offer_key(key::f10), 0);
}

// `line` counts from 1 and must be the one the diagnostic names. An empty `reason` matches any
// text, for the syntax error whose wording comes from the parser.
struct BadBar {
  const char* what;
  const char* content;
  int line;
  const char* reason;
};

class BadBarTest : public MenuTest, public ::testing::WithParamInterface<BadBar> {};

// One fault must give exactly one diagnostic, in the form path, line, reason. The path is the one
// passed to menu_load with .MNU added, backslashes included.
TEST_P(BadBarTest, DoesNotLoadAndNamesFileAndLine) {
  const BadBar& bad = GetParam();
  EXPECT_EQ(load(bad.content), 0) << bad.what;
  ASSERT_EQ(diagnostics.lines().size(), 1u) << bad.what;
  EXPECT_THAT(diagnostics.lines()[0],
              StartsWith(module_path() + ".MNU:" + std::to_string(bad.line) + ": "))
      << bad.what;
  EXPECT_THAT(diagnostics.lines()[0], HasSubstr(bad.reason)) << bad.what;
  EXPECT_EQ(menu_offer_key(key::f10), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadBarTest,
    ::testing::Values(
        BadBar{"syntax", "[[entry]]\ntitle = Help\n", 2, ""},
        BadBar{"no entry", "# nothing\n", 1, "at least one [[entry]]"},
        BadBar{"no command", "[[entry]]\ntitle = \"Help\"\nletter = \"H\"\n", 1,
               "needs a 'command'"},
        BadBar{"letter too long", "[[entry]]\ntitle = \"Help\"\nletter = \"He\"\ncommand = 4\n", 3,
               "needs a 'letter'"},
        // A value of the wrong type is told at its own line, not at its entry's.
        BadBar{"title not a text", "[[entry]]\ntitle = 5\nletter = \"H\"\ncommand = 4\n", 2,
               "needs a 'title'"},
        BadBar{"command not a number",
               "[[entry]]\ntitle = \"Help\"\nletter = \"H\"\ncommand = \"4\"\n", 4,
               "needs a 'command'"},
        BadBar{"unknown key",
               "[[entry]]\ntitle = \"Help\"\nletter = \"H\"\ncommand = 4\nhotkey = 1\n", 5,
               "unknown key 'hotkey'"},
        BadBar{"two entries, one letter",
               "[[entry]]\ntitle = \"Help\"\nletter = \"H\"\ncommand = 4\n"
               "[[entry]]\ntitle = \"Halt\"\nletter = \"h\"\ncommand = 5\n",
               5, "opens two entries"},
        BadBar{"accelerator F10",
               "[[entry]]\ntitle = \"Help\"\nletter = \"H\"\ncommand = 4\nkey = \"F10\"\n", 5,
               "'key' must name one key"},
        BadBar{"accelerator an Alt letter",
               "[[entry]]\ntitle = \"Help\"\nletter = \"H\"\ncommand = 4\nkey = \"Alt-Q\"\n", 5,
               "'key' must name one key"},
        BadBar{"accelerator of two keys",
               "[[entry]]\ntitle = \"Help\"\nletter = \"H\"\ncommand = 4\nkey = \"F1 F2\"\n", 5,
               "'key' must name one key"},
        BadBar{"accelerator typed during an operation",
               "[[entry]]\ntitle = \"Help\"\nletter = \"H\"\ncommand = 4\nkey = \"@F1\"\n", 5,
               "'key' must name one key"},
        BadBar{"accelerator no key",
               "[[entry]]\ntitle = \"Help\"\nletter = \"H\"\ncommand = 4\nkey = \"Hyper\"\n", 5,
               "'key' must name one key"},
        BadBar{"accelerator not a text",
               "[[entry]]\ntitle = \"Help\"\nletter = \"H\"\ncommand = 4\nkey = 59\n", 5,
               "'key' must name one key"},
        BadBar{"two entries, one accelerator",
               "[[entry]]\ntitle = \"Help\"\nletter = \"H\"\ncommand = 4\nkey = \"F1\"\n"
               "[[entry]]\ntitle = \"Quit\"\nletter = \"Q\"\ncommand = 5\nkey = \"f1\"\n",
               6, "the key f1 runs two entries"}));

// Runs the bar that ships with the module, so a change to that file's letters, order or command
// numbers has to be followed here.
TEST_F(MenuTest, ShippedBarHasHelpLeaveAndExitAndF1ForHelp) {
  const std::string path = (platform_test::shipped_tree() / "MODULES/QFIX/QFIX").string();
  ASSERT_EQ(menu_load(path.c_str(), record_command), 1);
  EXPECT_TRUE(diagnostics.lines().empty());
  // The offers below share this one script. The three Alt keys use one Enter each, for 4, 18 and
  // 7. F10 then opens on the first entry, and Right Right Enter runs the third, 7 again. F1 runs
  // Help at once and reads no key.
  cscape::use_headless("Enter Enter Enter Right Right Enter", dump, true);
  EXPECT_EQ(menu_offer_key(0x2300), 1);  // Alt-H
  EXPECT_EQ(menu_offer_key(0x2600), 1);  // Alt-L
  EXPECT_EQ(menu_offer_key(0x2D00), 1);  // Alt-X
  EXPECT_EQ(menu_offer_key(key::f10), 1);
  EXPECT_EQ(menu_offer_key(key::f1), 1);  // Help's accelerator, with the bar closed
  EXPECT_THAT(commands, ElementsAre(4, 18, 7, 7, 4));
}

}  // namespace
