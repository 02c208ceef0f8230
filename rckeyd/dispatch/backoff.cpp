// SPDX-License-Identifier: Apache-2.0
#include "backoff.h"

#include <time.h>

#include "monotonic.h"

// Dispatch thread only.
// When the last pass without a key (with its pause) ended; 0 when the pass before read something,
// as then nothing tells how long the next one took.
static int64_t g_backoff_mark_ns = 0;
// Passes in a row that failed or found nothing at once, and the pause after the last one; of
// them, the failed ones in a row.
static int g_backoff_run = 0;
static int g_backoff_pause_ms = 0;
static int g_backoff_failed_run = 0;

static const int64_t NS_PER_MS = 1000000;

// A pass without a key shorter than this did not wait for its time-out: a millisecond, or half the
// time-out, as a driver may end its wait a little early.
static int64_t backoff_instant_ns(uint32_t timeout_ms) {
    int64_t half = static_cast<int64_t>(timeout_ms) * NS_PER_MS / 2;
    return half > NS_PER_MS ? half : NS_PER_MS;
}

// Instant passes in a row up to the one whose pause first reaches BACKOFF_MAX_MS.
static constexpr int backoff_run_to_max() {
    int run = BACKOFF_AFTER;
    for (int pause_ms = 1; pause_ms < BACKOFF_MAX_MS; pause_ms *= 2) run++;
    return run;
}
static const int BACKOFF_FAILING_RUN = backoff_run_to_max();

static void backoff_reset() {
    g_backoff_run = 0;
    g_backoff_pause_ms = 0;
    g_backoff_failed_run = 0;
}

bool backoff_after_pass(BackoffPass pass, uint32_t timeout_ms) {
    if (pass == BACKOFF_PASS_READ) {
        g_backoff_mark_ns = 0;
        backoff_reset();
        return false;
    }
    int64_t now = monotonic_now_ns();
    bool instant =
        g_backoff_mark_ns != 0 && now - g_backoff_mark_ns < backoff_instant_ns(timeout_ms);
    g_backoff_mark_ns = now;
    if (!instant) {
        backoff_reset();
        return false;
    }
    // Said once per run of failures: the count stops just past it.
    bool failing = false;
    if (pass == BACKOFF_PASS_INTERRUPTED) {
        // Neither ends a run of failures nor adds to it.
    } else if (pass != BACKOFF_PASS_FAILED) {
        g_backoff_failed_run = 0;
    } else if (g_backoff_failed_run <= BACKOFF_FAILING_RUN) {
        failing = ++g_backoff_failed_run == BACKOFF_FAILING_RUN;
    }
    if (g_backoff_run < BACKOFF_AFTER) g_backoff_run++;
    if (g_backoff_run < BACKOFF_AFTER) return failing;
    int pause_ms = g_backoff_pause_ms == 0 ? 1 : g_backoff_pause_ms * 2;
    if (pause_ms > BACKOFF_MAX_MS) pause_ms = BACKOFF_MAX_MS;
    g_backoff_pause_ms = pause_ms;
    // A signal cuts the pause short; the loop then looks at why.
    struct timespec pause = {0, static_cast<long>(pause_ms * NS_PER_MS)};
    nanosleep(&pause, nullptr);
    g_backoff_mark_ns = monotonic_now_ns();
    return failing;
}
