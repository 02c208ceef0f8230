// SPDX-License-Identifier: Apache-2.0
#include "remote_timing.h"

#include <algorithm>

// Turns key bytes and clock ticks into down, hold and up records for one button at a time. A key
// call starts or refreshes a press, a tick ends it or sends its next hold, and the wait call tells
// the caller how long it may sleep until then. All share the held button, where -1 means none.
void remote_timing_release(RemoteTiming* t) {
    if (t->held < 0) return;
    t->send(t->held, "up");
    t->held = -1;
}

void remote_timing_forget(RemoteTiming* t) { t->held = -1; }

void remote_timing_key(RemoteTiming* t, int button, int64_t now) {
    if (button == t->held) {
        if (!t->repeats) {
            t->repeats = true;
            t->send(button, "hold");
            t->next_hold = now + REMOTE_HOLD_INTERVAL_MS;
        }
        t->held_last = now;
        return;
    }
    remote_timing_release(t);
    // A down that could not be sent leaves nothing held, so no hold or up follows it.
    if (t->send(button, "down")) {
        t->held = button;
        t->held_last = now;
        t->repeats = false;
    }
}

void remote_timing_tick(RemoteTiming* t, int64_t now) {
    if (t->held < 0) return;
    int window = t->repeats ? REMOTE_REPEAT_RELEASE_MS : REMOTE_FIRST_RELEASE_MS;
    if (now - t->held_last >= window) {
        remote_timing_release(t);
    } else if (t->repeats && now >= t->next_hold) {
        t->send(t->held, "hold");
        // A late loop does not catch up with a burst: the cadence goes on from now.
        t->next_hold += REMOTE_HOLD_INTERVAL_MS;
        // Due at 1000 but ticked at 1250: 1110 has passed too, so the next is 1360.
        if (t->next_hold <= now) t->next_hold = now + REMOTE_HOLD_INTERVAL_MS;
    }
}

int remote_timing_wait_ms(const RemoteTiming& t, int64_t now, int limit_ms) {
    int64_t wait = limit_ms;
    if (t.held >= 0) {
        int window = t.repeats ? REMOTE_REPEAT_RELEASE_MS : REMOTE_FIRST_RELEASE_MS;
        wait = std::min<int64_t>(wait, std::max<int64_t>(0, t.held_last + window - now));
        if (t.repeats) wait = std::min<int64_t>(wait, std::max<int64_t>(0, t.next_hold - now));
    }
    return static_cast<int>(wait);
}
