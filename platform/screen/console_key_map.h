// Windows console keys to PC key codes. The console backend reads the console's key events
// (ReadConsoleInput: a virtual-key code, the character typed and the state of the shift keys)
// and decodes them here, so that the mapping is one table, testable without a console. A key
// gives the code the terminal backend gives for it (key_map.h).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

#include "platform/screen/export.h"

namespace cscape {

// The PC key code of a key event; 0 for a key's release, a shift key alone and a key the library
// does not know. The event's repeat count is the caller's affair.
CSCAPE_API int32_t decode_console_key(const KEY_EVENT_RECORD& event);

}  // namespace cscape
