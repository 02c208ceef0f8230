// SPDX-License-Identifier: Apache-2.0
// When the virtual remote sends what. A terminal reports no key release, only the first byte of
// a key and then, while it is held, its auto-repeat. So a first byte sends DOWN; repeats of the
// same key mean it is held, and HOLD records follow at the driver's cadence; UP goes once the
// repeats stop for a release window, or when another key comes.
//
// Time is the caller's: every call takes the current time in milliseconds of a monotonic clock,
// so the machine runs the same under a test's clock as under the terminal's.
#pragma once

#include <cstdint>
#include <functional>

// A remote repeats a held key about every 110 ms; so does this one, whatever the terminal's rate.
constexpr int REMOTE_HOLD_INTERVAL_MS = 110;
// No repeat yet within this time after the first byte: the key was let go. Longer than the
// usual auto-repeat delays (250 to 660 ms), so a held key is not released before it repeats.
constexpr int REMOTE_FIRST_RELEASE_MS = 700;
// Once repeats came, a gap this long means the key was let go (repeats come every 30 to 50 ms).
constexpr int REMOTE_REPEAT_RELEASE_MS = 150;

// Sends one record of a button ("down", "hold" or "up"); false when it could not be sent.
using RemoteSender = std::function<bool(int button, const char* status)>;

struct RemoteTiming {
    RemoteSender send;
    int held = -1;          // the button held, or -1
    int64_t held_last = 0;  // when its last byte came
    int64_t next_hold = 0;  // when its next HOLD is due, once it repeats
    bool repeats = false;   // the terminal has repeated it
};

// A byte sequence of a button came at now: a new press (the held key is let go first), or the
// terminal repeating the held one.
void remote_timing_key(RemoteTiming* timing, int button, int64_t now);
// Sends what time calls for: the release of a key no longer repeating, or its next HOLD.
void remote_timing_tick(RemoteTiming* timing, int64_t now);
// Lets the held key go at once (another kind of key came, or the remote quits).
void remote_timing_release(RemoteTiming* timing);
// Forgets the held key without a release (the daemon has gone).
void remote_timing_forget(RemoteTiming* timing);
// How long from now the next tick is due, at most limit_ms.
int remote_timing_wait_ms(const RemoteTiming& timing, int64_t now, int limit_ms);
