// The main of the record manager's tests: the tests, or with "--child NAME ARGUMENTS..." the body
// of a child process registered as NAME (support.h), as run_in_child starts it on Windows.
#include <gtest/gtest.h>

#include <string_view>

#include "tests/platform/records/support.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--child") {
    return records_test::run_child_body(argv[2], {argv + 3, argv + argc});
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
