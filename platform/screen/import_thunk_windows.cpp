#include "platform/screen/import_thunk.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace cscape {

namespace {

// More thunks in a row than any linker makes: a longer way is taken to end where it stands.
constexpr int kMostThunks = 8;

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// True when the `size` bytes at `address` are committed memory that may be read: a bound
// address that is no function at all is looked at without a fault.
bool readable(const void* address, std::size_t size) {
  MEMORY_BASIC_INFORMATION info{};
  if (address == nullptr || VirtualQuery(address, &info, sizeof info) == 0 ||
      info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0 ||
      (info.Protect & kReadable) == 0) {
    return false;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  const auto region_end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
  return start + size <= region_end ||
         readable(reinterpret_cast<const void*>(region_end), start + size - region_end);
}

}  // namespace

const void* call_target(const void* function) {
  const void* at = function;
  for (int step = 0; step < kMostThunks && readable(at, 6); ++step) {
    const auto* code = static_cast<const unsigned char*>(at);
    if (code[0] != 0xFF || code[1] != 0x25) {
      break;
    }
    const void* slot = nullptr;
    std::memcpy(&slot, code + 2, sizeof slot);
    if (!readable(slot, sizeof(void*))) {
      break;
    }
    std::memcpy(&at, slot, sizeof at);
  }
  return at;
}

}  // namespace cscape
