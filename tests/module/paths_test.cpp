// Path rules: every module path, its prefixes asked afresh, and paths that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "module/qfix.h"
#include "tests/fake/fake_host.h"

namespace {

// The order in SetUp matters: module_reset sets the context back to null, so the fake host's
// context is put in after it. The path rules then get their prefixes from this host, and a test
// changes them through `host`.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = &fake_reset();
    host->root_prefix = "D:\\ROOT\\";
    host->data_prefix = "E:\\DATA\\";
    module_reset();
    module_state.context = &host->context;
  }
  FakeHost* host = nullptr;
};

// The builders share `out`, so each result is compared before the next row overwrites it. Set
// numbers get at least two digits and are not cut: 3 gives L03, 0 gives L00 and 123 gives L123.
// Live files lie under the data prefix, the module's own files under the root prefix, and the
// popup set under the base that the caller passes.
TEST_F(PathsTest, EveryRuleBuildsItsPath) {
  char out[kPathSize];
  struct Case {
    std::function<int()> build;
    std::string path;
  };
  const Case cases[] = {
      {[&] { return path_main_set(out, sizeof out, 3); }, "D:\\ROOT\\MODULES\\QFIX\\QFIX.L03"},
      {[&] { return path_main_set(out, sizeof out, 12); }, "D:\\ROOT\\MODULES\\QFIX\\QFIX.L12"},
      {[&] { return path_main_set(out, sizeof out, 123); }, "D:\\ROOT\\MODULES\\QFIX\\QFIX.L123"},
      {[&] { return path_main_set(out, sizeof out, 0); }, "D:\\ROOT\\MODULES\\QFIX\\QFIX.L00"},
      {[&] { return path_menu(out, sizeof out); }, "D:\\ROOT\\MODULES\\QFIX\\QFIX"},
      {[&] { return path_help(out, sizeof out); }, "D:\\ROOT\\MODULES\\QFIX\\HELP"},
      {[&] { return path_report(out, sizeof out); }, "D:\\ROOT\\MODULES\\QFIX\\FIXLOG.TXT"},
      {[&] { return path_work_dir(out, sizeof out); }, "D:\\ROOT\\MODULES\\QFIX\\TEMP"},
      {[&] { return path_rebuilt(out, sizeof out, "QREP.DBF"); },
       "D:\\ROOT\\MODULES\\QFIX\\TEMP\\QREP.DBF"},
      {[&] { return path_template(out, sizeof out, "QHEAD.DBF"); },
       "D:\\ROOT\\MODULES\\QFIX\\EMPTY\\QHEAD.DBF"},
      {[&] { return path_live(out, sizeof out, "QHEAD.DBF"); }, "E:\\DATA\\QHEAD.DBF"},
      {[&] { return path_popup_set(out, sizeof out, "C:\\POP\\CHKDOS", 7); },
       "C:\\POP\\CHKDOS.L07"},
      {[&] { return path_exit_popup_base(out, sizeof out); }, "C:\\POP\\CHKDOS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.build(), 1);
    EXPECT_STREQ(out, c.path.c_str());
  }
}

// The first result is dropped; it only gives the rules a chance to remember a prefix. The new
// prefix must show in the second path, and the two recorded calls prove that the host was asked
// both times.
TEST_F(PathsTest, PrefixesAreAskedAfreshForEveryPath) {
  char out[kPathSize];
  path_report(out, sizeof out);
  host->root_prefix = "Z:\\";
  path_report(out, sizeof out);
  EXPECT_STREQ(out, "Z:\\MODULES\\QFIX\\FIXLOG.TXT");
  EXPECT_EQ(host->count_call("hc_root_prefix()"), 2u);
}

// 259 characters fit with the NUL; one more does not, and the result says so.
TEST_F(PathsTest, OneCharacterTooLongDoesNotFit) {
  char out[kPathSize];
  // The tail has 17 characters, so a prefix of 242 makes exactly 259. The prefix has no closing
  // backslash, because the rule joins the parts as they are.
  const std::string tail = "MODULES\\QFIX\\TEMP";
  host->root_prefix = std::string(259 - tail.size(), 'r');
  EXPECT_EQ(path_work_dir(out, sizeof out), 1);
  EXPECT_EQ(std::strlen(out), 259u);
  host->root_prefix += 'r';
  EXPECT_EQ(path_work_dir(out, sizeof out), 0);
  EXPECT_EQ(std::strlen(out), 259u);  // as much as fitted, for showing only
  // 251 characters and the 9 of QHEAD.DBF make 260, again one too many, this time through the data
  // prefix.
  host->data_prefix = std::string(251, 'd');
  EXPECT_EQ(path_live(out, sizeof out, "QHEAD.DBF"), 0);
}

// A location name that fills its 9 bytes without a NUL does not run into the next name.
TEST_F(PathsTest, LocationNamesAreAtMostEightCharacters) {
  char out[kPathSize];
  std::memcpy(host->location.base_dir, "ABCDEFGHI", 9);
  EXPECT_EQ(path_work_dir(out, sizeof out), 1);
  EXPECT_STREQ(out, "D:\\ROOT\\ABCDEFGH\\QFIX\\TEMP");
}

}  // namespace
