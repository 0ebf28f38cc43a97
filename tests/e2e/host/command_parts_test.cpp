// The parts the program's subcommands share, tested without running the program: how a
// subcommand is wired (run_on_choice), the count-and-plural helper, the texts a recovery names
// its positions with, and the reading of the file failures a run posted to the error log.
#include <gmock/gmock.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qfix/commands/command.h"
#include "qfix/commands/errors_command.h"
#include "qfix/commands/records_command.h"
#include "report/error_log.h"
#include "tests/support/files.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(CommandPartsTest, CountedPutsTheNounInThePluralUnlessTheCountIsOne) {
  struct Case {
    uint64_t count;
    const char* noun;
    const char* text;
  };
  const Case cases[] = {
      {0, "record", "0 records"},
      {1, "record", "1 record"},
      {2, "record", "2 records"},
      {1, "header record", "1 header record"},
      {40, "other fault", "40 other faults"},
      {18446744073709551615u, "page", "18446744073709551615 pages"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qfix_tool::counted(c.count, c.noun), c.text) << c.count << " " << c.noun;
  }
}

// The options of a wired subcommand, with where its work says what it was given.
struct Options {
  int number = 0;
  std::vector<std::string>* ran = nullptr;
};

int work(const Options& options) {
  options.ran->push_back("work " + std::to_string(options.number));
  if (options.number < 0) {
    qfix_tool::refuse("FILE", "held by another");
  }
  return options.number;
}

// Two subcommands wired to the same work: the one chosen runs, once, with its own options, and
// what it gives or throws reaches the caller of the parse.
TEST(CommandPartsTest, RunOnChoiceRunsTheChosenCommandsWorkWithItsOptions) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> ran;
    int exit_code;  // kept at 99 when nothing set it
    bool refused;
  };
  const Case cases[] = {
      {{"one", "--number", "3"}, {"work 3"}, 3, false},
      {{"two", "--number", "0"}, {"work 0"}, 0, false},
      {{"two"}, {"work 7"}, 7, false},
      {{"one", "--number", "-1"}, {"work -1"}, 99, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + std::to_string(c.words.size()));
    std::vector<std::string> ran;
    int exit_code = 99;
    CLI::App app;
    for (const char* name : {"one", "two"}) {
      auto options = std::make_shared<Options>();
      options->number = std::string(name) == "two" ? 7 : 0;
      options->ran = &ran;
      CLI::App* command = app.add_subcommand(name);
      command->add_option("--number", options->number);
      qfix_tool::run_on_choice(command, options, exit_code, work);
    }
    std::vector<std::string> words(c.words.rbegin(), c.words.rend());  // CLI11 takes them reversed
    bool refused = false;
    try {
      app.parse(words);
    } catch (const qfix_tool::RefusedError& e) {
      refused = true;
      EXPECT_STREQ(e.what(), "FILE: held by another");
      EXPECT_EQ(qfix_tool::exit_status_of(e), qfix_tool::kExitFaults);
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(exit_code, c.exit_code);
  }
}

TEST(CommandPartsTest, PositionsAreNamedAsRangesWithTheRestElided) {
  struct Case {
    std::vector<records::PositionRange> ranges;
    uint64_t total;
    const char* text;
  };
  const Case cases[] = {
      {{}, 0, ""},
      {{{3, 3}}, 1, "3"},
      {{{3, 3}, {7, 9}}, 4, "3, 7-9"},
      {{{3, 3}, {7, 9}}, 5, "3, 7-9, ..."},  // fewer listed than lost
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qfix_tool::positions_text(c.ranges, c.total), c.text) << c.text;
  }
  EXPECT_EQ(qfix_tool::left_out_text({4, 5, 9}), "4, 5, 9");
  EXPECT_EQ(qfix_tool::positions_json({{3, 3}, {7, 9}}).dump(), "[[3,3],[7,9]]");
  EXPECT_EQ(qfix_tool::damaged_range_text({6, 6, records::FilePart::records, -1}),
            "page 6, the records");
  EXPECT_EQ(qfix_tool::damaged_range_text({7, 9, records::FilePart::index, 0}),
            "pages 7-9, the index of key 0");
}

TEST(CommandPartsTest, OnlyAFileCallsFailureCarriesAnErrno) {
  for (const int number : {0, EACCES, ENOENT, 4095}) {
    EXPECT_EQ(qfix_tool::errno_of(error_code_errno(number)), number);
  }
  for (const uint32_t code : {error_code_errno(4096), error_code_errno(ENOENT) & 0x7FFFFFFFu,
                              kErrorPopupSet, 0x80000000u | 99999999u, 0u}) {
    EXPECT_EQ(qfix_tool::errno_of(code), std::nullopt) << std::hex << code;
  }
}

// An error log record as the module posts it.
std::string posted(uint32_t code, std::string_view text, uint16_t kind = kErrorRecordKind) {
  ErrorRecord record{};
  record.kind = kind;
  std::memset(record.identity, ' ', sizeof record.identity);
  std::memcpy(record.identity, "QFIX", 4);
  record.code = code;
  std::memset(record.tag, ' ', sizeof record.tag);
  std::memset(record.text, ' ', sizeof record.text);
  std::memcpy(record.text, text.data(), text.size());
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// A run reads back the failures it posted: those past the log's size before it, of file calls
// only, from records of the form a poster gives, the path without its padding.
TEST(CommandPartsTest, TheFileFailuresPostedAreThoseAppendedSinceTheGivenSize) {
  TempDir dir;
  const std::string log = (dir.path() / "ERRORS.LOG").string();
  EXPECT_THAT(qfix_tool::file_failures_posted(log, 0), IsEmpty()) << "no log yet";
  std::string damaged = posted(error_code_errno(EIO), "DATA\\BROKEN.DBF");
  damaged[30] = '\x01';  // a control character in the text
  write_bytes(log, posted(error_code_errno(ENOENT), "DATA\\QHEAD.DBF") +
                       posted(kErrorPopupSet, "POPUPS\\QFIX.L03") + damaged +
                       posted(error_code_errno(EACCES), "DATA\\QREP.DBF"));
  const auto failures = [&](uintmax_t bytes_before) {
    std::vector<std::string> seen;
    for (const qfix_tool::PostedFailure& failure :
         qfix_tool::file_failures_posted(log, bytes_before)) {
      seen.push_back(std::to_string(failure.error_number) + " " + failure.path);
    }
    return seen;
  };
  const std::string enoent = std::to_string(ENOENT) + " DATA\\QHEAD.DBF";
  const std::string eacces = std::to_string(EACCES) + " DATA\\QREP.DBF";
  EXPECT_THAT(failures(0), ElementsAre(enoent, eacces));
  EXPECT_THAT(failures(sizeof(ErrorRecord)), ElementsAre(eacces));
  EXPECT_THAT(failures(4 * sizeof(ErrorRecord)), IsEmpty());
}

}  // namespace
