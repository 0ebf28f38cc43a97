// The binding tables the screen library reads with the module's screen sets: every entry in its
// place, with the function or record it must carry and nothing else.
#include "module/bindings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>

#include "module/popup.h"

namespace {

// What one entry must hold: a name, and the address of its function and of its data, or 0.
struct Expected {
  const char* name;
  uintptr_t function;
  const void* data;
};

template <typename F>
uintptr_t address(F* function) {
  return reinterpret_cast<uintptr_t>(function);
}

// The address the entry's function field holds, whichever member was set.
uintptr_t function_of(const BindingEntry& entry) {
  uintptr_t value = 0;
  static_assert(sizeof value == sizeof entry.function);
  std::memcpy(&value, &entry.function, sizeof value);
  return value;
}

void expect_table(std::span<const BindingEntry> table, std::span<const Expected> expected) {
  ASSERT_EQ(table.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    ASSERT_NE(table[i].name, nullptr);
    EXPECT_STREQ(table[i].name, expected[i].name);
    EXPECT_EQ(function_of(table[i]), expected[i].function);
    EXPECT_EQ(table[i].data, expected[i].data);
  }
  const BindingEntry& end = table.back();
  EXPECT_EQ(end.name, nullptr);
  EXPECT_EQ(function_of(end), 0u);
  EXPECT_EQ(end.data, nullptr);
}

TEST(BindingsTest, MainTableHoldsItsThirteenEntriesInOrder) {
  const Expected expected[] = {
      {"$0", 0, nullptr},  {"my_gmenu_funcs", 0, &main_field_funcs},
      {"$9", 0, nullptr},  {"NULL", 0, nullptr},
      {"$10", 0, nullptr}, {"sedwin_Class", address(sedwin_Class), nullptr},
      {"$5", 0, nullptr},  {"bd_prompt", address(bd_prompt), nullptr},
      {"$6", 0, nullptr},  {"$1", 0, nullptr},
      {"$4", 0, nullptr},  {"$2", 0, nullptr},
      {"$8", 0, nullptr},
  };
  expect_table(main_bindings, expected);
}

TEST(BindingsTest, PopupTableHoldsItsFifteenEntriesInOrder) {
  const Expected expected[] = {
      {"$0", 0, nullptr},
      {"my_gmenu_funcs", 0, &popup_field_funcs},
      {"$9", 0, nullptr},
      {"$10", 0, nullptr},
      {"sedwin_Class", address(sedwin_Class), nullptr},
      {"$5", 0, nullptr},
      {"bd_1", address(bd_1), nullptr},
      {"bd_prompt", address(bd_prompt), nullptr},
      {"$6", 0, nullptr},
      {"sedmou_GreedyClick", address(sedmou_GreedyClick), nullptr},
      {"$1", 0, nullptr},
      {"$4", 0, nullptr},
      {"$2", 0, nullptr},
      {"popup_special", address(popup_special), nullptr},
      {"$8", 0, nullptr},
  };
  expect_table(popup_bindings, expected);
}

TEST(BindingsTest, FieldFunctionRecordsFillOnlyTheirSlots) {
  const scr_field_fn main_slots[6] = {scr_menu_fn1, nullptr, scr_menu_fn3};
  const scr_field_fn popup_slots[6] = {scr_menu_fn1, scr_menu_fn2, scr_menu_fn3};
  for (int slot = 0; slot < 6; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot + 1));
    EXPECT_EQ(main_field_funcs.slots[slot], main_slots[slot]);
    EXPECT_EQ(popup_field_funcs.slots[slot], popup_slots[slot]);
  }
}

}  // namespace
