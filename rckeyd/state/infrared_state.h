// SPDX-License-Identifier: Apache-2.0
// The one value that crosses threads while the daemon runs: non-zero means browser mode.
// Every access is a whole-word relaxed atomic load or store; nothing is published through it.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> infraredState;

inline int32_t infrared_state_get() { return infraredState.load(std::memory_order_relaxed); }
inline void infrared_state_set(int32_t state) {
    infraredState.store(state, std::memory_order_relaxed);
}
