// Popups: a small screen over the main screen that asks one question. A popup that cannot be
// shown is posted to the host's error log; the operator sees nothing.
#pragma once

#include <cstdint>

#include "host/cscape.h"

// Shows the popup whose screen-set file is `base` (without the ".Lnn" ending), with the cursor
// on `initial_field`, and runs it. Returns the result of its input loop unchanged, or -1 when
// the popup cannot be shown (no set opens, or it has no screen "popup").
int32_t popup_run(const char* base, int32_t initial_field);

// Asks whether the whole host is to be exited. Returns 1 only when the popup answered exactly 1;
// 0 otherwise, also when it could not be shown.
uint8_t exit_confirm();

// The popups' key handler: leaves every key to the screen library (always 0).
uint8_t HOST_CALL popup_special(ScrScreen* screen, int32_t key);
