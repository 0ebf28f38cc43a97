// The program reads a run's report with the same wording the module writes it with: every kind
// of line that carries a status or a failed copy, made as the module makes it, gets its
// explanation, naming the file the line is about.
#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/record_codes.h"
#include "qfix/commands/report_statuses.h"
#include "qfix/tree/host_config.h"
#include "report/report_lines.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

using namespace report_lines;

// A line of the module's with its status: the constant, the file's name and " (STATUS)".
std::string with_status(const char* line, const char* file, int status) {
  return std::string(line) + file + " (" + std::to_string(status) + ")";
}

TEST(ReportWordingTest, EveryLineKindTheModuleWritesIsExplained) {
  const qfix_tool::HostConfig config = qfix_tool::default_host_config("/srv/host");
  struct Case {
    const char* kind;
    std::vector<std::string> lines;  // the report's lines, as the run wrote them
    std::string explained;           // what the explanation says
  };
  const Case cases[] = {
      {"an open of a live file",
       {with_status(kCantOpenExisting, "QHEAD.DBF", status_io_error)},
       "DATA/QHEAD.DBF"},
      {"an open of a rebuilt file",
       {with_status(kCantOpenNew, "QREP.DBF", status_file_not_found)},
       "the template MODULES/QFIX/EMPTY/QREP.DBF"},
      {"a read", {with_status(kCantRead, "QREP.DBF", status_io_error)}, "DATA/QREP.DBF"},
      {"a write",
       {with_status(kCantWrite, "QHEAD.DBF", status_disk_full)},
       "MODULES/QFIX/TEMP/QHEAD.DBF"},
      {"a close",
       {with_status(kCantClose, "QREP.DBF", status_io_error)},
       "MODULES/QFIX/TEMP/QREP.DBF"},
      {"the summary",
       {std::string(kReadsTerminated) + std::to_string(status_io_error)},
       "DATA/QHEAD.DBF"},
      {"a stopped walk's summary",
       {kAborted, std::string(kReadsTerminated) + "0"},
       "the rebuild was stopped"},
      {"a copy-back",
       {kCopyBackFailed, "\\srv\\host\\MODULES\\QFIX\\TEMP\\QREP.DBF"},
       "DATA/QREP.DBF was not replaced by the rebuilt file MODULES/QFIX/TEMP/QREP.DBF"},
      {"an empty operation's copy",
       {std::string(kEmptyCopyFailed) + "\\srv\\host\\MODULES\\QFIX\\EMPTY\\QHEAD.DBF" +
        kEmptyCopyTo + "/srv/host/DATA/QHEAD.DBF"},
       "DATA/QHEAD.DBF was not emptied from the template MODULES/QFIX/EMPTY/QHEAD.DBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string report;
    for (const std::string& line : c.lines) {
      report += line + "\n";
    }
    const std::vector<std::string> explained = qfix_tool::explain_statuses(report, config);
    ASSERT_THAT(explained, SizeIs(1)) << report;
    EXPECT_THAT(explained[0], HasSubstr(c.explained));
  }
}

// The count lines carry nothing to explain, and a summary whose status a failed call's line
// explained already is not explained again.
TEST(ReportWordingTest, CountsAndARepeatedStatusAreNotExplainedAgain) {
  const qfix_tool::HostConfig config = qfix_tool::default_host_config("/srv/host");
  const std::string counts = std::string(kHeadersRead) + "3\n\n" + kDetailsRead + "7\n\n";
  EXPECT_THAT(qfix_tool::explain_statuses(std::string(kReadsTerminated) + "9\n" + counts, config),
              ElementsAre("status 9: end of file: DATA/QHEAD.DBF"));
  EXPECT_THAT(qfix_tool::explain_statuses(counts, config), IsEmpty());
  EXPECT_THAT(qfix_tool::explain_statuses(with_status(kCantRead, "QHEAD.DBF", status_io_error) +
                                              "\n" + kReadsTerminated +
                                              std::to_string(status_io_error) + "\n" + counts,
                                          config),
              ElementsAre(HasSubstr("DATA/QHEAD.DBF")));
}

}  // namespace
