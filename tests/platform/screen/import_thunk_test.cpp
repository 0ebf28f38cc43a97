// Binding tables whose functions are import thunks, as a Win32 module's are (the module takes
// sedwin_Class, bd_1 and bd_prompt from its import library of cscape.dll): a window or border
// entry is taken when a call of it ends in the library's own class, through any number of
// thunks, and refused when it ends anywhere else. The thunks here are made in executable memory,
// byte for byte as the linker makes them; the library's own functions are found in cscape.dll by
// their ordinals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <utility>

#include "tests/platform/screen/screen_fixture.h"

namespace {

using screen_test::ScreenTest;
using ::testing::HasSubstr;

// The address cscape.dll exports at `ordinal`.
const void* exported(WORD ordinal) {
  const HMODULE library = GetModuleHandleW(L"cscape.dll");
  return library != nullptr
             ? reinterpret_cast<const void*>(GetProcAddress(library, MAKEINTRESOURCEA(ordinal)))
             : nullptr;
}

const void* address_of(scr_object_fn function) {
  return reinterpret_cast<const void*>(function);
}

constexpr WORD kSedwinClass = 15;
constexpr WORD kBdPrompt = 218;
constexpr WORD kBd1 = 219;

// Import thunks in a page of executable memory: each is `jmp dword ptr [slot]` (FF 25 and the
// slot's address) with its slot after it.
class Thunks {
 public:
  Thunks()
      : page_(static_cast<unsigned char*>(
            VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE))) {}
  ~Thunks() { VirtualFree(page_, 0, MEM_RELEASE); }
  Thunks(const Thunks&) = delete;
  Thunks& operator=(const Thunks&) = delete;

  bool made() const { return page_ != nullptr; }

  // A thunk whose slot holds `target`.
  scr_object_fn to(const void* target) {
    unsigned char* thunk = next();
    unsigned char* slot = thunk + 8;
    std::memcpy(slot, &target, sizeof target);
    return through(thunk, slot);
  }

  // A thunk that takes its target from `slot`, wherever that is.
  scr_object_fn through_slot(const void* slot) { return through(next(), slot); }

 private:
  unsigned char* next() {
    unsigned char* at = page_ + used_;
    used_ += 16;
    return at;
  }

  scr_object_fn through(unsigned char* thunk, const void* slot) {
    thunk[0] = 0xFF;
    thunk[1] = 0x25;
    std::memcpy(thunk + 2, &slot, sizeof slot);
    FlushInstructionCache(GetCurrentProcess(), thunk, 16);
    return reinterpret_cast<scr_object_fn>(thunk);
  }

  unsigned char* page_;
  std::size_t used_ = 0;
};

int32_t HOST_CALL not_the_library(void*, int32_t, void*) {
  return 0;
}

// Two screens: "single" framed by the entry "frame", "double" by "frame2"; both windows of the
// entry "win".
constexpr const char* kSet = R"([single]
window = "win"
border = "frame"
row = 2
column = 2
height = 4
width = 10

[double]
window = "win"
border = "frame2"
row = 10
column = 2
height = 4
width = 10
)";

class ImportThunkTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    ASSERT_TRUE(thunks.made());
    ASSERT_NE(exported(kSedwinClass), nullptr);
    ASSERT_NE(exported(kBdPrompt), nullptr);
    ASSERT_NE(exported(kBd1), nullptr);
  }

  // Opens kSet with "win", "frame" and "frame2" bound to these functions.
  ScrSet* open_with(scr_object_fn win, scr_object_fn frame, scr_object_fn frame2) {
    table[0] = {"win", {.object = win}, nullptr};
    table[1] = {"frame", {.object = frame}, nullptr};
    table[2] = {"frame2", {.object = frame2}, nullptr};
    table[3] = {nullptr, {}, nullptr};
    return open(kSet, table);
  }

  Thunks thunks;
  BindingEntry table[4]{};
};

TEST_F(ImportThunkTest, TheTestProgramsOwnAddressesOfTheClassesAreImportThunks) {
  // What kBindings and the module's tables hold, and so what every other screen test opens its
  // sets with.
  const std::pair<scr_object_fn, WORD> classes[] = {
      {sedwin_Class, kSedwinClass}, {bd_prompt, kBdPrompt}, {bd_1, kBd1}};
  for (const auto& [function, ordinal] : classes) {
    const auto* code = static_cast<const unsigned char*>(address_of(function));
    EXPECT_NE(address_of(function), exported(ordinal));
    EXPECT_EQ(code[0], 0xFF);
    EXPECT_EQ(code[1], 0x25);
    const void* const* slot = nullptr;
    std::memcpy(&slot, code + 2, sizeof slot);
    EXPECT_EQ(*slot, exported(ordinal)) << "ordinal " << ordinal;
  }
}

TEST_F(ImportThunkTest, ThunksOfTheLibrarysClassesAreTakenForThem) {
  const scr_object_fn win = thunks.to(exported(kSedwinClass));
  const scr_object_fn single = thunks.to(exported(kBd1));
  // A thunk to the test program's own thunk: two in a row.
  const scr_object_fn double_line = thunks.to(address_of(bd_prompt));
  ScrSet* set = open_with(win, single, double_line);
  ASSERT_NE(set, nullptr) << (diagnostics.lines().empty() ? "" : diagnostics.lines()[0]);
  ScrScreen* one = scr_load(set, "single", 0);
  ScrScreen* two = scr_load(set, "double", 0);
  scr_show(one);
  scr_show(two);
  EXPECT_EQ(cscape::screen().at(2, 2).ch, 0xDA);   // bd_1: a single frame
  EXPECT_EQ(cscape::screen().at(10, 2).ch, 0xC9);  // bd_prompt: a double one
  scr_close(two);
  scr_close(one);
  scr_close_set(set);
}

TEST_F(ImportThunkTest, TheLibrarysOwnAddressesAreTakenToo) {
  ScrSet* set = open_with(reinterpret_cast<scr_object_fn>(exported(kSedwinClass)),
                          reinterpret_cast<scr_object_fn>(exported(kBd1)),
                          reinterpret_cast<scr_object_fn>(exported(kBdPrompt)));
  EXPECT_NE(set, nullptr);
  scr_close_set(set);
}

struct WrongCase {
  const char* what;
  int entry;  // 0 the window, 1 the first border
  const char* reason;
};

class WrongThunkTest : public ImportThunkTest, public ::testing::WithParamInterface<WrongCase> {};

TEST_P(WrongThunkTest, AThunkOfAnotherFunctionIsRefused) {
  const WrongCase& c = GetParam();
  // Right ones everywhere but in the entry under test, which gets in turn a thunk of another of
  // the library's classes, of a function of the test program, and thunks whose slot holds
  // nothing or cannot be read.
  const void* reserved = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(reserved, nullptr);
  const void* nothing = nullptr;
  const scr_object_fn wrong[] = {
      thunks.to(exported(c.entry == 0 ? kBd1 : kSedwinClass)),
      thunks.to(address_of(not_the_library)),
      thunks.through_slot(&nothing),
      thunks.through_slot(reserved),
      thunks.through_slot(nullptr),
  };
  for (const scr_object_fn function : wrong) {
    const scr_object_fn win = c.entry == 0 ? function : thunks.to(exported(kSedwinClass));
    const scr_object_fn frame = c.entry == 1 ? function : thunks.to(exported(kBd1));
    const std::size_t before = diagnostics.lines().size();
    EXPECT_EQ(open_with(win, frame, thunks.to(exported(kBdPrompt))), nullptr) << c.what;
    ASSERT_EQ(diagnostics.lines().size(), before + 1) << c.what;
    EXPECT_THAT(diagnostics.lines().back(), HasSubstr(c.reason)) << c.what;
  }
  VirtualFree(const_cast<void*>(reserved), 0, MEM_RELEASE);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, WrongThunkTest,
    ::testing::Values(WrongCase{"window", 0, "'win' is not a window class of the screen library"},
                      WrongCase{"border", 1,
                                "'frame' is not a border class of the screen library"}));

}  // namespace
