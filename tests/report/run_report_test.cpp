// Run report: the bytes of FIXLOG.TXT, page by page, and its copy FIXLOG.TX1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "module/module_state.h"
#include "report/error_log.h"
#include "report/run_report.h"
#include "tests/fake/fake_host.h"
#include "tests/support/file_faults.h"
#include "tests/support/files.h"

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

// Runs reports through report_open, report_write and report_close against a fake host and a
// temporary directory, then compares the bytes of the log and its copy with text built by the
// helpers below. The host's scripted clock values supply a start and an end for a report, which
// makes the expected text exact. The counters in report_state are checked along the way, because
// they decide where a page ends. Later tests cover appending, empty reports and failures of the
// copy and of the open.
constexpr char kSeparator[] = "------------------------------------------------\r\n";

// A page's first two physical lines: the title line and a blank one. The date is fixed text, so
// the host has to give the same date for a comparison to hold.
std::string header(int page) {
  return " ** Fix Report Log **   Date: 12/22/26  Page " + std::to_string(page) + "\r\n\r\n";
}

// Starts with a line end of its own, which leaves a blank line after the last report line, and
// closes with a form feed, so a following report begins on a fresh page.
std::string trailer(const std::string& start, const std::string& end) {
  return "\r\n\r\n   ** report complete:  start " + start + "   end " + end + "\r\n\f";
}

// Both ends are included: lines(53, 53) is one line, and a `from` above `to` gives an empty
// string.
std::string lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) {
    text += "line " + std::to_string(i) + "\r\n";
  }
  return text;
}

class RunReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = &fake_reset();
    host->root_prefix = dir.path().string() + "/";
    std::filesystem::create_directories(dir.path() / "MODULES" / "QFIX");
    // Only the start value 100 gives 10:00:00; whatever else the clock returns reads as the end
    // time, so swapped times would show up in the trailer.
    host->time_for = [](hc_time time) { return time == 100 ? "10:00:00" : "10:05:30"; };
    module_reset();
    module_state.context = &host->context;
  }
  void TearDown() override {
    // A failed ASSERT leaves a test before its report_close. The stream is closed here, while
    // `dir` still exists, since members are destroyed after TearDown.
    if (report_state.report_stream != nullptr) {
      std::fclose(report_state.report_stream);
    }
    // The call table is global, so the routing that file_faults installs must not reach the next
    // test.
    file_calls_reset();
  }
  std::string report() const { return read_bytes(dir / "MODULES/QFIX/FIXLOG.TXT"); }
  std::string copy() const { return read_bytes(dir / "MODULES/QFIX/FIXLOG.TX1"); }

  void write_lines(int from, int to) {
    for (int i = from; i <= to; ++i) {
      report_write(("line " + std::to_string(i)).c_str());
    }
  }

  FakeHost* host = nullptr;
  TempDir dir;
};

TEST_F(RunReportTest, RebuildSummaryByteForByte) {
  host->now_values = {100, 130};
  ASSERT_EQ(report_open("Fix Report Log"), 1);
  report_write("QHEAD reads terminated with 9");
  // The page opening accounts for four (the separator, the title and its blank line are already
  // counted), and this first line makes five.
  EXPECT_EQ(report_state.report_line, 5);
  report_write("  QHEAD records read: 2\n");
  report_write("  QREP records read: 5\n");
  // Two more calls add two, although each text ends in its own \n and so leaves a blank line in
  // the file.
  EXPECT_EQ(report_state.report_line, 7);
  ASSERT_EQ(report_close(), 1);
  const std::string expected = std::string(kSeparator) + header(1) +
                               "QHEAD reads terminated with 9\r\n"
                               "  QHEAD records read: 2\r\n\r\n"
                               "  QREP records read: 5\r\n\r\n" +
                               trailer("10:00:00", "10:05:30");
  EXPECT_EQ(report(), expected);
  EXPECT_EQ(copy(), expected);
  EXPECT_THAT(host->calls_starting("date_text"), ElementsAre("date_text(100,1,0,0,8)"));
  EXPECT_THAT(host->calls_starting("time_text"),
              ElementsAre("time_text(100,1,1,8)", "time_text(130,1,1,8)"));
}

TEST_F(RunReportTest, PagesHoldFiftyFiveCountedLines) {
  struct Case {
    int lines;
    std::string body;  // everything after the separator and before the trailer
    // False when the last line has just filled a page: the close then adds nothing after the form
    // feed.
    bool trailer;
  };
  // Page 1 takes 52 lines: the counter stands at 4 before the first, and 4 + 52 = 56 passes 55.
  // Page 2 has no separator, so it starts one lower and takes 53 lines, 53 to 105 (3 + 53 = 56).
  const Case cases[] = {
      // the trailer is not counted: after the 51st line (counter 55) it still fits on page 1
      {51, header(1) + lines(1, 51), true},
      // the 52nd line ends page 1: the form feed right after it, and no trailer then
      {52, header(1) + lines(1, 52) + "\f", false},
      // the 53rd begins page 2: its header right after the form feed, no separator
      {53, header(1) + lines(1, 52) + "\f" + header(2) + lines(53, 53), true},
      // the 105th ends page 2
      {105, header(1) + lines(1, 52) + "\f" + header(2) + lines(53, 105) + "\f", false},
      {106,
       header(1) + lines(1, 52) + "\f" + header(2) + lines(53, 105) + "\f" + header(3) +
           lines(106, 106),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // Reports append to an existing log, so the previous case's text would otherwise precede this
    // one.
    std::filesystem::remove(dir / "MODULES/QFIX/FIXLOG.TXT");
    host->now_values = {100, 130};
    report_open("Fix Report Log");
    write_lines(1, c.lines);
    report_close();
    EXPECT_EQ(report(), kSeparator + c.body + (c.trailer ? trailer("10:00:00", "10:05:30") : ""));
  }
}

TEST_F(RunReportTest, ALineWithItsOwnLineEndCountsOnce) {
  report_open("Fix Report Log");
  // With the 51 lines that follow this makes 52 calls, just enough to end page 1. Counting the
  // inner line end too would end the page one call earlier.
  report_write("two\nphysical lines");
  write_lines(2, 52);
  EXPECT_EQ(report_state.report_page, 2);
  // The new page is already counted from 1, but its header waits for the next line, so the file
  // ends at the form feed.
  EXPECT_EQ(report_state.report_line, 1);
  report_close();
  EXPECT_TRUE(report().ends_with("line 52\r\n\f"));
  EXPECT_NE(report().find("two\r\nphysical lines\r\n"), std::string::npos);
}

TEST_F(RunReportTest, EveryPageShowsTheStartDate) {
  // The end value falls on another date, so a header dated from anything but the start would
  // differ. Sixty lines pass the 52 of page 1, hence two headers and two date_text calls.
  host->now_values = {100, 90000};
  host->date_for = [](hc_time time) { return time == 100 ? "12/22/26" : "12/23/26"; };
  report_open("Fix Report Log");
  write_lines(1, 60);
  report_close();
  EXPECT_THAT(host->calls_starting("date_text"), Each(StartsWith("date_text(100,")));
  EXPECT_EQ(host->calls_starting("date_text").size(), 2u);
}

TEST_F(RunReportTest, ReportsFollowOneAnotherInTheSameFile) {
  // Two values are used per report, its start and then its end.
  host->now_values = {100, 130, 100, 130};
  report_open("Fix Report Log");
  report_write("first");
  report_close();
  report_open("Fix Report Log");
  report_write("second");
  report_close();
  const std::string one = kSeparator + header(1) + "first\r\n" + trailer("10:00:00", "10:05:30");
  // The second report gets its own separator and begins again at page 1.
  const std::string two = kSeparator + header(1) + "second\r\n" + trailer("10:00:00", "10:05:30");
  EXPECT_EQ(report(), one + two);
  EXPECT_EQ(copy(), one + two);
}

// The separator and header are written with the first line, not by the open, so a report without
// lines leaves earlier content unchanged.
TEST_F(RunReportTest, AReportWithoutLinesAppendsNothingAndIsStillCopied) {
  ASSERT_EQ(report_open("Fix Report Log"), 1);
  ASSERT_EQ(report_close(), 1);
  EXPECT_EQ(report(), "");
  EXPECT_EQ(copy(), "");
  write_bytes(dir / "MODULES/QFIX/FIXLOG.TXT", "earlier runs\r\n\f");
  report_open("Fix Report Log");
  report_close();
  EXPECT_EQ(report(), "earlier runs\r\n\f");
  EXPECT_EQ(copy(), "earlier runs\r\n\f");
#if !defined(_WIN32)  // no modes there beyond read-only
  EXPECT_EQ(file_mode(dir / "MODULES/QFIX/FIXLOG.TXT"), 0600u);
#endif
}

TEST_F(RunReportTest, AFailedCopyIsPostedAndTheCloseStillSucceeds) {
  // A directory under the copy's name makes opening it for writing fail with EISDIR.
  std::filesystem::create_directory(dir / "MODULES/QFIX/FIXLOG.TX1");
  host->now_values = {100, 130};
  ASSERT_EQ(report_open("Fix Report Log"), 1);
  report_write("line 1");
  EXPECT_EQ(report_close(), 1);
  EXPECT_EQ(report(), kSeparator + header(1) + lines(1, 1) + trailer("10:00:00", "10:05:30"));
  ASSERT_EQ(host->posted.size(), 1u);
  EXPECT_EQ(host->posted[0].code, error_code_errno(EISDIR));
  // The posted text is a fixed-size field padded with blanks, so it is taken by size and trimmed
  // before the comparison.
  const std::string text(host->posted[0].text, sizeof host->posted[0].text);
  EXPECT_EQ(text.substr(0, text.find_last_not_of(' ') + 1),
            host->root_prefix + "MODULES\\QFIX\\FIXLOG.TX1");
}

TEST_F(RunReportTest, WithoutAnOpenReportNothingIsWrittenOrCopied) {
  // Writing with no report open returns 1, the same as success, so callers need not check for an
  // open report.
  EXPECT_EQ(report_write("lost"), 1);
  EXPECT_EQ(report_close(), 1);
  EXPECT_FALSE(file_exists(dir / "MODULES/QFIX/FIXLOG.TXT"));
  EXPECT_FALSE(file_exists(dir / "MODULES/QFIX/FIXLOG.TX1"));
}

TEST_F(RunReportTest, OpenFailuresLeaveTheReportNotOpen) {
  // The directory is missing.
  host->root_prefix = dir.path().string() + "/nowhere/";
  EXPECT_EQ(report_open("Fix Report Log"), 0);
  EXPECT_EQ(report_state.report_stream, nullptr);
  report_write("lost");
  report_close();
  EXPECT_TRUE(host->posted.empty());  // no copy was tried
  // The path does not fit: nothing is opened under a shortened one.
  host->root_prefix = dir.path().string() + "/" + std::string(260, 'r') + "/";
  EXPECT_EQ(report_open("Fix Report Log"), 0);
  EXPECT_EQ(report_state.report_stream, nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "MODULES/QFIX"));
  // The stream cannot be attached: the file made by the open stays, empty, and is not copied.
  host->root_prefix = dir.path().string() + "/";
  // The first fdopen fails while the open before it goes through, because only calls of the named
  // kind count towards the 1.
  file_faults::install_kind("fdopen", 1);
  EXPECT_EQ(report_open("Fix Report Log"), 0);
  // Shows that the injected fault was reached, and that the 0 did not come from an earlier
  // failure.
  EXPECT_EQ(file_faults::failed_call, "fdopen");
  EXPECT_EQ(report_state.report_stream, nullptr);
  report_close();
  EXPECT_EQ(report(), "");
  EXPECT_FALSE(file_exists(dir / "MODULES/QFIX/FIXLOG.TX1"));
}

}  // namespace
