// SPDX-License-Identifier: Apache-2.0
// What the daemon has done since it started, kept for its dump (dumpsys service.infrared).
//
// Start-up's results (key map, wake-up, GPIO) are written by the main thread before any other
// thread exists and only read afterwards. Everything after is written by the key thread alone
// and read by binder threads at any time: each value is a relaxed atomic, which costs the key
// thread a plain store, and each recent key sits in a slot with a sequence count, so that a
// reader never holds the key thread up and never takes a half-written key for a whole one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "keymap/keymap.h"
#include "state/sha256.h"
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

// The vendor's libraries as start-up loaded them, and the entry points it could not resolve.
constexpr int STATUS_VENDOR_LIBRARIES = 2;
constexpr int STATUS_VENDOR_ENTRY_POINTS = 8;
constexpr size_t STATUS_VENDOR_ERROR_SIZE = 256;

struct StatusVendorLibrary {
    const char* name;  // null until start-up has tried it
    bool loaded;
    char error[STATUS_VENDOR_ERROR_SIZE];  // the loader's reason when it failed
};

constexpr int STATUS_SKIPPED_KEPT = 8;  // skipped entries kept per remote; the rest are counted
constexpr size_t STATUS_SHA256_SIZE = SHA256_DIGEST_SIZE;

// An entry of a remote that the loader did not store.
enum StatusSkip {
    STATUS_SKIP_NO_NAME,       // no "name" attribute
    STATUS_SKIP_UNKNOWN_NAME,  // its "name" is no key name
    STATUS_SKIP_PAST_LIMIT,    // after the table filled up
};

struct StatusSkipped {
    long line;  // in the file, 0 when unknown
    StatusSkip reason;
    char name[KEY_MAP_NAME_SIZE];   // as cut; empty when there is none
    bool has_value;                 // the entry has a "value" of its own
    char value[KEY_MAP_NAME_SIZE];  // its text, as cut
    bool code_known;                // the loader reached the entry and knows its code
    uint64_t ir_code;               // the code it read or carried over
    long code_line;                 // of the entry the code was carried from; 0 when none
};

// A node under the root that the loader passes over, or that takes a remote's place.
constexpr int STATUS_IGNORED_KEPT = 4;  // ignored nodes kept; the rest are counted
struct StatusNode {
    long line;
    const char* kind;              // "element", "comment", "text", ...
    char name[KEY_MAP_NAME_SIZE];  // an element's name, as cut; else empty
};

// The key map file as the loader read it, once.
struct StatusKeyMapFile {
    int error;  // 0, the errno that kept it from being read, or KEY_MAP_FILE_NOT_REGULAR or
                // KEY_MAP_FILE_TOO_LARGE (keymap.h)
    off_t size;
    int64_t mtime_s;  // modification time, seconds since the epoch
    unsigned char sha256[STATUS_SHA256_SIZE];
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
    StatusVendorLibrary vendor_libraries[STATUS_VENDOR_LIBRARIES];
    unsigned vendor_missing_count;
    const char* vendor_missing[STATUS_VENDOR_ENTRY_POINTS];  // names, in load order
    StatusKeyMapFile key_map_file;
    unsigned skipped_count[KEY_MAP_TABLE_COUNT];  // all of them; the first few are kept
    StatusSkipped skipped[KEY_MAP_TABLE_COUNT][STATUS_SKIPPED_KEPT];
    // The node that filled each table, when it is no element (a comment: the table is empty).
    bool remote_not_element[KEY_MAP_TABLE_COUNT];
    StatusNode remote_node[KEY_MAP_TABLE_COUNT];
    // Nodes past the two the loader reads that check warns of: elements and stray text, not
    // comments.
    unsigned ignored_count;
    StatusNode ignored[STATUS_IGNORED_KEPT];
};

extern StatusStartup g_status_startup;

// The registration of service.infrared: STATUS_SERVICE_NOT_ADDED until the service thread has
// asked, then addService's status (0: registered). Written by that thread, read by the dump.
constexpr int32_t STATUS_SERVICE_NOT_ADDED = 1;  // no status the platform returns is positive
extern std::atomic<int32_t> g_status_service_added;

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
constexpr int STATUS_KEY_EVENTS = 4;         // what one key sent, kept in its record
constexpr int STATUS_UNMAPPED_CODES = 16;    // distinct codes not in the key map, counted apart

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

// Something a key made the daemon do.
enum StatusEventKind : int16_t {
    STATUS_EVENT_KEY = 1,     // a: Linux key, b: value (1 press, 0 release)
    STATUS_EVENT_POINTER,     // a: button, b: dx, c: dy
    STATUS_EVENT_MOUSE_MODE,  // a: the new mode
    STATUS_EVENT_BROADCAST,   // a: the StatusBroadcast it came to while the key waited
};

struct StatusEvent {
    int16_t kind;    // StatusEventKind
    int16_t failed;  // the driver refused it
    int32_t a, b, c;
};

// One key as read, what the key map made of it, and what went out for it.
struct StatusKey {
    int64_t time_ns;  // CLOCK_MONOTONIC when the read returned
    uint64_t ir_code;
    int32_t status;
    int32_t linux_key;
    bool found;
    bool done;             // its handling has ended; events and latency are final
    int32_t latency_us;    // from the read to its injection; -1 when nothing was injected
    uint32_t event_count;  // all of them; the first STATUS_KEY_EVENTS are kept
    StatusEvent events[STATUS_KEY_EVENTS];
    char protocol[STATUS_PROTOCOL_SIZE];
};

// A code not in the key map and the reads of it, since it took its place in the count.
struct StatusUnmapped {
    uint64_t ir_code;
    uint64_t reads;
};

// Now on CLOCK_MONOTONIC, in nanoseconds.
int64_t status_now_ns();

// Key thread: a key was read at time_ns and looked up. What follows until status_note_key_done
// belongs to it.
void status_note_key(int64_t time_ns, uint64_t ir_code, int32_t status, const char* protocol,
                     int32_t linux_key, bool found);
// Key thread: the key's handling has ended.
void status_note_key_done();
// Key thread: what went to the virtual input driver, and whether it took it.
void status_note_sent_key(int32_t linux_key, int32_t value, bool ok);
void status_note_sent_pointer(int32_t button, int32_t dx, int32_t dy, bool ok);
// Key thread: mouse mode turned to mode.
void status_note_mouse_mode(int mode);
// Key thread: a power broadcast was asked for; then what became of it during the key's wait.
void status_note_broadcast_asked();
void status_note_broadcast_outcome(StatusBroadcast outcome);
// Key thread: a read found nothing (timed_out) or failed.
void status_note_read_failure(bool timed_out);
// Key thread: the key read at time_ns has been injected; its latency counts from now.
void status_note_injected(int64_t time_ns);
// Key thread: a power broadcast's command ended with this wait status, or -1: it never started.
void status_note_broadcast(int result);
// Main thread, at start-up, from the loader's observer: the size, time and digest of the key map
// file's bytes the loader parsed (keymap_xml.h).
struct KeyMapFile;
void status_note_key_map_file(const KeyMapFile* file);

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

// Any thread: the codes not in the key map, most read first (then by code), into codes (room for
// STATUS_UNMAPPED_CODES); returns how many. *others gets the reads of codes no longer or never
// counted apart.
int status_unmapped_codes(StatusUnmapped* codes, uint64_t* others);
