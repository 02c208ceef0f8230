// SPDX-License-Identifier: Apache-2.0
// Pointer emulation from the remote: in mouse mode (toggled by KEY_FN_S) and in browser mode
// (infraredState non-zero) the arrows move the pointer and ENTER clicks.
#pragma once

#include <cstdint>

extern int g_mouse_mode;           // 1 while mouse mode is on
extern int32_t g_mouse_move_step;  // distance of the next pointer move

// Flips mouse mode on a KEY_FN_S release.
void mouse_toggle(int32_t linux_key, int status);

// Handles one key in mouse handling; false when it goes on to plain key injection.
bool mouse_handle_key(int32_t linux_key, int status);
