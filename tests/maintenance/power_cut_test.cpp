// A power cut at every point of a rebuild's copy-back and of an empty: afterwards each live file
// holds its whole old or its whole new contents, and once the operation has said it completed,
// the new contents last.
#include <set>

#include "maintenance/empty.h"
#include "maintenance/rebuild.h"
#include "tests/maintenance/maintenance_fixture.h"
#include "tests/support/power_cut.h"

namespace {

class PowerCutTest : public MaintenanceTest {
 protected:
  struct Contents {
    std::string header;
    std::string detail;
  };

  Contents live_bytes() const {
    return {read_bytes(native("DATA/QHEAD.DBF")), read_bytes(native("DATA/QREP.DBF"))};
  }

  // Runs `operation` under the model of DATA and checks every cut against the live files as
  // they were before and as the operation left them. Gives the states seen, "old/new" and so
  // on for the header and detail files.
  std::set<std::string> cut_everywhere(void (*operation)()) {
    const Contents old_files = live_bytes();
    power_cut::install(dir.path().string() + "/DATA");
    operation();
    file_calls_reset();
    const Contents new_files = live_bytes();
    EXPECT_NE(new_files.detail, old_files.detail);
    EXPECT_EQ(host->count_call("scr_signal(7,10)"), 1u) << "the operation did not complete";

    const auto state = [](const std::map<std::string, std::string>& files, const char* name,
                          const std::string& old_bytes, const std::string& new_bytes) {
      const auto found = files.find(name);
      if (found == files.end()) {
        return std::string("missing");
      }
      return found->second == new_bytes   ? std::string("new")
             : found->second == old_bytes ? std::string("old")
                                          : std::string("neither");
    };
    std::set<std::string> seen;
    for (const power_cut::Cut& cut : power_cut::cuts()) {
      SCOPED_TRACE("power cut after: " + cut.call);
      const std::string header = state(cut.files, "QHEAD.DBF", old_files.header, new_files.header);
      const std::string detail = state(cut.files, "QREP.DBF", old_files.detail, new_files.detail);
      EXPECT_TRUE(header == "old" || header == "new") << "QHEAD.DBF is " << header;
      EXPECT_TRUE(detail == "old" || detail == "new") << "QREP.DBF is " << detail;
      seen.insert(header + "/" + detail);
    }
    // The operation has returned and given its signal: a cut now must not bring old files back.
    const std::map<std::string, std::string>& last = power_cut::cuts().back().files;
    EXPECT_EQ(state(last, "QHEAD.DBF", old_files.header, new_files.header), "new");
    EXPECT_EQ(state(last, "QREP.DBF", old_files.detail, new_files.detail), "new");
    return seen;
  }
};

// The rebuilt header file carries every header in stored order: byte for byte the old file
// (shown as new), so only the detail file, which loses its orphans, shows which copy a cut came
// after; a header file that a cut left half written or empty is neither.
TEST_F(PowerCutTest, ARebuildsCopyBack) {
  set_live(headers({2, 1}), join({details(1, 3), details(9, 2), details(2, 1)}));
  const std::set<std::string> seen = cut_everywhere(fix_rebuild);
  EXPECT_EQ(seen, (std::set<std::string>{"new/old", "new/new"}));
}

TEST_F(PowerCutTest, AnEmpty) {
  set_live(headers({1, 2}), join({details(1, 2), details(2, 1)}));
  const std::set<std::string> seen = cut_everywhere(fix_empty);
  // Cuts came before, between and after the two copies.
  EXPECT_EQ(seen, (std::set<std::string>{"old/old", "new/old", "new/new"}));
}

}  // namespace
