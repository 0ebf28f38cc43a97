// module_reset: every module-wide state as a fresh load holds it, whatever a test left in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "maintenance/empty.h"
#include "maintenance/rebuild.h"
#include "maintenance/record_files.h"
#include "maintenance/tree_claim.h"
#include "module/module_state.h"
#include "report/error_log.h"
#include "report/run_report.h"

namespace {

// Whether every byte of `part` (an array or a member without padding) is zero.
template <typename T>
bool zero(const T& part) {
  // Reading through unsigned char is allowed for an object of any type, so this one template
  // serves path arrays, key blocks and whole records alike.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&part);
  return std::all_of(bytes, bytes + sizeof part, [](unsigned char byte) { return byte == 0; });
}

// Fills the whole object with 0xA5, so a member the reset misses keeps a value that is neither 0
// nor -1 and fails its check. The raw memset suits only plain data: a state that gained a string
// or a vector would have its insides destroyed here.
template <typename T>
void scribble(T& state) {
  std::memset(&state, 0xA5, sizeof state);
}

TEST(ModuleResetTest, EveryStateIsSetBackToWhatAFreshLoadHolds) {
  // All the states are dirtied before the one reset, so none passes just because it was still
  // fresh. A new module-wide state needs a line here and its own checks below.
  scribble(module_state);
  scribble(record_files);
  scribble(rebuild_state);
  scribble(tree_claim_state);
  scribble(empty_state);
  scribble(report_state);
  scribble(error_record);

  module_reset();

  EXPECT_EQ(module_state.context, nullptr);
  EXPECT_EQ(module_state.main_screen, nullptr);
  EXPECT_EQ(module_state.main_set, nullptr);
  EXPECT_TRUE(zero(module_state.path));

  // The position blocks are separate members, so each is checked by its own bytes; clearing one
  // says nothing of the others.
  for (const PosBlock* pos : {&record_files.qhead_old_pos, &record_files.qhead_new_pos,
                              &record_files.qrep_old_pos, &record_files.qrep_new_pos}) {
    EXPECT_TRUE(zero(pos->bytes));
  }
  EXPECT_TRUE(zero(record_files.header_keys));
  EXPECT_TRUE(zero(record_files.detail_keys));
  EXPECT_TRUE(zero(record_files.header_record));
  EXPECT_TRUE(zero(record_files.detail_record));

  EXPECT_EQ(rebuild_state.header_count, 0u);
  EXPECT_EQ(rebuild_state.detail_count, 0u);
  EXPECT_EQ(rebuild_state.poll_counter, 0u);
  EXPECT_EQ(rebuild_state.status, 0);
  // The flags share one check, which passes only when all four are false; a failure does not tell
  // which one was left set.
  EXPECT_FALSE(rebuild_state.aborted || rebuild_state.completed || rebuild_state.templates_laid ||
               rebuild_state.failed);
  EXPECT_TRUE(zero(rebuild_state.template_path));
  EXPECT_TRUE(zero(rebuild_state.rebuilt_path));

  // Nothing claimed is -1, not 0: descriptor 0 could be held.
  EXPECT_EQ(tree_claim_state.lock_fd, -1);
  EXPECT_EQ(tree_claim_state.live_fds[0], -1);
  EXPECT_EQ(tree_claim_state.live_fds[1], -1);

  EXPECT_TRUE(zero(empty_state.template_path));
  EXPECT_TRUE(zero(empty_state.message));

  EXPECT_EQ(report_state.report_stream, nullptr);
  EXPECT_TRUE(zero(report_state.report_path));
  EXPECT_EQ(report_state.report_title, nullptr);
  EXPECT_EQ(report_state.report_start, 0u);
  EXPECT_EQ(report_state.report_page, 0);
  EXPECT_EQ(report_state.report_line, 0);

  EXPECT_TRUE(zero(error_record));  // laid out without padding (error_log.h)
}

}  // namespace
