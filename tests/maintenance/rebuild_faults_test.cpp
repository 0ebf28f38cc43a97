// A fault at every call in turn, of the file layer and of the record manager, during a whole
// rebuild, with the work directory new or still holding an earlier run's rebuilt files: each
// live file ends wholly as it was or wholly rebuilt, and the completion signal comes only when
// both were rebuilt.
#include "maintenance/rebuild.h"
#include "tests/maintenance/maintenance_fixture.h"
#include "tests/support/file_faults.h"

namespace {

class RebuildFaultsTest : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    old_headers = headers({3, 1, 2});
    old_details = join({details(1, 3), details(9, 2), details(3, 1), details(2, 2)});
    new_details = join({details(3, 1), details(1, 3), details(2, 2)});
  }

  // One rebuild of the old files with `inject` set up; checks what the live files hold.
  // Returns false once the fault no longer fired (every call has been failed once).
  template <typename Inject, typename Fired>
  bool run_with(const Inject& inject, const Fired& fired) {
    reset_host();
    std::filesystem::remove_all(dir.path() / "MODULES/QFIX/TEMP");
    if (earlier_run_left_files) {
      // Records that are in no live file: any of them in a live file afterwards was carried
      // over from the earlier run.
      std::filesystem::create_directories(dir.path() / "MODULES/QFIX/TEMP");
      FakeRecords::write_file(native("MODULES/QFIX/TEMP/QHEAD.DBF"), kHeaderLength, headers({7}));
      FakeRecords::write_file(native("MODULES/QFIX/TEMP/QREP.DBF"), kDetailLength, details(7, 2));
    }
    set_live(old_headers, old_details);
    inject();
    fix_rebuild();
    file_calls_reset();
    const auto headers_after = live_headers();
    const auto details_after = live_details();
    EXPECT_EQ(headers_after, old_headers);  // the header file keeps every record either way
    EXPECT_TRUE(details_after == old_details || details_after == new_details);
    const bool signalled = host->count_call("scr_signal(7,10)") == 1;
    if (signalled) {
      EXPECT_EQ(details_after, new_details);
    }
    if (host->records.failed_op != record_close) {  // a close that fails leaves its file open
      EXPECT_EQ(host->records.open_files(), 0);
    }
    if (!fired()) {
      EXPECT_TRUE(signalled);
      EXPECT_EQ(details_after, new_details);
      return false;
    }
    return true;
  }

  // Whole rebuilds with the 1st, 2nd, ... call failed (`inject(nth)`), first with no work
  // directory and then with an earlier run's, until one meets no fault (`fired(nth)` false);
  // that one must have made more than `calls` calls.
  template <typename Inject, typename Fired>
  void fail_each_call_in_turn(const Inject& inject, const Fired& fired, int calls) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(earlier ? "earlier rebuilt files in TEMP" : "no TEMP yet");
      earlier_run_left_files = earlier;
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        if (!run_with([&] { inject(nth); }, [&] { return fired(nth); })) {
          EXPECT_GT(nth, calls);
          break;
        }
      }
    }
  }

  std::vector<FakeRecord> old_headers, old_details, new_details;
  bool earlier_run_left_files = false;
};

TEST_F(RebuildFaultsTest, EveryFileCallFailedInTurn) {
  fail_each_call_in_turn([](int nth) { file_faults::install(nth, ENOSPC); },
                         [](int) { return !file_faults::failed_call.empty(); }, 20);
}

TEST_F(RebuildFaultsTest, EveryRecordCallFailedInTurn) {
  fail_each_call_in_turn([&](int nth) { host->records.fail_nth_call = nth; },
                         [&](int nth) { return host->records.calls_seen >= nth; }, 10);
}

}  // namespace
