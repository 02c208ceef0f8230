// SPDX-License-Identifier: Apache-2.0
// What the daemon has done since it started, kept for its dump (dumpsys service.infrared).
//
// Start-up's results (key map, wake-up, GPIO) are written by the main thread before any other
// thread exists and only read afterwards. Everything after is written by the key thread alone
// and read by binder threads at any time: each value is a relaxed atomic, which costs the key
// thread a plain store, and each recent key sits in a slot with a sequence count, so that a
// reader never holds the key thread up and never takes a half-written key for a whole one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "keymap/keymap.h"
#include "wakeup.h"

// A reader must never find the key thread behind a lock.
static_assert(std::atomic<uint64_t>::is_always_lock_free, "64-bit atomics must not lock");

// The key map's fate at start-up.
enum StatusKeyMap {
    STATUS_KEY_MAP_NOT_PARSED,  // missing, unreadable or not well-formed
    STATUS_KEY_MAP_NO_ROOT,     // no root element
    STATUS_KEY_MAP_WRONG_ROOT,  // a root other than key_xml
    STATUS_KEY_MAP_LOADED,      // the root was accepted and its remotes read
};

// The step of the wake-up set-up that ended it.
enum StatusWakeup {
    STATUS_WAKEUP_NOT_RUN,
    STATUS_WAKEUP_INIT_FAILED,
    STATUS_WAKEUP_DEV_TYPE_FAILED,
    STATUS_WAKEUP_ATTR_FAILED,
    STATUS_WAKEUP_OK,
};

// The GPIO calls of the set-up, in order.
enum StatusGpioCall {
    STATUS_GPIO_INIT,
    STATUS_GPIO_DIRECTION,
    STATUS_GPIO_LEVEL,
    STATUS_GPIO_CALLS
};

struct StatusStartup {
    StatusKeyMap key_map;
    bool key_map_full[KEY_MAP_TABLE_COUNT];  // a remote reached the entry limit
    StatusWakeup wakeup;
    int32_t wakeup_code;        // the failed call's result
    bool wakeup_deep_restart;   // persist.suspend.mode asked for it
    unsigned wakeup_key_count;  // keys handed to the controller
    uint64_t wakeup_keys[WAKEUP_MAX_KEYS];
    bool gpio_run;
    int32_t gpio_codes[STATUS_GPIO_CALLS];  // each call's result, 0 when it succeeded
};

extern StatusStartup g_status_startup;

// Passed to the key map loader, to hear its fate.
extern const KeyMapObserver g_status_key_map_observer;

// What became of the power broadcasts' commands. One that outlives its wait counts as late,
// and again by how it ends once it is reaped.
enum StatusBroadcast {
    STATUS_BROADCAST_OK,       // exited with status 0
    STATUS_BROADCAST_FAILED,   // exited with another status
    STATUS_BROADCAST_KILLED,   // ended by a signal
    STATUS_BROADCAST_NOT_RUN,  // no shell could be started
    STATUS_BROADCAST_LATE,     // still running when the key loop stopped waiting
    STATUS_BROADCAST_SKIPPED,  // not started: an earlier one was still running
    STATUS_BROADCAST_OUTCOMES,
};

// Upper bounds of the latency histogram's buckets, in microseconds; a last bucket takes the
// rest.
constexpr uint32_t STATUS_LATENCY_BOUNDS_US[] = {10,   20,   50,   100,   200,    500,
                                                 1000, 2000, 5000, 10000, 100000, 1000000};
constexpr int STATUS_LATENCY_BUCKETS =
    sizeof(STATUS_LATENCY_BOUNDS_US) / sizeof(STATUS_LATENCY_BOUNDS_US[0]) + 1;

constexpr int STATUS_RECENT_KEYS = 32;
constexpr size_t STATUS_PROTOCOL_SIZE = 32;  // 31 characters and the NUL

// Counters since start, each written by the key thread alone.
struct StatusCounters {
    std::atomic<uint64_t> keys_read[3];  // by status: down, hold, up
    std::atomic<uint64_t> keys_unmapped;
    std::atomic<uint64_t> keys_injected;   // key presses and releases
    std::atomic<uint64_t> pointer_events;  // pointer moves and button changes
    std::atomic<uint64_t> read_timeouts;   // reads that found no key in the time-out
    std::atomic<uint64_t> read_failures;   // reads that failed otherwise
    std::atomic<uint64_t> symbols_read;    // raw symbols, in fetch mode 1
    std::atomic<uint64_t> inject_failures;
    std::atomic<uint64_t> broadcasts_asked;  // power presses that asked for one
    std::atomic<uint64_t> broadcasts[STATUS_BROADCAST_OUTCOMES];
    std::atomic<int32_t> broadcast_last_exit;  // of the last one that exited
    std::atomic<uint64_t> latency[STATUS_LATENCY_BUCKETS];
};

extern StatusCounters g_status;

// One key as read, and what the key map made of it.
struct StatusKey {
    int64_t time_ns;  // CLOCK_MONOTONIC when the read returned
    uint64_t ir_code;
    int32_t status;
    int32_t linux_key;
    bool found;
    char protocol[STATUS_PROTOCOL_SIZE];
};

// Now on CLOCK_MONOTONIC, in nanoseconds.
int64_t status_now_ns();

// Key thread: a key was read at time_ns and looked up.
void status_note_key(int64_t time_ns, uint64_t ir_code, int32_t status, const char* protocol,
                     int32_t linux_key, bool found);
// Key thread: a read found nothing (timed_out) or failed.
void status_note_read_failure(bool timed_out);
// Key thread: the key read at time_ns has been injected; its latency counts from now.
void status_note_injected(int64_t time_ns);
// Key thread: a power broadcast's command ended with this wait status, or -1: it never started.
void status_note_broadcast(int result);

// Counts one more in a counter only one thread writes: a load and a store, no locked operation.
inline void status_bump(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Key and pointer events injected so far.
inline uint64_t status_injected() {
    return g_status.keys_injected.load(std::memory_order_relaxed) +
           g_status.pointer_events.load(std::memory_order_relaxed);
}

// Any thread: copies the recent keys, oldest first, into keys (room for STATUS_RECENT_KEYS) and
// returns how many it copied. A slot the key thread rewrites while it is read is left out.
int status_recent_keys(StatusKey* keys);
