// Error log record and its request, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "module/module_state.h"
#include "report/error_log.h"
#include "tests/fake/fake_host.h"

namespace {

// All 128 bytes are taken, without a stop at a NUL, so the padding is compared too.
std::string text_of(const ErrorRecord& record) {
  return std::string(record.text, 128);
}
std::string identity_of(const ErrorRecord& record) {
  return std::string(record.identity, 8);
}
std::string spaces(std::size_t n) {
  return std::string(n, ' ');
}

// A repeating alphabet makes a cut at the wrong place show: index 72 of the text is 'u', index 73
// is 'v'.
std::string letters(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text += static_cast<char>('a' + i % 26);
  }
  return text;
}

class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = &fake_reset();
    module_reset();
  }
  FakeHost* host = nullptr;
};

TEST_F(ErrorLogTest, TextKeepsItsTailWithoutLeadingSpaces) {
  const std::string long_text = letters(200);
  std::string spaced = letters(130);
  // Of 130 characters the first 2 are cut, so indexes 2 and 3 lead the tail; without them 126
  // letters are left and two spaces fill the field.
  spaced[2] = ' ';
  spaced[3] = ' ';
  struct Case {
    const char* name;
    const char* text;  // null: no message
    std::string stored;
  };
  const std::string exactly = letters(128);
  const std::string one_less = letters(127);
  const Case cases[] = {
      {"200 characters", long_text.c_str(), long_text.substr(72)},
      {"128 characters", exactly.c_str(), exactly},
      {"127 characters", one_less.c_str(), one_less + " "},
      {"leading spaces", "   abc", "abc" + spaces(125)},
      // the cut tail begins with the two spaces, which then go
      {"130 with spaces at 3 and 4", spaced.c_str(), spaced.substr(4) + spaces(2)},
      {"empty", "", spaces(128)},
      {"null", nullptr, spaces(128)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errlog_post(host->identity, 0x80007530, c.text);
    ASSERT_EQ(host->posted.size(), 1u);
    EXPECT_EQ(text_of(host->posted[0]), c.stored);
    // The fake is not reset between cases, so both lists are emptied for the count of one and
    // index 0 to mean the current case.
    host->posted.clear();
    host->requests.clear();
  }
}

TEST_F(ErrorLogTest, ShortTextAfterLongKeepsNothingOfIt) {
  // At 153 characters the path fills the whole text field, so any byte the second post failed to
  // overwrite would show.
  const std::string long_path = "C:\\" + letters(150);
  errlog_post(host->identity, 1, long_path.c_str());
  errlog_post(host->identity, 2, "C:\\X");
  EXPECT_EQ(text_of(error_record), "C:\\X" + spaces(124));
}

TEST_F(ErrorLogTest, FixedFieldsOfEveryRecord) {
  errlog_post(host->identity, 0x85F5E102, "C:\\DATA\\QHEAD.DBF");
  const ErrorRecord& record = host->posted.at(0);
  EXPECT_EQ(record.kind, 5);
  EXPECT_EQ(record.code, 0x85F5E102u);
  EXPECT_EQ(std::string(record.tag, 4), "    ");
  EXPECT_EQ(record.align[0], 0);
  EXPECT_EQ(record.align[1], 0);
  EXPECT_EQ(identity_of(record), "OPERATOR");
}

// The record's copy drops leading spaces, ends at the first NUL and is padded with spaces; the
// request takes the eight raw bytes, even those after the NUL.
TEST_F(ErrorLogTest, IdentityStoredPaddedWhileTheRequestCarriesItsBytes) {
  struct Case {
    const char* name;
    // Eight bytes with no terminator of their own, hence the explicit lengths below.
    char area[8];
    bool present;
    std::string stored;
    std::string carried;  // bytes 4 to 11 of the request
  };
  const Case cases[] = {
      {"AB and a NUL",
       {'A', 'B', '\0', 'x', 'y', 'z', 'w', 'q'},
       true,
       "AB      ",
       std::string("AB\0xyzwq", 8)},
      {"eight spaces", {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, true, spaces(8), spaces(8)},
      {"leading spaces",
       {' ', ' ', 'O', 'P', '\0', 0, 0, 0},
       true,
       "OP      ",
       std::string("  OP\0\0\0\0", 8)},
      {"none", {}, false, spaces(8), std::string(8, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host = &fake_reset();
    std::memcpy(host->identity, c.area, 8);
    host->has_identity = c.present;
    errlog_post(c.present ? host->identity : nullptr, 3, "x");
    EXPECT_EQ(identity_of(host->posted.at(0)), c.stored);
    EXPECT_EQ(std::string(host->requests.at(0).identity, 8), c.carried);
  }
}

// An identity longer than 8 characters: only its first 8 are looked at.
TEST_F(ErrorLogTest, LongIdentityIsCutToEight) {
  // Ten characters, of which the final O and R must not reach the record.
  const char identity[] = "SUPERVISOR";
  errlog_post(identity, 3, "x");
  EXPECT_EQ(identity_of(error_record), "SUPERVIS");
}

TEST_F(ErrorLogTest, RequestIsZeroButForItsFields) {
  errlog_post(host->identity, 7, "text");
  ASSERT_EQ(host->requests.size(), 1u);
  const PostRequest& request = host->requests[0];
  const auto* bytes = reinterpret_cast<const uint8_t*>(&request);
  EXPECT_EQ(request.record, &error_record);
  EXPECT_EQ(request.record_length, 148);
  EXPECT_EQ(request.marker, 0xFFFF);
  EXPECT_EQ(std::string(request.identity, 8), "OPERATOR");
  for (std::size_t i = 0; i < sizeof request; ++i) {
    // Three ranges hold the named fields, bytes 4 to 11 being the identity; a change to the layout
    // of PostRequest has to be followed here.
    const bool named = (i >= 4 && i < 12) || (i >= 16 && i < 22) || (i >= 44 && i < 46);
    if (!named) {
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
  }
}

TEST_F(ErrorLogTest, FieldPadReadsAndWritesNothingPastTheWidth) {
  // Width 8 covers three spaces and A to E: the letters move to the front, three spaces follow,
  // and F, G, H and the NUL stay untouched.
  char area[12] = {' ', ' ', ' ', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '\0'};
  field_pad(area, 8);
  EXPECT_EQ(std::string(area, 12), std::string("ABCDE   FGH\0", 12));

  // The array ends with the width, so a search for a NUL beyond it would leave the array.
  char all_spaces[4] = {' ', ' ', ' ', ' '};
  field_pad(all_spaces, 4);
  EXPECT_EQ(std::string(all_spaces, 4), "    ");

  // The text ends at the NUL in index 1; the four z after it become spaces.
  char nul_inside[6] = {'a', '\0', 'z', 'z', 'z', 'z'};
  field_pad(nul_inside, 6);
  EXPECT_EQ(std::string(nul_inside, 6), "a     ");
}

}  // namespace
