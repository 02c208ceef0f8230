// SPDX-License-Identifier: Apache-2.0
#include "status.h"

#include <sys/wait.h>

#include <cstring>

#include "monotonic.h"

// Keeps the daemon's start-up results, event counters and a ring of its most recent keys, for a
// dump to read from other threads. The key thread writes through the status_note functions: each
// bumps counters, and status_note_key also fills the next ring slot before raising g_status_keys.
// status_recent_keys walks the ring the other way, from that count back, and drops a slot whose
// sequence count or key number shows that the writer got there first. No lock is taken on either
// side, so this holds only while a single thread writes.
StatusStartup g_status_startup;
StatusCounters g_status;

namespace {

// The protocol text is kept as whole 64-bit words, 32 / 8 = 4 of them, because each has to be an
// atomic of its own.
constexpr size_t PROTOCOL_WORDS = STATUS_PROTOCOL_SIZE / sizeof(uint64_t);

// One recent key. seq is odd while the key thread writes the slot. The key's fields are stored
// with release and loaded with acquire, so a reader that saw any of a newer key's fields also
// sees the odd seq written before them, and drops the slot.
struct StatusSlot {
    std::atomic<uint32_t> seq;
    std::atomic<uint64_t> number;  // of the key held, counted from 0
    std::atomic<int64_t> time_ns;
    std::atomic<uint64_t> ir_code;
    std::atomic<int32_t> status;
    std::atomic<int32_t> linux_key;
    std::atomic<uint32_t> found;
    std::atomic<uint64_t> protocol[PROTOCOL_WORDS];
};

StatusSlot g_status_slots[STATUS_RECENT_KEYS];
// Keys recorded; the next goes to slot g_status_keys % STATUS_RECENT_KEYS.
std::atomic<uint64_t> g_status_keys;

// KEY_MAP_TABLE_FULL is noted beside the fate instead of replacing it, so a map can be both loaded
// and full.
void status_key_map_report(void*, const KeyMapReport& report) {
    switch (report.fate) {
        case KEY_MAP_NOT_PARSED:
            g_status_startup.key_map = STATUS_KEY_MAP_NOT_PARSED;
            break;
        case KEY_MAP_NO_ROOT:
            g_status_startup.key_map = STATUS_KEY_MAP_NO_ROOT;
            break;
        case KEY_MAP_WRONG_ROOT:
            g_status_startup.key_map = STATUS_KEY_MAP_WRONG_ROOT;
            break;
        case KEY_MAP_ROOT:
            g_status_startup.key_map = STATUS_KEY_MAP_LOADED;
            break;
        case KEY_MAP_TABLE_FULL:
            if (report.table >= 0 && report.table < KEY_MAP_TABLE_COUNT) {
                g_status_startup.key_map_full[report.table] = true;
            }
            break;
        default:
            break;
    }
}

}  // namespace

const KeyMapObserver g_status_key_map_observer = {status_key_map_report, nullptr};

int64_t status_now_ns() { return monotonic_now_ns(); }

void status_note_key(int64_t time_ns, uint64_t ir_code, int32_t status, const char* protocol,
                     int32_t linux_key, bool found) {
    // The driver's DOWN, UP and everything else, which is HOLD.
    status_bump(g_status.keys_read[status == 0 ? 0 : status == 2 ? 2 : 1]);
    if (!found) status_bump(g_status.keys_unmapped);

    // Zero-filled, with at most 31 bytes copied, so the last byte stays NUL and no stack bytes
    // reach the slot.
    uint64_t words[PROTOCOL_WORDS] = {};
    strncpy(reinterpret_cast<char*>(words), protocol != nullptr ? protocol : "",
            STATUS_PROTOCOL_SIZE - 1);

    uint64_t n = g_status_keys.load(std::memory_order_relaxed);
    // Key 33 goes to slot 33 % 32 = 1 and replaces key 1.
    StatusSlot& slot = g_status_slots[n % STATUS_RECENT_KEYS];
    uint32_t seq = slot.seq.load(std::memory_order_relaxed);
    slot.seq.store(seq + 1, std::memory_order_relaxed);
    slot.number.store(n, std::memory_order_release);
    slot.time_ns.store(time_ns, std::memory_order_release);
    slot.ir_code.store(ir_code, std::memory_order_release);
    slot.status.store(status, std::memory_order_release);
    slot.linux_key.store(linux_key, std::memory_order_release);
    slot.found.store(found ? 1 : 0, std::memory_order_release);
    for (size_t i = 0; i < PROTOCOL_WORDS; i++) {
        slot.protocol[i].store(words[i], std::memory_order_release);
    }
    // Even again: the release makes a reader that sees this value see the fields stored before it
    // too.
    slot.seq.store(seq + 2, std::memory_order_release);
    // Raised last, so a reader that counts key n finds its slot already filled.
    g_status_keys.store(n + 1, std::memory_order_release);
}

void status_note_read_failure(bool timed_out) {
    status_bump(timed_out ? g_status.read_timeouts : g_status.read_failures);
}

void status_note_injected(int64_t time_ns) {
    int64_t us = (status_now_ns() - time_ns) / 1000;
    int bucket = 0;
    // Bounds are exclusive: 150 us passes 10, 20, 50 and 100 and stops below 200, in bucket 4,
    // while exactly 10 us goes to bucket 1. Stopping at the last bucket keeps the index inside the
    // bounds array.
    while (bucket < STATUS_LATENCY_BUCKETS - 1 && us >= int64_t(STATUS_LATENCY_BOUNDS_US[bucket])) {
        bucket++;
    }
    status_bump(g_status.latency[bucket]);
}

void status_note_broadcast(int result) {
    StatusBroadcast outcome = STATUS_BROADCAST_NOT_RUN;
    if (result != -1 && WIFEXITED(result)) {
        outcome = WEXITSTATUS(result) == 0 ? STATUS_BROADCAST_OK : STATUS_BROADCAST_FAILED;
        // Stored only on a normal exit; a command killed by a signal leaves the earlier value.
        g_status.broadcast_last_exit.store(WEXITSTATUS(result), std::memory_order_relaxed);
    } else if (result != -1 && WIFSIGNALED(result)) {
        outcome = STATUS_BROADCAST_KILLED;
    }
    status_bump(g_status.broadcasts[outcome]);
}

int status_recent_keys(StatusKey* keys) {
    uint64_t total = g_status_keys.load(std::memory_order_acquire);
    // With 40 keys recorded this gives 8, so keys 8 to 39 are tried; with 32 or fewer it starts at
    // key 0.
    uint64_t first = total > STATUS_RECENT_KEYS ? total - STATUS_RECENT_KEYS : 0;
    int copied = 0;
    for (uint64_t n = first; n < total; n++) {
        const StatusSlot& slot = g_status_slots[n % STATUS_RECENT_KEYS];
        // Loaded before the fields, whose acquire loads in turn keep the second look at seq after
        // them.
        uint32_t before = slot.seq.load(std::memory_order_acquire);
        StatusKey key = {};
        uint64_t number = slot.number.load(std::memory_order_acquire);
        key.time_ns = slot.time_ns.load(std::memory_order_acquire);
        key.ir_code = slot.ir_code.load(std::memory_order_acquire);
        key.status = slot.status.load(std::memory_order_acquire);
        key.linux_key = slot.linux_key.load(std::memory_order_acquire);
        key.found = slot.found.load(std::memory_order_acquire) != 0;
        uint64_t words[PROTOCOL_WORDS];
        for (size_t i = 0; i < PROTOCOL_WORDS; i++) {
            words[i] = slot.protocol[i].load(std::memory_order_acquire);
        }
        // Rewritten meanwhile, or already holding a later key.
        if ((before & 1) != 0 || slot.seq.load(std::memory_order_relaxed) != before) continue;
        // An even, unchanged seq proves only that the slot is whole. If the writer lapped the
        // reader after total was loaded, it holds key n + 32, which would be out of order here.
        if (number != n) continue;
        memcpy(key.protocol, words, sizeof(key.protocol));
        key.protocol[STATUS_PROTOCOL_SIZE - 1] = '\0';
        keys[copied++] = key;
    }
    return copied;
}
