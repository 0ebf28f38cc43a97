// The host program's reading of qfix.toml: the colours of [settings] under their keys and under
// the old keys that earlier trees wrote, without running the program.
#include <gmock/gmock.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "qfix/tree/host_config.h"
#include "tests/support/files.h"

using qfix_tool::ConfigError;
using qfix_tool::HostConfig;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Each colour key, its old key and the field of the host's settings it sets: what an operator's
// qfix.toml relies on.
struct ColourCase {
  const char* key;
  const char* old_key;
  uint8_t HostConfig::*field;
};

constexpr ColourCase kColourCases[] = {
    {"main_selected_colour", "main_colour", &HostConfig::main_colour},
    {"main_title_colour", "main_colour2", &HostConfig::main_colour2},
    {"popup_text_colour", "popup_colour_c", &HostConfig::popup_colour_c},
    {"popup_selected_colour", "popup_colour_a", &HostConfig::popup_colour_a},
    {"popup_frame_colour", "popup_colour_d", &HostConfig::popup_colour_d},
    {"popup_title_colour", "popup_colour_b", &HostConfig::popup_colour_b},
};

// For the names of failed cases.
void PrintTo(const ColourCase& colour, std::ostream* out) {
  *out << colour.key;
}

// No colour's default: a field that takes it was set by the file.
constexpr uint8_t kGiven = 0xA5;

class ConfigFileTest : public ::testing::Test {
 protected:
  HostConfig load(const std::string& text) {
    dir.write(qfix_tool::kConfigFile, text);
    return qfix_tool::load_host_config(dir.path());
  }
  // The message of the ConfigError that `text` gives; "" when it loads.
  std::string error_of(const std::string& text) {
    try {
      load(text);
    } catch (const ConfigError& error) {
      return error.what();
    }
    return "";
  }
  std::string file() const { return dir / qfix_tool::kConfigFile; }

  TempDir dir;
};

class ColourKeyTest : public ConfigFileTest, public ::testing::WithParamInterface<ColourCase> {
 protected:
  // Every colour but the one of this case keeps its default.
  void expect_only_this_colour_set(const HostConfig& config) const {
    const HostConfig defaults;
    for (const ColourCase& other : kColourCases) {
      const uint8_t expected = other.field == GetParam().field ? kGiven : defaults.*other.field;
      EXPECT_EQ(config.*other.field, expected) << other.key;
    }
  }
};

TEST_P(ColourKeyTest, TheKeySetsItsFieldAndNoOther) {
  ASSERT_NE(HostConfig{}.*GetParam().field, kGiven);
  expect_only_this_colour_set(
      load("[settings]\n" + std::string(GetParam().key) + " = " + std::to_string(kGiven) + "\n"));
}

TEST_P(ColourKeyTest, TheOldKeyStillSetsTheSameField) {
  expect_only_this_colour_set(load("[settings]\n" + std::string(GetParam().old_key) + " = " +
                                   std::to_string(kGiven) + "\n"));
}

TEST_P(ColourKeyTest, BothKeysAreAnErrorThatNamesTheKeyToKeep) {
  const std::string key = GetParam().key, old_key = GetParam().old_key;
  // In either order, the message points at the old key's line.
  EXPECT_EQ(error_of("[settings]\n" + key + " = 1\n" + old_key + " = 2\n"),
            file() + ":3: " + old_key + " is the old name of " + key +
                ", which line 2 gives as well; keep only " + key);
  EXPECT_EQ(error_of("[settings]\n" + old_key + " = 2\n" + key + " = 1\n"),
            file() + ":2: " + old_key + " is the old name of " + key +
                ", which line 3 gives as well; keep only " + key);
}

TEST_P(ColourKeyTest, AValueOutOfRangeNamesTheKeyAsWritten) {
  for (const std::string key : {GetParam().key, GetParam().old_key}) {
    EXPECT_EQ(error_of("[settings]\n" + key + " = 256\n"),
              file() + ":2: " + key + " must be a whole number from 0 to 255");
  }
}

INSTANTIATE_TEST_SUITE_P(Colours, ColourKeyTest, ::testing::ValuesIn(kColourCases),
                         [](const auto& info) { return std::string(info.param.key); });

// What `qfix init` writes: every colour under its key, none under its old one, at the defaults.
TEST_F(ConfigFileTest, TheDefaultTextNamesTheColoursByTheirKeys) {
  const std::string text = qfix_tool::default_config_text();
  const HostConfig config = load(text);
  const HostConfig defaults;
  for (const ColourCase& colour : kColourCases) {
    EXPECT_THAT(text, HasSubstr(std::string("\n") + colour.key + " = ")) << colour.key;
    EXPECT_THAT(text, Not(HasSubstr(std::string("\n") + colour.old_key + " = "))) << colour.key;
    EXPECT_EQ(config.*colour.field, defaults.*colour.field) << colour.key;
  }
}

// A key or table that is not read is a mistake, never left at its default silently: named with
// its line and the nearest known name.
TEST_F(ConfigFileTest, AnUnknownKeyOrTableIsAnErrorNamingTheNearestKnownName) {
  struct Case {
    const char* text;
    const char* message;  // after "FILE:"
  };
  const Case cases[] = {
      {"[prefixes]\ndta = \"OTHER/\"\n",
       "2: unknown key 'dta' in [prefixes]; the nearest known key is 'data'"},
      {"[settings]\ndone_signal = 1\n\n[setings]\ndone_signal = 0\n",
       "4: unknown table [setings]; the nearest known table is [settings]"},
      {"root = \"./\"\n", "1: 'root' belongs in [prefixes]"},
      {"[host]\ndata = \"DATA/\"\n", "2: 'data' belongs in [prefixes], not in [host]"},
      {"[settings]\npopup_signal_onn = true\n",
       "2: unknown key 'popup_signal_onn' in [settings]; the nearest known key is "
       "'popup_signal_on'"},
      {"colours = 3\n", "1: unknown key 'colours'; the nearest known table is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(error_of(c.text), HasSubstr(file() + ":" + c.message));
  }
  // Every key the reader takes, in the tables it belongs to, loads.
  EXPECT_EQ(error_of(qfix_tool::default_config_text()), "");
}

// [backup]: the default keeps 2 sessions in BACKUP of the tree by link; the values keep their
// ranges, and a folder may be absolute.
TEST_F(ConfigFileTest, TheBackupSettingsAndTheirLimits) {
  const HostConfig defaults = load("");
  EXPECT_EQ(defaults.backup_keep, 2);
  EXPECT_EQ(defaults.backup_directory, dir.path() / "BACKUP");
  EXPECT_FALSE(defaults.backup_always_copy);
  EXPECT_EQ(load(qfix_tool::default_config_text()).backup_directory, defaults.backup_directory);

  const std::filesystem::path elsewhere = std::filesystem::absolute(dir.path() / "elsewhere");
  const HostConfig given = load("[backup]\nkeep = 0\nalways_copy = true\nfolder = \"" +
                                slashed(elsewhere.string()) + "/\"\n");
  EXPECT_EQ(given.backup_keep, 0);
  EXPECT_TRUE(given.backup_always_copy);
  EXPECT_EQ(slashed(given.backup_directory.string()), slashed(elsewhere.string()));

  struct Case {
    const char* text;
    const char* message;  // after "FILE:"
  };
  const Case cases[] = {
      {"[backup]\nkeep = -1\n", "2: keep must be a whole number from 0 to 1000"},
      {"[backup]\nkeep = 1001\n", "2: keep must be a whole number from 0 to 1000"},
      {"[backup]\nalways_copy = 1\n", "2: always_copy must be true or false"},
      {"[backup]\nfolder = \"\"\n", " folder in [backup] must name a folder"},
      {"[backup]\nkept = 3\n",
       "2: unknown key 'kept' in [backup]; the nearest known key is 'keep'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(error_of(c.text), HasSubstr(file() + ":" + c.message));
  }
}

}  // namespace
