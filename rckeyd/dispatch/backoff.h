// SPDX-License-Identifier: Apache-2.0
// Pacing of the key loop when its passes fail at once. The driver's blocking read is what paces
// the loop; a driver whose read or read time-out request keeps failing, or a read time-out of
// 0, would let it spin a core. After a few such passes in a row each next pass waits a little
// longer, up to BACKOFF_MAX_MS; the first key or symbol ends that, and a pass that waited out
// its time-out is never delayed. Only a failing driver counts as one: a read that found no key
// at once, as at a time-out of 0, is paced and nothing more.
#pragma once

#include <cstdint>

// Passes failed at once in a row before the loop holds back, and its longest pause.
constexpr int BACKOFF_AFTER = 4;
constexpr int BACKOFF_MAX_MS = 100;

// How a pass of the key loop ended.
enum BackoffPass {
    BACKOFF_PASS_READ,         // a key or a symbol came
    BACKOFF_PASS_EMPTY,        // the read timed out with nothing
    BACKOFF_PASS_FAILED,       // the read or its time-out request failed
    BACKOFF_PASS_INTERRUPTED,  // a signal cut the read short: paced, but no failure
};

// Called after every pass, with how it ended and the time-out it gave the driver; pauses when
// the loop has to hold back. True on the pass that makes as many failed passes in a row, each
// at once, as take the pause to BACKOFF_MAX_MS (about a dozen, a quarter of a second): the
// driver keeps failing, and may never report the releases of what it pressed.
bool backoff_after_pass(BackoffPass pass, uint32_t timeout_ms);
