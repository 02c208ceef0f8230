// SPDX-License-Identifier: Apache-2.0
// The key step: what one decoded key does, decided from its inputs alone. The key loop reads a
// key and hands it here with the key map, the state carried from the keys before, the browser
// state read once for this key and the time it was read; everything the step does to the
// outside goes through the output, and what it says goes to the console.
#pragma once

#include <cstdint>

#include "keymap/keymap.h"
#include "state/dispatch_state.h"

// The protocol name buffer of one read.
constexpr int IR_KEY_PROTOCOL_SIZE = 64;

// One decoded key, as the IR client hands it over.
struct IrKey {
    uint64_t code;
    int status;  // KEY_STATUS_DOWN, KEY_STATUS_UP, anything else a hold
    char protocol[IR_KEY_PROTOCOL_SIZE];
};

// What the key map made of the key.
struct DispatchResult {
    int32_t linux_key;  // 0 when not found
    bool found;
};

// The seam to the driver. key and pointer make one virtual input request each and return 0,
// or non-zero when no request could be made (the driver was told nothing, so the step does not
// take the key as pressed or released). power runs the power key's broadcast, before its press
// goes on. noted, when not null, hears what the key map made of the key before anything is done
// with it.
struct DispatchOutput {
    int (*key)(void* context, int32_t linux_key, int32_t value);
    int (*pointer)(void* context, int32_t button, int32_t dx, int32_t dy);
    void (*power)(void* context);
    void (*noted)(void* context, const IrKey* key, DispatchResult result, int64_t now_ns);
    void* context;
};

// One key: the look-up in the KEY_MAP_TABLE_COUNT tables, the power key, the mouse-mode
// toggle, the per-key line, then mouse handling or plain injection. infrared_state non-zero is
// browser mode. now_ns (CLOCK_MONOTONIC) is when the key was read, for rules that go by time.
DispatchResult dispatch_key(const KeyMapTable* tables, DispatchState* state, const IrKey* key,
                            int32_t infrared_state, int64_t now_ns, const DispatchOutput* output);

// Releases every key still pressed, in code order, then the pointer button if it is.
void dispatch_release_all(DispatchState* state, const DispatchOutput* output);
