// A page in the middle of a live record file that cannot be read: the rebuild reports the
// failed read and copies nothing back, so the records it could not reach are not lost with the
// copy-back; a dry run before it names the damaged file.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/faults/fault_tree.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct DamagedPage {
  const char* name;
  const char* file;   // of the tree
  const char* btree;  // whose middle leaf is damaged
  const char* line;   // the report line of the failed read
};

void PrintTo(const DamagedPage& damage, std::ostream* out) {
  *out << damage.name;
}

class DamagedPageTest : public FaultTreeTest, public ::testing::WithParamInterface<DamagedPage> {};

TEST_P(DamagedPageTest, TheRebuildReportsTheFailedReadAndCopiesNothingBack) {
  const DamagedPage& damage = GetParam();
  make_tree(300, 3000, 40);
  const std::string damaged = in_tree(damage.file);
  const uint32_t page = middle_leaf_page(damaged, damage.btree);
  ASSERT_NE(page, 0u) << "no leaf page of " << damage.btree << " in " << damaged;
  damage_page(damaged, page);
  const LiveFiles before = live();
  const ProgramRun check_before = run_qfix({"records", "check", damaged});
  ASSERT_EQ(check_before.exit_code, 1) << "the damage is not seen: " << check_before.out;

  // A dry run names the damaged file as one that would stop the rebuild, and reads no count.
  const ProgramRun dry_run = run_qfix({"rebuild", "--dry-run", tree(), "--json"});
  EXPECT_EQ(dry_run.exit_code, 1) << dry_run.out << dry_run.err;
  ASSERT_TRUE(nlohmann::json::accept(dry_run.out)) << dry_run.out;
  const nlohmann::json preview = nlohmann::json::parse(dry_run.out);
  ASSERT_EQ(preview.value("problems", nlohmann::json()).size(), 1u) << dry_run.out;
  EXPECT_EQ(preview["problems"][0].value("file", ""), damaged);
  EXPECT_THAT(preview["problems"][0].value("reason", ""), HasSubstr("cannot be read: I/O error"));
  EXPECT_TRUE(preview["headers"].is_null());
  EXPECT_TRUE(live().header == before.header && live().detail == before.detail);

  const ProgramRun run = run_qfix({"rebuild", tree()});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_THAT(report(), HasSubstr(std::string(damage.line) + "\r\n"));
  EXPECT_THAT(report(), Not(HasSubstr("CAN'T COPY FILE")));
  const LiveFiles after = live();
  EXPECT_TRUE(after.header == before.header);
  EXPECT_TRUE(after.detail == before.detail);
  // The damaged file is found as damaged as before, the other one sound.
  const ProgramRun check_after = run_qfix({"records", "check", damaged});
  EXPECT_EQ(check_after.exit_code, 1);
  EXPECT_EQ(check_after.out, check_before.out);
  expect_sound(std::string(damage.file) == kLiveHeader ? kLiveDetail : kLiveHeader);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DamagedPageTest,
    ::testing::Values(
        // The walk steps through the header records in stored order: the table itself.
        DamagedPage{"HeaderRecords", "DATA/QHEAD.DBF", "records", "can't read QHEAD.DBF (2)"},
        // The details of a header are found through key 0 and read from the table.
        DamagedPage{"DetailRecords", "DATA/QREP.DBF", "records", "can't read QREP.DBF (2)"},
        DamagedPage{"DetailKey0", "DATA/QREP.DBF", "records_key0", "can't read QREP.DBF (2)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
