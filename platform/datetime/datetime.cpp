// datetime: the host's date library. A time value is an unsigned 32-bit count of seconds since
// 1970 (UTC), shown in local time; built with 64-bit time_t so that values past 2038 (up to
// 2106) convert on i386 too; on Win32, whose time_t msvcrt keeps 32 bits wide, with its 64-bit
// calls. The options are accepted as the module passes them; this library has one format each:
// "MM/DD/YY" and "HH:MM:SS".
#include "host/datetime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

#if defined(_WIN32)
bool to_local(__time64_t seconds, std::tm& parts) {
  return _localtime64_s(&parts, &seconds) == 0;
}
#else
static_assert(sizeof(time_t) == 8, "datetime needs a 64-bit time_t (_TIME_BITS=64)");

bool to_local(time_t seconds, std::tm& parts) {
  return localtime_r(&seconds, &parts) != nullptr;
}
#endif

std::tm local(hc_time time) {
  std::tm parts{};
  if (!to_local(time, parts)) {
    parts = std::tm{};
  }
  return parts;
}

// Copies at most `size` characters of `text`; the NUL only when there is room for it.
void put(const char* text, char* out, int32_t size) {
  if (out == nullptr || size <= 0) {
    return;
  }
  const std::size_t length = std::strlen(text);
  const std::size_t room = static_cast<std::size_t>(size);
  std::memcpy(out, text, std::min(length, room));
  if (length < room) {
    out[length] = '\0';
  }
}

}  // namespace

extern "C" {

QFIX_EXPORT void HOST_CALL date_text(hc_time time, int32_t, int32_t, int32_t, char* out,
                                     int32_t size) {
  const std::tm parts = local(time);
  char text[48];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", parts.tm_mon + 1, parts.tm_mday,
                parts.tm_year % 100);
  put(text, out, size);
}

QFIX_EXPORT void HOST_CALL time_text(hc_time time, int32_t, int32_t, char* out, int32_t size) {
  const std::tm parts = local(time);
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
  put(text, out, size);
}

}  // extern "C"
