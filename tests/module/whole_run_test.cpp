// A whole run through Appstart: the operator rebuilds, then leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "module/keys.h"
#include "module/screen_states.h"
#include "tests/maintenance/maintenance_fixture.h"

namespace {

using WholeRunTest = MaintenanceTest;

TEST_F(WholeRunTest, RebuildThenLeave) {
  set_live(headers({2, 1}), join({details(1, 2), details(5, 1), details(2, 1)}));
  host->screens.clear();  // Appstart loads its own screen
  host->main_keys = {{key_enter, field_rebuild}, {key_enter, field_leave}};
  ASSERT_EQ(Appstart(&host->context), 0);

  // The rebuild ran to its end inside the first key, before the second was read.
  const std::size_t first_key = host->find_call("key(7181)=1");
  const std::size_t signal = host->find_call("scr_signal(7,10)");
  EXPECT_LT(signal, first_key);
  EXPECT_EQ(host->count_call("key(7181)=1"), 2u);
  EXPECT_EQ(live_headers(), headers({2, 1}));
  EXPECT_EQ(live_details(), join({details(2, 1), details(1, 2)}));
  EXPECT_EQ(report_lines(),
            (std::vector<std::string>{"QHEAD reads terminated with 9", "  QHEAD records read: 2",
                                      "  QREP records read: 3"}));
  // Everything closed: files, report, screen, set; the end notice last.
  EXPECT_EQ(host->records.open_files(), 0);
  EXPECT_EQ(report_state.report_stream, nullptr);
  EXPECT_TRUE(host->screens.at(0)->closed);
  EXPECT_TRUE(host->sets.at(0)->closed);
  EXPECT_EQ(host->calls.back(), "hc_module_end()");
  EXPECT_EQ(host->context.module_flag, 0);
  EXPECT_EQ(host->screens.at(0)->field_text[4], "       2");
  EXPECT_EQ(host->screens.at(0)->field_text[5], "       3");
}

}  // namespace
