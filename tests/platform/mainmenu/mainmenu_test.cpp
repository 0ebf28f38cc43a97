// The host's module list: entries pushed by the host, taken off by the module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/mainmenu.h"
#include "platform/mainmenu/module_list.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// These tests add names at the back of one shared module list, take them off again from the back,
// and compare what is left. The list outlives a test, so it is cleared before and after each one.
class ModuleListTest : public ::testing::Test {
 protected:
  void SetUp() override { filelist_clear(); }
  void TearDown() override { filelist_clear(); }
};

TEST_F(ModuleListTest, PopTakesTheLastEntryAndSaysWhetherThereWasOne) {
  mainmenu::push_module("MAIN");
  mainmenu::push_module("QFIX");
  EXPECT_THAT(mainmenu::modules(), ElementsAre("MAIN", "QFIX"));
  EXPECT_NE(filelist_pop(), 0);
  EXPECT_THAT(mainmenu::modules(), ElementsAre("MAIN"));
  // Takes MAIN, the last entry, so the next pop finds nothing and returns zero.
  EXPECT_NE(filelist_pop(), 0);
  EXPECT_EQ(filelist_pop(), 0);
  EXPECT_THAT(mainmenu::modules(), IsEmpty());
}

TEST_F(ModuleListTest, ClearEmptiesTheList) {
  mainmenu::push_module("MAIN");
  mainmenu::push_module("QFIX");
  filelist_clear();
  EXPECT_THAT(mainmenu::modules(), IsEmpty());
  EXPECT_EQ(filelist_pop(), 0);
}

}  // namespace
