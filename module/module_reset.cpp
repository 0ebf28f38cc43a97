// The one reset of the module's state, for tests: each state as the module's load sets it, so
// that no test sees what an earlier one left.
#include "maintenance/empty.h"
#include "maintenance/rebuild.h"
#include "maintenance/record_files.h"
#include "maintenance/tree_claim.h"
#include "module/module_state.h"
#include "report/error_log.h"
#include "report/run_report.h"

void module_reset() {
  module_state = ModuleState{};
  record_files = RecordFiles{};
  rebuild_state = RebuildState{};
  tree_claim_state = kNothingClaimed;
  empty_state = EmptyState{};
  report_state = ReportState{};
  error_record = ErrorRecord{};
}
