// Empty: both live files replaced by their templates, header first.
#include "maintenance/empty.h"

#include "tests/maintenance/maintenance_fixture.h"
#include "tests/support/file_faults.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Each test begins with two headers and three details live, so an untouched file can be told from
// an emptied one.
class EmptyTest : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    set_live(headers({1, 2}), join({details(1, 2), details(2, 1)}));
  }
  // Matches the recorded line exactly; a signal with other arguments would not be counted.
  std::size_t signals() const { return host->count_call("scr_signal(7,10)"); }
};

TEST_F(EmptyTest, ReplacesBothFilesAndWritesNoLine) {
  fix_empty();
  EXPECT_THAT(live_headers(), IsEmpty());
  EXPECT_THAT(live_details(), IsEmpty());
  EXPECT_EQ(read_bytes(native("MODULES/QFIX/FIXLOG.TXT")), "");
  EXPECT_EQ(read_bytes(native("MODULES/QFIX/FIXLOG.TX1")), "");
  EXPECT_EQ(signals(), 1u);
  // Busy with the cursor on the busy field, then idle with it on the leave field.
  const std::size_t busy = host->find_call("scr_goto_field(screen1,3)");
  const std::size_t signal = host->find_call("scr_signal(7,10)");
  const std::size_t leave = host->find_call("scr_goto_field(screen1,2)");
  // The neighbouring entries are checked by position, so no other host call may slip between
  // protecting the field, moving the cursor and refreshing.
  EXPECT_EQ(host->calls[busy - 1], "scr_protect_field(screen1,1)");
  EXPECT_EQ(host->calls[busy + 1], "scr_refresh(screen1)");
  EXPECT_LT(busy, signal);
  EXPECT_LT(signal, leave);
  EXPECT_EQ(host->calls[leave - 1], "scr_protect_field(screen1,3)");
  EXPECT_EQ(host->calls[leave + 1], "scr_refresh(screen1)");
  // The counters keep what an earlier rebuild left.
  EXPECT_THAT(host->calls_starting("scr_set_field_text"), IsEmpty());
}

TEST_F(EmptyTest, TwoInARowSignalEachTime) {
  fix_empty();
  // Only the detail file is refilled, so the second run also covers a header file that is already
  // empty.
  FakeRecords::write_file(native("DATA/QREP.DBF"), kDetailLength, details(5, 1));
  fix_empty();
  EXPECT_EQ(signals(), 2u);
  // Comparing raw bytes also covers the magic and the record length, not just the absence of
  // records.
  EXPECT_EQ(read_bytes(native("DATA/QHEAD.DBF")),
            read_bytes(native("MODULES/QFIX/EMPTY/QHEAD.DBF")));
  EXPECT_EQ(read_bytes(native("DATA/QREP.DBF")), read_bytes(native("MODULES/QFIX/EMPTY/QREP.DBF")));
}

TEST_F(EmptyTest, AMissingTemplateStopsAtItsFile) {
  struct Case {
    const char* missing;
    bool header_emptied;
  };
  // The header file is copied first: without its template nothing changes, while a missing detail
  // template is met only after the headers are gone.
  const Case cases[] = {{"QHEAD.DBF", false}, {"QREP.DBF", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    reset_host();
    // Both templates are written again in each round because the round before removed one, and
    // reset_host does not restore them.
    FakeRecords::write_file(native("MODULES/QFIX/EMPTY/QHEAD.DBF"), kHeaderLength, {});
    FakeRecords::write_file(native("MODULES/QFIX/EMPTY/QREP.DBF"), kDetailLength, {});
    set_live(headers({1, 2}), join({details(1, 2), details(2, 1)}));
    std::filesystem::remove(native(std::string("MODULES/QFIX/EMPTY/") + c.missing));
    fix_empty();
    EXPECT_THAT(report_lines(), ElementsAre("CAN'T COPY FILE " + template_path(c.missing) + " to " +
                                            live_path(c.missing)));
    EXPECT_EQ(live_headers().empty(), c.header_emptied);
    // Holds in both cases, since the detail copy is either never reached or has no source.
    EXPECT_EQ(live_details(), join({details(1, 2), details(2, 1)}));
    EXPECT_EQ(signals(), 0u);
    EXPECT_EQ(host->posted.size(), 1u);
  }
}

TEST_F(EmptyTest, ALivePathThatDoesNotFitIsPostedAndReported) {
  // The 250-character directory makes the live path too long for the module. Only the prefix
  // changes; the files in DATA stay where live_headers reads them.
  host->data_prefix = root + std::string(250, 'd') + "\\";
  fix_empty();
  ASSERT_EQ(report_lines().size(), 1u);
  // Only the start of the line is pinned, leaving open how the overlong path is shown.
  EXPECT_THAT(report_lines()[0],
              ::testing::StartsWith("CAN'T COPY FILE " + template_path("QHEAD.DBF") + " to "));
  EXPECT_EQ(live_headers(), headers({1, 2}));
  EXPECT_EQ(signals(), 0u);
  ASSERT_EQ(host->posted.size(), 1u);
  EXPECT_EQ(host->posted[0].code, error_code_errno(ENAMETOOLONG));
}

// Every file call of the operation failed in turn: each live file is wholly as it was or wholly
// the template, the header file goes first, and the signal comes only when both were emptied.
TEST_F(EmptyTest, EveryFileCallFailedInTurn) {
  const auto old_headers = headers({1, 2});
  const auto old_details = join({details(1, 2), details(2, 1)});
  // There is no upper bound: the loop ends with the first round in which nth exceeds the number of
  // file calls, so that no fault fires.
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    reset_host();
    set_live(old_headers, old_details);
    // Installed after the live files are written and just before the operation under test.
    file_faults::install(nth, ENOSPC);
    fix_empty();
    // Taken before the reset and the reads below, so it tells only whether the operation met the
    // fault.
    const bool fired = !file_faults::failed_call.empty();
    file_calls_reset();
    const auto headers_after = live_headers();
    const auto details_after = live_details();
    EXPECT_TRUE(headers_after.empty() || headers_after == old_headers);
    EXPECT_TRUE(details_after.empty() || details_after == old_details);
    // Details still present mean the work is incomplete, so no signal may have been sent. If both
    // files are empty although a call failed, the signal count is not checked.
    if (!details_after.empty()) {
      EXPECT_EQ(signals(), 0u);
    } else {
      EXPECT_TRUE(headers_after.empty()) << "the detail file was emptied before the header file";
    }
    if (!fired) {
      EXPECT_TRUE(headers_after.empty());
      EXPECT_TRUE(details_after.empty());
      EXPECT_EQ(signals(), 1u);
      // Guards against a loop that ends too early: at least ten rounds must have had a call fail
      // before the clean one.
      EXPECT_GT(nth, 10);
      break;
    }
  }
}

}  // namespace
