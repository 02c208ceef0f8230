// SPDX-License-Identifier: Apache-2.0
// Pacing of the key loop when its passes fail at once. The driver's blocking read is what paces
// the loop; a driver whose read or read time-out request keeps failing, or a read time-out of
// 0, would let it spin a core. After a few such passes in a row each next pass waits a little
// longer, up to BACKOFF_MAX_MS; the first key or symbol ends that, and a pass that waited out
// its time-out is never delayed.
#pragma once

#include <cstdint>

// Passes failed at once in a row before the loop holds back, and its longest pause.
constexpr int BACKOFF_AFTER = 4;
constexpr int BACKOFF_MAX_MS = 100;

// Called after every pass, with whether it read a key or a symbol and the time-out it gave the
// driver; pauses when the loop has to hold back. True on the pass whose pause first reaches
// BACKOFF_MAX_MS (about a dozen failures in a row, a quarter of a second): the driver keeps
// failing, and may never report the releases of what it pressed.
bool backoff_after_pass(bool read_one, uint32_t timeout_ms);
