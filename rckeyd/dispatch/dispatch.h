// SPDX-License-Identifier: Apache-2.0
// The key dispatch thread: reads each key from the IR device, translates it through the key
// map, and injects it.
#pragma once

#include <cstdint>

// Linux key codes the dispatch tests for.
constexpr int32_t KEY_CODE_ENTER = 28;
constexpr int32_t KEY_CODE_UP = 103;
constexpr int32_t KEY_CODE_LEFT = 105;
constexpr int32_t KEY_CODE_RIGHT = 106;
constexpr int32_t KEY_CODE_DOWN = 108;
constexpr int32_t KEY_CODE_POWER = 116;
constexpr int32_t KEY_CODE_FN_S = 483;

// Asks the thread to stop; nothing in the daemon sets it. A stop signal (stop.h) does the same.
extern int g_sample_thread_exit;

void* ir_sample_thread(void* arg);

// The Linux key of ir_code: the second table's match wins over the first's, the lower index
// within a table. False, with *linux_key 0, when neither table holds it.
bool dispatch_lookup(uint64_t ir_code, int32_t* linux_key);

// Injects a found key: a press on DOWN, a release on UP, nothing on HOLD.
void dispatch_inject(int32_t linux_key, int status);

// The release of linux_key goes where its press went, whatever the modes are now: to the key,
// to the pointer button that ENTER pressed, or to both. With neither pressed it goes as the
// path it came by asks: the pointer button for mouse handling's ENTER (as_pointer), else the
// key.
void dispatch_release(int32_t linux_key, bool as_pointer);
