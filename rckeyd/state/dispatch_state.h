// SPDX-License-Identifier: Apache-2.0
// What the key step carries from one key to the next: the mouse state and what the driver has
// been told is pressed. The key thread alone writes it; the dump reads the mouse state from a
// binder thread, so those two fields are relaxed atomics, a plain load and store on the key
// thread's side.
#pragma once

#include <atomic>
#include <cstdint>

// The pointer step at start and after every press in mouse handling.
constexpr int32_t MOUSE_STEP_RESET = 15;

// Key codes whose press is tracked: every code a key name gives, and more.
constexpr int DISPATCH_TRACKED_KEYS = 1024;
constexpr int DISPATCH_WORD_BITS = 64;

struct DispatchState {
    std::atomic<int32_t> mouse_mode{0};                 // 1 while mouse mode is on
    std::atomic<int32_t> mouse_step{MOUSE_STEP_RESET};  // distance of the next pointer move
    // Keys by code, and the pointer button (pressed by a record with button 1, released by one
    // with button 0 and no motion), that the driver was told are pressed. Key thread only.
    uint64_t keys_down[DISPATCH_TRACKED_KEYS / DISPATCH_WORD_BITS] = {};
    bool button_down = false;
};

// The key loop's state. Start-up's: mouse mode off, the step at its reset value, nothing pressed.
extern DispatchState g_dispatch_state;

// Back to start-up's state, for a caller that runs the step afresh.
inline void dispatch_state_reset(DispatchState* state) {
    state->mouse_mode.store(0, std::memory_order_relaxed);
    state->mouse_step.store(MOUSE_STEP_RESET, std::memory_order_relaxed);
    for (uint64_t& word : state->keys_down) word = 0;
    state->button_down = false;
}
