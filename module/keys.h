// Keys and menu commands: how the operator drives the main screen.
#pragma once

#include <cstdint>

#include "host/cscape.h"

// Key codes the module acts on.
enum KeyCode : int32_t {
  key_enter = 0x1C0D,   // starts the action of the current field
  key_select = 0x4606,  // the same as Enter
  key_esc = 0x011B,
};

// Menu bar commands the module acts on; every other number is ignored.
enum MenuCommand : int32_t {
  command_help = 4,
  command_exit = 7,  // exit the whole host, after confirmation
  command_leave = 18,
};

// The main screen's key handler. Enter and 0x4606 run the current field's action (rebuild,
// empty, leave) to its end and are never offered to the menu bar; other keys go to the menu bar
// first; Esc that the bar does not take is swallowed. Returns 1 when the key was handled here,
// 0 to leave it to the screen library.
uint8_t HOST_CALL screen_key(ScrScreen* screen, int32_t key);

// The menu bar's command callback: help, exit the host after confirmation, or leave the module.
void HOST_CALL menu_command(int32_t command);

// Asked before the menu bar's two ways out; leaving is always allowed (1).
uint8_t may_leave();
