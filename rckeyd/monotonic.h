// SPDX-License-Identifier: Apache-2.0
// The daemon's one clock: CLOCK_MONOTONIC, which no change of the wall clock moves.
#pragma once

#include <time.h>

#include <cstdint>

// Now, in nanoseconds. In 64 bits from the start: a 32-bit long of seconds overflows in
// milliseconds at 24.8 days.
inline int64_t monotonic_now_ns() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
