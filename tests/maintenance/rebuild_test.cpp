// Rebuild: the walk, its counts and polls, every failure, and what reaches the live files.
#include "maintenance/rebuild.h"

#include "host/record_codes.h"
#include "module/keys.h"
#include "report/error_log.h"
#include "tests/maintenance/maintenance_fixture.h"
#include "tests/support/file_faults.h"
#include "tests/support/platform_file_calls.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class RebuildTest : public MaintenanceTest {
 protected:
  std::vector<std::string> summary(int status, unsigned headers, unsigned details) const {
    return {"QHEAD reads terminated with " + std::to_string(status),
            "  QHEAD records read: " + std::to_string(headers),
            "  QREP records read: " + std::to_string(details)};
  }
  std::vector<std::string> with_summary(std::vector<std::string> before, int status,
                                        unsigned headers, unsigned details) const {
    for (std::string& line : summary(status, headers, details)) {
      before.push_back(line);
    }
    return before;
  }
  // Headers 1 to n without details.
  static std::vector<FakeRecord> numbered_headers(uint32_t n) {
    std::vector<FakeRecord> records;
    for (uint32_t i = 1; i <= n; ++i) {
      records.push_back(fake_record(kHeaderLength, i));
    }
    return records;
  }
  std::size_t signals() const { return host->count_call("scr_signal(7,10)"); }
  std::string text_of(int field) const {
    return host->screens.front()->field_text[static_cast<std::size_t>(field)];
  }
};

TEST_F(RebuildTest, CarriesHeadersInStoredOrderEachWithItsDetailsAndDropsOrphans) {
  // Headers stored out of key order; details stored mixed, with orphans of no header.
  const auto orphans = join({details(99, 2), details(0, 1)});
  set_live(headers({30, 10, 20}), join({details(10, 2), orphans, details(30, 1), details(10, 1)}));
  fix_rebuild();
  EXPECT_EQ(live_headers(), headers({30, 10, 20}));
  std::vector<FakeRecord> expected = details(30, 1);
  for (const FakeRecord& record : join({details(10, 2), details(10, 1)})) {
    expected.push_back(record);
  }
  EXPECT_EQ(live_details(), expected);
  EXPECT_EQ(report_lines(), summary(9, 3, 4));
  // Each count line carries a line end of its own: an empty line follows it.
  EXPECT_THAT(read_bytes(native("MODULES/QFIX/FIXLOG.TXT")),
              ::testing::HasSubstr("QHEAD reads terminated with 9\r\n  QHEAD records read: "
                                   "3\r\n\r\n  QREP records read: 4\r\n\r\n"));
  EXPECT_EQ(text_of(4), "       3");
  EXPECT_EQ(text_of(5), "       4");
  EXPECT_EQ(signals(), 1u);
  EXPECT_TRUE(rebuild_state.completed);
}

TEST_F(RebuildTest, StepsRunInOrder) {
  host->field_count = 6;
  set_live(headers({5}), details(5, 1));
  fix_rebuild();
  const auto at = [&](const std::string& line) {
    const std::size_t found = host->find_call(line);
    EXPECT_LT(found, host->calls.size()) << line;
    return found;
  };
  const std::size_t cleared = at("scr_set_field_text(screen1,,4)");
  const std::size_t busy = at("scr_set_field_colours(screen1,3,0x5F,0x6F)");
  const std::size_t to_busy = at("scr_goto_field(screen1,3)");
  const std::size_t first_open = at("hc_record_open(" + live_path("QHEAD.DBF") + ",0)=0");
  const std::size_t signal = at("scr_signal(7,10)");
  const std::size_t idle = at("scr_set_field_colours(screen1,0,0x5F,0x6F)");
  const std::size_t to_leave = at("scr_goto_field(screen1,2)");
  EXPECT_LT(cleared, busy);
  EXPECT_LT(busy, to_busy);
  EXPECT_LT(to_busy, first_open);
  EXPECT_LT(first_open, signal);
  EXPECT_LT(signal, idle);
  EXPECT_LT(idle, to_leave);
  EXPECT_EQ(host->calls[to_busy + 1], "scr_refresh(screen1)");
  EXPECT_EQ(host->calls[to_leave + 1], "scr_refresh(screen1)");

  const std::string qhead = live_path("QHEAD.DBF"), qrep = live_path("QREP.DBF");
  const std::string new_qhead = rebuilt_path("QHEAD.DBF"), new_qrep = rebuilt_path("QREP.DBF");
  std::vector<std::string> records;
  for (const std::string& line : host->calls) {
    if (line.starts_with("hc_record")) {
      records.push_back(line);
    }
  }
  EXPECT_THAT(
      records,
      ElementsAre("hc_record_open(" + qhead + ",0)=0", "hc_record_open(" + new_qhead + ",0)=0",
                  "hc_record_open(" + qrep + ",0)=0", "hc_record_open(" + new_qrep + ",0)=0",
                  "hc_record_call(33," + qhead + ",data,112,path,0,0)=0",
                  "hc_record_call(2," + new_qhead + ",data,112,path,0,0)=0",
                  "hc_record_call(5," + qrep + ",data,498,header,0,0)=0",
                  "hc_record_call(2," + new_qrep + ",data,498,path,0,0)=0",
                  "hc_record_call(6," + qrep + ",data,498,path,0,0)=9",
                  "hc_record_call(24," + qhead + ",data,112,path,0,0)=9",
                  "hc_record_call(1," + qhead + ",null,0,null,0,0)=0",
                  "hc_record_call(1," + new_qhead + ",null,0,null,0,0)=0",
                  "hc_record_call(1," + qrep + ",null,0,null,0,0)=0",
                  "hc_record_call(1," + new_qrep + ",null,0,null,0,0)=0"));
}

TEST_F(RebuildTest, OpensHandTheKindsKeyTableWithTheRunsHostValue) {
  record_files.detail_keys[2] = 0xCAFEF00D;
  set_live(headers({1}), {});
  fix_rebuild();
  ASSERT_EQ(host->records.opens.size(), 4u);
  EXPECT_EQ(host->records.opens[0].key_table, record_files.header_keys);
  EXPECT_EQ(host->records.opens[1].key_table, record_files.header_keys);
  EXPECT_EQ(host->records.opens[2].key_table, record_files.detail_keys);
  EXPECT_EQ(host->records.opens[3].key_table, record_files.detail_keys);
  EXPECT_EQ(host->records.opens[2].entries[2], 0xCAFEF00Du);
  EXPECT_EQ(host->records.opens[3].entries[2], 0xCAFEF00Du);
}

TEST_F(RebuildTest, ClearsEveryCounterFieldFirst) {
  host->field_count = 8;
  set_live(headers({1}), details(1, 1));
  fix_rebuild();
  EXPECT_THAT(host->calls_starting("scr_set_field_text(screen1,,"),
              ElementsAre("scr_set_field_text(screen1,,4)", "scr_set_field_text(screen1,,5)",
                          "scr_set_field_text(screen1,,6)", "scr_set_field_text(screen1,,7)"));
  EXPECT_EQ(host->count_call("scr_draw_field(screen1,7)"), 1u);
  EXPECT_EQ(text_of(6), "");
  EXPECT_EQ(text_of(7), "");
}

TEST_F(RebuildTest, AnEmptyHeaderFileEmptiesBothLiveFiles) {
  set_live({}, join({details(1, 3), details(2, 1)}));
  fix_rebuild();
  EXPECT_THAT(live_headers(), IsEmpty());
  EXPECT_THAT(live_details(), IsEmpty());
  EXPECT_EQ(report_lines(), summary(9, 0, 0));
  EXPECT_EQ(signals(), 1u);
}

TEST_F(RebuildTest, AHeaderWithoutDetailsIsCarriedAlone) {
  set_live(headers({1, 2, 3}), join({details(1, 1), details(3, 2)}));
  fix_rebuild();
  EXPECT_EQ(live_headers(), headers({1, 2, 3}));
  EXPECT_EQ(live_details(), join({details(1, 1), details(3, 2)}));
  EXPECT_EQ(
      host->count_call("hc_record_call(5," + live_path("QREP.DBF") + ",data,498,header,0,0)=4"),
      1u);
  EXPECT_EQ(report_lines(), summary(9, 3, 3));
}

TEST_F(RebuildTest, WithFewerThanFiftyReadsTheKeyboardIsNeverLookedAt) {
  const auto many = numbered_headers(30);
  set_live(many, {});
  host->typed_keys = {key_esc};
  fix_rebuild();
  EXPECT_THAT(host->calls_starting("scr_key_ready"), IsEmpty());
  EXPECT_EQ(host->typed_keys.size(), 1u);  // left for the input loop
  EXPECT_EQ(signals(), 1u);
}

TEST_F(RebuildTest, TheFiftiethReadIsTheFirstPollAndEscStopsTheRun) {
  // The first header and its 49 details: the 50th record read is the 49th detail.
  const auto live_headers_before = headers({1, 2});
  const auto live_details_before = join({details(1, 49), details(2, 3)});
  set_live(live_headers_before, live_details_before);
  host->typed_keys = {key_esc};
  fix_rebuild();
  ASSERT_EQ(host->calls_starting("scr_key_ready").size(), 1u);
  const std::size_t poll = host->find_call("scr_key_ready()=1");
  // The poll follows the read of the 49th detail, after the 48th was shown.
  EXPECT_LT(host->find_call("scr_set_field_text(screen1,      48,5)"), poll);
  EXPECT_EQ(host->calls[poll - 1],
            "hc_record_call(6," + live_path("QREP.DBF") + ",data,498,path,0,0)=0");
  // The 49th detail is neither counted nor written.
  EXPECT_EQ(host->find_call("scr_set_field_text(screen1,      49,5)"), host->calls.size());
  EXPECT_EQ(report_lines(), with_summary({"Aborted by user"}, 0, 1, 48));
  EXPECT_EQ(live_headers(), live_headers_before);
  EXPECT_EQ(live_details(), live_details_before);
  EXPECT_EQ(signals(), 0u);
  EXPECT_TRUE(rebuild_state.aborted);
  EXPECT_FALSE(rebuild_state.completed);
}

TEST_F(RebuildTest, EscOnAHeaderLeavesItUncounted) {
  const auto many = numbered_headers(60);
  set_live(many, {});
  host->typed_keys = {key_esc};
  fix_rebuild();
  EXPECT_EQ(report_lines(), with_summary({"Aborted by user"}, 0, 49, 0));
  EXPECT_EQ(live_headers(), many);
  EXPECT_EQ(signals(), 0u);
}

TEST_F(RebuildTest, OtherKeysAreDroppedOnePerPoll) {
  struct Case {
    uint32_t headers;
    bool aborted;
    unsigned counted;
    std::size_t keys_left;
  };
  const Case cases[] = {
      {120, false, 120, 1},  // polls at 50 and 100 take one key each; Esc stays
      {160, true, 149, 0},   // the poll at 150 takes Esc
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    reset_host();
    const auto many = numbered_headers(c.headers);
    set_live(many, {});
    host->typed_keys = {0x1E61, 0x3062, key_esc};
    fix_rebuild();
    EXPECT_EQ(host->typed_keys.size(), c.keys_left);
    EXPECT_EQ(rebuild_state.aborted, c.aborted);
    EXPECT_EQ(rebuild_state.header_count, c.counted);
    EXPECT_EQ(signals(), c.aborted ? 0u : 1u);
  }
}

TEST_F(RebuildTest, AFailedOpenReportsAndClosesTwice) {
  struct Case {
    std::string path_part;
    std::string message;
    std::vector<std::string> closed_at_once;
  };
  const std::string qhead = live_path("QHEAD.DBF"), qrep = live_path("QREP.DBF");
  const std::string new_qhead = rebuilt_path("QHEAD.DBF"), new_qrep = rebuilt_path("QREP.DBF");
  const Case cases[] = {
      {"DATA\\QHEAD", "Can't open existing QHEAD.DBF (12)", {}},
      {"TEMP\\QHEAD", "Can't open new QHEAD.DBF (12)", {qhead}},
      {"DATA\\QREP", "Can't open existing QREP.DBF (12)", {qhead, new_qhead}},
      {"TEMP\\QREP", "Can't open new QREP.DBF (12)", {qhead, new_qhead, qrep}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    reset_host();
    set_live(headers({1}), details(1, 1));
    host->records.faults = {{record_open, c.path_part, 1, status_file_not_found}};
    fix_rebuild();
    EXPECT_EQ(report_lines(), with_summary({c.message}, status_file_not_found, 0, 0));
    std::vector<std::string> closes;
    for (const std::string& line : host->calls_starting("hc_record_call(1,")) {
      closes.push_back(line);
    }
    std::vector<std::string> expected;
    for (const std::string& path : c.closed_at_once) {
      expected.push_back("hc_record_call(1," + path + ",null,0,null,0,0)=0");
    }
    for (int i = 0; i < 4; ++i) {
      expected.push_back("hc_record_call(1,closed,null,0,null,0,0)=3");
    }
    EXPECT_THAT(closes, ElementsAreArray(expected));
    EXPECT_EQ(live_headers(), headers({1}));
    EXPECT_EQ(signals(), 0u);
  }
}

TEST_F(RebuildTest, AFailedHeaderInsertEndsTheWalk) {
  set_live(headers({1, 2, 3}), join({details(1, 1), details(2, 1), details(3, 1)}));
  host->records.faults = {{record_insert, "TEMP\\QHEAD", 2, 5}};
  fix_rebuild();
  EXPECT_EQ(report_lines(), with_summary({"can't write QHEAD.DBF (5)"}, 5, 2, 1));
  EXPECT_EQ(live_headers(), headers({1, 2, 3}));
  EXPECT_EQ(signals(), 0u);
}

TEST_F(RebuildTest, FailedDetailInsertsAreReportedEachWhileTheWalkGoesOn) {
  const auto before = join({details(1, 3), details(2, 1), details(3, 2)});
  set_live(headers({1, 2, 3}), before);
  // The first insert (header 1's first detail) and the fourth (header 3's first) fail.
  host->records.faults = {{record_insert, "TEMP\\QREP", 1, 5}, {record_insert, "TEMP\\QREP", 3, 5}};
  fix_rebuild();
  EXPECT_EQ(report_lines(),
            with_summary({"can't write QREP.DBF (5)", "can't write QREP.DBF (5)"}, 9, 3, 3));
  EXPECT_EQ(live_details(), before);
  EXPECT_EQ(signals(), 0u);
  EXPECT_FALSE(rebuild_state.completed);
}

// A read that fails is not the end of a file: it is reported and nothing is copied back.
TEST_F(RebuildTest, AFailedReadIsNeverTakenForTheEnd) {
  // Each case fails one read with status 2. The fault is made in the loop: GCC 12 at -O3 warns
  // falsely (-Wmaybe-uninitialized) on the destruction of a table of aggregates that hold
  // strings.
  struct Case {
    const char* name;
    int32_t op;             // the read that fails
    const char* file_part;  // in the failing file's path
    int nth;                // the how-manieth such read fails
    const char* line;       // the report line before the summary
    int status;
    unsigned headers, details;
  };
  const Case cases[] = {
      {"step first", record_step_first, "DATA\\QHEAD", 1, "can't read QHEAD.DBF (2)", 2, 0, 0},
      {"step next", record_step_next, "DATA\\QHEAD", 1, "can't read QHEAD.DBF (2)", 2, 1, 2},
      {"get equal", record_get_equal, "DATA\\QREP", 2, "can't read QREP.DBF (2)", 9, 3, 3},
      {"get next", record_get_next, "DATA\\QREP", 1, "can't read QREP.DBF (2)", 9, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_host();
    const auto live_h = headers({1, 2, 3});
    const auto live_d = join({details(1, 2), details(2, 1), details(3, 1)});
    set_live(live_h, live_d);
    host->records.faults = {FakeRecordFault{c.op, c.file_part, c.nth, 2}};
    fix_rebuild();
    EXPECT_EQ(report_lines(), with_summary({c.line}, c.status, c.headers, c.details));
    EXPECT_EQ(live_headers(), live_h);
    EXPECT_EQ(live_details(), live_d);
    EXPECT_EQ(signals(), 0u);
  }
}

// A rebuilt file that does not close may lack what was written to it: never copied back.
TEST_F(RebuildTest, ARebuiltFileThatDoesNotCloseIsNotCopiedBack) {
  const auto live_h = headers({1, 2});
  const auto live_d = join({details(1, 1), details(8, 1), details(2, 1)});
  for (const char* file : {"TEMP\\QHEAD", "TEMP\\QREP"}) {
    SCOPED_TRACE(file);
    reset_host();
    set_live(live_h, live_d);
    host->records.faults = {{record_close, file, 1, 2}};
    fix_rebuild();
    const std::string name = std::string(file).substr(5) + ".DBF";
    EXPECT_EQ(report_lines(), with_summary({"can't close " + name + " (2)"}, 9, 2, 2));
    EXPECT_EQ(live_headers(), live_h);
    EXPECT_EQ(live_details(), live_d);
    EXPECT_EQ(signals(), 0u);
  }
}

// An earlier run's rebuilt files must not be filled again and copied back when a template
// cannot be laid over them.
TEST_F(RebuildTest, AFailedTemplateCopyLeavesNoEarlierRebuiltFileToCopyBack) {
  struct Case {
    const char* missing;
    std::string message;
  };
  const Case cases[] = {
      {"QHEAD.DBF", "Can't open new QHEAD.DBF (12)"},
      {"QREP.DBF", "Can't open new QREP.DBF (12)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    set_live(headers({1, 2}), join({details(1, 1), details(2, 1)}));
    FakeRecords::write_file(native("MODULES/QFIX/EMPTY/QHEAD.DBF"), kHeaderLength, {});
    FakeRecords::write_file(native("MODULES/QFIX/EMPTY/QREP.DBF"), kDetailLength, {});
    fix_rebuild();  // leaves rebuilt files holding records in TEMP
    ASSERT_EQ(signals(), 1u);
    reset_host();
    const auto changed_headers = headers({1, 2, 3});
    const auto changed_details = join({details(1, 1), details(2, 1), details(3, 4)});
    set_live(changed_headers, changed_details);
    std::filesystem::remove(native(std::string("MODULES/QFIX/EMPTY/") + c.missing));
    fix_rebuild();
    EXPECT_EQ(report_lines(), with_summary({c.message}, status_file_not_found, 0, 0));
    EXPECT_EQ(live_headers(), changed_headers);
    EXPECT_EQ(live_details(), changed_details);
    EXPECT_EQ(signals(), 0u);
    ASSERT_EQ(host->posted.size(), 1u);  // the failed template copy, posted by the copy
    EXPECT_EQ(host->posted[0].code, error_code_errno(ENOENT));
  }
}

// Fails the removal of the earlier rebuilt files, and when asked the rename that puts a template
// copy in their place.
bool refuse_template_rename = false;
int refusing_temp_unlink(const char* path) {
  const std::string name = slashed(path);
  if (name.ends_with("TEMP/QHEAD.DBF") || name.ends_with("TEMP/QREP.DBF")) {
    errno = EIO;
    return -1;
  }
  return platform_file_calls().unlink(path);
}
int refusing_temp_rename(const char* from, const char* to) {
  if (refuse_template_rename && slashed(to).ends_with("TEMP/QREP.DBF")) {
    errno = EIO;
    return -1;
  }
  return platform_file_calls().rename(from, to);
}

// An earlier rebuilt file that cannot be removed is harmless when the template copy replaces it;
// when that copy fails too, the earlier records are never copied back.
TEST_F(RebuildTest, AnEarlierRebuiltFileThatCannotBeRemovedStopsTheRunOnlyWhenItStays) {
  for (const bool copy_fails : {false, true}) {
    SCOPED_TRACE(copy_fails ? "the template copy fails too" : "the template copy succeeds");
    reset_host();
    set_live(headers({1, 2}), join({details(1, 1), details(2, 1)}));
    fix_rebuild();  // leaves rebuilt files holding records in TEMP
    ASSERT_EQ(signals(), 1u);
    reset_host();
    const auto changed_headers = headers({1, 2, 3});
    const auto changed_details = join({details(1, 1), details(2, 1), details(3, 4), details(9, 1)});
    set_live(changed_headers, changed_details);
    refuse_template_rename = copy_fails;
    file_calls.unlink = refusing_temp_unlink;
    file_calls.rename = refusing_temp_rename;
    fix_rebuild();
    file_calls_reset();
    EXPECT_EQ(report_lines(), summary(9, 3, 6));
    if (copy_fails) {
      EXPECT_EQ(live_headers(), changed_headers);
      EXPECT_EQ(live_details(), changed_details);
      EXPECT_EQ(signals(), 0u);
      ASSERT_EQ(host->posted.size(), 1u);  // the failed template copy, posted by the copy
      EXPECT_EQ(host->posted[0].code, error_code_errno(EIO));
    } else {
      EXPECT_EQ(live_headers(), changed_headers);
      EXPECT_EQ(live_details(), join({details(1, 1), details(2, 1), details(3, 4)}));
      EXPECT_EQ(signals(), 1u);
      EXPECT_TRUE(host->posted.empty());
    }
  }
}

// A path too long for its area is a copy that fails: posted as such, never cut short and used.
TEST_F(RebuildTest, PathsThatDoNotFitArePostedAndNothingIsCopiedBack) {
  set_live(headers({1}), details(1, 1));
  const std::string long_root = root + std::string(240, 'r') + "/";
  host->root_prefix = long_root;  // the live files keep their short data prefix
  fix_rebuild();
  EXPECT_EQ(live_headers(), headers({1}));
  EXPECT_EQ(live_details(), details(1, 1));
  EXPECT_EQ(signals(), 0u);
  ASSERT_EQ(host->posted.size(), 2u);  // one for each rebuilt file that could not be laid
  for (const ErrorRecord& posted : host->posted) {
    EXPECT_EQ(posted.code, error_code_errno(ENAMETOOLONG));
  }
  EXPECT_FALSE(std::filesystem::exists(native("MODULES/QFIX/TEMP")));
}

// Fails the rename of one copy-back (the live file cannot be replaced).
std::string refuse_rename_to;
int refusing_rename(const char* from, const char* to) {
  if (slashed(to).ends_with(refuse_rename_to)) {
    errno = EACCES;
    return -1;
  }
  return platform_file_calls().rename(from, to);
}

TEST_F(RebuildTest, AFailedCopyBackReportsTheRebuiltFileAndStops) {
  struct Case {
    const char* file;
    bool header_replaced;
  };
  const Case cases[] = {{"QHEAD.DBF", false}, {"QREP.DBF", true}};
  const auto inode = [&](const char* file) {
    return file_identity(native(std::string("DATA/") + file));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    reset_host();
    const auto live_h = headers({2, 1});
    const auto live_d = join({details(1, 1), details(7, 2), details(2, 1)});
    set_live(live_h, live_d);
    const std::string header_before = inode("QHEAD.DBF"), detail_before = inode("QREP.DBF");
    refuse_rename_to = std::string("DATA/") + c.file;
    file_calls.rename = refusing_rename;
    fix_rebuild();
    file_calls_reset();
    const std::vector<std::string> failure = {"  CAN'T COPY FILE:", rebuilt_path(c.file)};
    EXPECT_EQ(report_lines(), summary(9, 2, 2) + failure);
    EXPECT_EQ(live_headers(), live_h);  // the same records either way: none is dropped
    EXPECT_EQ(live_details(), live_d);  // the detail file keeps its orphans
    EXPECT_EQ(signals(), 0u);
    ASSERT_EQ(host->posted.size(), 1u);
    EXPECT_EQ(host->posted[0].code, error_code_errno(EACCES));
    EXPECT_EQ(inode("QHEAD.DBF") != header_before, c.header_replaced);
    EXPECT_EQ(inode("QREP.DBF"), detail_before);
  }
}

}  // namespace
