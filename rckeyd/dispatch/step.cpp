// SPDX-License-Identifier: Apache-2.0
#include "step.h"

#include "console.h"
#include "messages.h"
#include "mouse.h"
#include "rckeyd_devices.h"

static bool step_tracked(int32_t linux_key) {
    return linux_key >= 0 && linux_key < DISPATCH_TRACKED_KEYS;
}

static bool step_key_down(const DispatchState* state, int32_t linux_key) {
    return step_tracked(linux_key) &&
           (state->keys_down[linux_key / DISPATCH_WORD_BITS] >> (linux_key % DISPATCH_WORD_BITS) &
            1) != 0;
}

// Whether the driver took it or not: one release too many does no harm, one too few leaves the
// key pressed. Only a request never made leaves the set as it was.
static void step_send_key(DispatchState* state, const DispatchOutput* output, int32_t linux_key,
                          int32_t value) {
    if (output->key(output->context, linux_key, value) != 0) return;
    if (step_tracked(linux_key)) {
        uint64_t bit = uint64_t{1} << (linux_key % DISPATCH_WORD_BITS);
        uint64_t& word = state->keys_down[linux_key / DISPATCH_WORD_BITS];
        word = value != 0 ? word | bit : word & ~bit;
    }
}

static void step_send_pointer(DispatchState* state, const DispatchOutput* output, int32_t button,
                              int32_t dx, int32_t dy) {
    if (output->pointer(output->context, button, dx, dy) != 0) return;
    // A move carries button 0 too; only the click's own release is taken as one.
    if (button != 0) {
        state->button_down = true;
    } else if (dx == 0 && dy == 0) {
        state->button_down = false;
    }
}

// The release of linux_key goes where its press went, whatever the modes are now: to the key,
// to the pointer button that ENTER pressed, or to both. With neither pressed it goes as the
// path it came by asks: the pointer button for mouse handling's ENTER (as_pointer), else the
// key.
static void step_release(DispatchState* state, const DispatchOutput* output, int32_t linux_key,
                         bool as_pointer) {
    bool key_down = step_key_down(state, linux_key);
    bool button_down = linux_key == KEY_CODE_ENTER && state->button_down;
    if (!key_down && !button_down) {
        if (as_pointer) {
            step_send_pointer(state, output, 0, 0, 0);
        } else {
            step_send_key(state, output, linux_key, 0);
        }
        return;
    }
    if (button_down) step_send_pointer(state, output, 0, 0, 0);
    if (key_down) step_send_key(state, output, linux_key, 0);
}

// Plain injection of a found key: a press on DOWN, a release on UP, nothing on HOLD.
static void step_inject(DispatchState* state, const DispatchOutput* output, int32_t linux_key,
                        int status) {
    if (status == KEY_STATUS_UP) {
        step_release(state, output, linux_key, false);
    } else if (status == KEY_STATUS_DOWN) {
        step_send_key(state, output, linux_key, 1);
    }
}

DispatchResult dispatch_key(const KeyMapTable* tables, DispatchState* state, const IrKey* key,
                            int32_t infrared_state, int64_t now_ns, const DispatchOutput* output) {
    const KeyMapEntry* entry = key_map_lookup(tables, KEY_MAP_TABLE_COUNT, key->code);
    DispatchResult result = {entry != nullptr ? entry->linux_keycode : 0, entry != nullptr};
    if (output->noted != nullptr) output->noted(output->context, key, result, now_ns);
    int32_t linux_key = result.linux_key;
    int status = key->status;

    if (linux_key == KEY_CODE_POWER && status == KEY_STATUS_DOWN) {
        console_printf(MSG_POWER_KEY);
        output->power(output->context);
    }
    mouse_toggle(state, linux_key, status);
    console_printf(MSG_KEY_READ, linux_key, status, infrared_state);

    MouseAction action = {MOUSE_PASS, 0, 0, 0};
    if (infrared_state != 0 ||
        (result.found && state->mouse_mode.load(std::memory_order_relaxed) != 0)) {
        action = mouse_handle_key(state, linux_key, status, infrared_state != 0);
    }
    switch (action.kind) {
        case MOUSE_POINTER:
            step_send_pointer(state, output, action.button, action.dx, action.dy);
            break;
        case MOUSE_BUTTON_UP:
            step_release(state, output, linux_key, true);
            break;
        case MOUSE_NOTHING:
            break;
        case MOUSE_PASS:
            if (result.found) step_inject(state, output, linux_key, status);
            break;
    }
    return result;
}

void dispatch_release_all(DispatchState* state, const DispatchOutput* output) {
    for (int32_t key = 0; key < DISPATCH_TRACKED_KEYS; key++) {
        if (step_key_down(state, key)) step_send_key(state, output, key, 0);
    }
    if (state->button_down) step_send_pointer(state, output, 0, 0, 0);
}
