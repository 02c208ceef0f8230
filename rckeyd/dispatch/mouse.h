// SPDX-License-Identifier: Apache-2.0
// Pointer emulation from the remote: in mouse mode (toggled by KEY_FN_S) and in browser mode
// (infraredState non-zero) the arrows move the pointer and ENTER clicks. The rules only: the
// key step sends what they say.
#pragma once

#include <cstdint>

#include "state/dispatch_state.h"

// Flips mouse mode on a KEY_FN_S release.
void mouse_toggle(DispatchState* state, int32_t linux_key, int status);

enum MouseActionKind {
    MOUSE_PASS,       // on to plain key injection
    MOUSE_NOTHING,    // handled, with no event
    MOUSE_POINTER,    // one pointer record
    MOUSE_BUTTON_UP,  // ENTER's release: the button's, or the key's where its press went
};

struct MouseAction {
    MouseActionKind kind;
    int32_t button;
    int32_t dx;
    int32_t dy;
};

// Mouse handling of one key: prints its lines, takes the next step by the browser or the mouse
// rule, and says what the key does.
MouseAction mouse_handle_key(DispatchState* state, int32_t linux_key, int status, bool browser);
