// How the qfix program fails (qfix/failure.h): the exit status that main gives each failure, and
// the record manager's words in its messages (qfix/commands/command.h: status_reason).
#include <gmock/gmock.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "qfix/commands/command.h"
#include "qfix/failure.h"

namespace {

using qfix_tool::CommandError;
using qfix_tool::RefusedError;

TEST(FailureTest, EachFailureGivesItsExitStatus) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    int exit_status;
  };
  const Case cases[] = {
      {"a command that cannot do its work", std::make_exception_ptr(CommandError("no tree")),
       qfix_tool::kExitError},
      {"a failure with a status of its own",
       std::make_exception_ptr(CommandError("the key script ended", 3)), 3},
      {"a refused run", std::make_exception_ptr(RefusedError("in use by another run")),
       qfix_tool::kExitFaults},
      {"anything else", std::make_exception_ptr(std::runtime_error("out of memory")),
       qfix_tool::kExitError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(qfix_tool::exit_status_of(e), c.exit_status);
    }
  }
}

// A refusal is caught where a command's failures are, its message whole.
TEST(FailureTest, ARefusalIsACommandError) {
  try {
    qfix_tool::refuse("/srv/tree", "in use by another run");
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "/srv/tree: in use by another run");
    EXPECT_EQ(e.exit_status(), qfix_tool::kExitFaults);
    return;
  }
  ADD_FAILURE() << "refuse did not throw a CommandError";
}

TEST(FailureTest, StatusReasonGivesTheWordsAndWithItsNumberTheNumber) {
  using records::Status;
  EXPECT_EQ(qfix_tool::status_reason(Status::file_not_found), "file or directory not found");
  EXPECT_EQ(qfix_tool::status_reason(Status::file_not_found, true),
            "file or directory not found (status 12)");
  EXPECT_EQ(qfix_tool::status_reason(Status::not_record_file, true),
            "not a record file (status 30)");
}

}  // namespace
