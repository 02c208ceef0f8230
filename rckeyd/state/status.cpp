// SPDX-License-Identifier: Apache-2.0
#include "state/status.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "keymap/keymap_xml.h"
#include "monotonic.h"
#include "state/sha256.h"

StatusStartup g_status_startup;
StatusCounters g_status;
std::atomic<int32_t> g_status_service_added{STATUS_SERVICE_NOT_ADDED};

namespace {

// One recent key, as the words of a StatusKey. seq is odd while the key thread writes the slot.
// The words are stored with release and loaded with acquire, so a reader that saw any of a newer
// key's words also sees the odd seq written before them, and drops the slot.
constexpr size_t KEY_WORDS = (sizeof(StatusKey) + sizeof(uint64_t) - 1) / sizeof(uint64_t);

struct StatusSlot {
    std::atomic<uint32_t> seq;
    std::atomic<uint64_t> number;  // of the key held, counted from 0
    std::atomic<uint64_t> words[KEY_WORDS];
};

StatusSlot g_status_slots[STATUS_RECENT_KEYS];
// Keys recorded; the next goes to slot g_status_keys % STATUS_RECENT_KEYS.
std::atomic<uint64_t> g_status_keys;

// The key being handled, key thread only; published into its slot when read and when done.
StatusKey g_status_current;
bool g_status_current_open = false;

// The codes not in the key map, each in a slot with a sequence count as the recent keys.
struct UnmappedSlot {
    std::atomic<uint32_t> seq;
    std::atomic<uint64_t> ir_code;
    std::atomic<uint64_t> reads;
};

UnmappedSlot g_status_unmapped[STATUS_UNMAPPED_CODES];
std::atomic<int> g_status_unmapped_used;
std::atomic<uint64_t> g_status_unmapped_others;

void status_publish(uint64_t n, const StatusKey& key) {
    uint64_t words[KEY_WORDS] = {};
    memcpy(words, &key, sizeof(key));
    StatusSlot& slot = g_status_slots[n % STATUS_RECENT_KEYS];
    uint32_t seq = slot.seq.load(std::memory_order_relaxed);
    slot.seq.store(seq + 1, std::memory_order_relaxed);
    slot.number.store(n, std::memory_order_release);
    for (size_t i = 0; i < KEY_WORDS; i++) slot.words[i].store(words[i], std::memory_order_release);
    slot.seq.store(seq + 2, std::memory_order_release);
}

void status_unmapped_store(UnmappedSlot& slot, uint64_t ir_code, uint64_t reads) {
    uint32_t seq = slot.seq.load(std::memory_order_relaxed);
    slot.seq.store(seq + 1, std::memory_order_relaxed);
    slot.ir_code.store(ir_code, std::memory_order_release);
    slot.reads.store(reads, std::memory_order_release);
    slot.seq.store(seq + 2, std::memory_order_release);
}

// One more read of a code the map lacks. A new code, with every slot taken, takes the place of
// the least read (the oldest of those), whose reads go to the others: what stays is exact, and
// a code read often is not pushed out by a few stray ones.
void status_count_unmapped(uint64_t ir_code) {
    int used = g_status_unmapped_used.load(std::memory_order_relaxed);
    int least = 0;
    for (int i = 0; i < used; i++) {
        UnmappedSlot& slot = g_status_unmapped[i];
        uint64_t reads = slot.reads.load(std::memory_order_relaxed);
        if (slot.ir_code.load(std::memory_order_relaxed) == ir_code) {
            status_unmapped_store(slot, ir_code, reads + 1);
            return;
        }
        if (reads < g_status_unmapped[least].reads.load(std::memory_order_relaxed)) least = i;
    }
    if (used < STATUS_UNMAPPED_CODES) {
        status_unmapped_store(g_status_unmapped[used], ir_code, 1);
        g_status_unmapped_used.store(used + 1, std::memory_order_release);
        return;
    }
    UnmappedSlot& slot = g_status_unmapped[least];
    g_status_unmapped_others.store(g_status_unmapped_others.load(std::memory_order_relaxed) +
                                       slot.reads.load(std::memory_order_relaxed),
                                   std::memory_order_relaxed);
    status_unmapped_store(slot, ir_code, 1);
}

void status_add_event(StatusEventKind kind, bool ok, int32_t a, int32_t b, int32_t c) {
    if (!g_status_current_open) return;
    uint32_t n = g_status_current.event_count;
    if (n < STATUS_KEY_EVENTS) {
        g_status_current.events[n] = {kind, int16_t(ok ? 0 : 1), a, b, c};
    }
    if (n < UINT32_MAX) g_status_current.event_count = n + 1;
}

void status_note_skipped(const KeyMapReport& report, StatusSkip reason) {
    if (report.table < 0 || report.table >= KEY_MAP_TABLE_COUNT) return;
    unsigned& count = g_status_startup.skipped_count[report.table];
    if (count < STATUS_SKIPPED_KEPT) {
        StatusSkipped& s = g_status_startup.skipped[report.table][count];
        s.line = report.node != nullptr ? xmlGetLineNo(report.node) : 0;
        if (s.line < 0) s.line = 0;
        s.reason = reason;
        const char* name = report.text;
        xmlChar* own = nullptr;
        if (name == nullptr && report.node != nullptr) {
            own = key_map_get_attr(report.node, "name");
            name = reinterpret_cast<const char*>(own);
        }
        snprintf(s.name, sizeof(s.name), "%s", name != nullptr ? name : "");
        if (own != nullptr) xmlFree(own);
        // The loader reads no value past the entry limit: the file's text is all there is.
        xmlChar* value = nullptr;
        const char* value_text = report.value;
        if (reason == STATUS_SKIP_PAST_LIMIT && report.node != nullptr) {
            value = key_map_get_attr(report.node, "value");
            value_text = reinterpret_cast<const char*>(value);
        }
        s.has_value = value_text != nullptr;
        snprintf(s.value, sizeof(s.value), "%s", value_text != nullptr ? value_text : "");
        if (value != nullptr) xmlFree(value);
        s.code_known = reason != STATUS_SKIP_PAST_LIMIT;
        s.ir_code = report.ir_code;
        s.code_line = report.value == nullptr && report.code_from != nullptr
                          ? xmlGetLineNo(report.code_from)
                          : 0;
        if (s.code_line < 0) s.code_line = 0;
    }
    count++;
}

// A node as the dump names it: its line, its kind and an element's name.
void status_note_node(StatusNode* n, xmlNodePtr node) {
    n->line = xmlGetLineNo(node);
    if (n->line < 0) n->line = 0;
    n->kind = key_map_node_kind(node);
    snprintf(n->name, sizeof(n->name), "%s",
             node->type == XML_ELEMENT_NODE && node->name != nullptr
                 ? reinterpret_cast<const char*>(node->name)
                 : "");
}

// A node of a remote that could have been an entry: an element, or an entity reference the
// loader does not expand. Comments and text beside the entries are no entries skipped.
static bool status_entry_node(const KeyMapReport& report) {
    return report.node != nullptr &&
           (report.node->type == XML_ELEMENT_NODE || report.node->type == XML_ENTITY_REF_NODE);
}

void status_key_map_report(void*, const KeyMapReport& report) {
    switch (report.fate) {
        case KEY_MAP_ENTRY_NO_NAME:
            if (status_entry_node(report)) status_note_skipped(report, STATUS_SKIP_NO_NAME);
            break;
        case KEY_MAP_ENTRY_UNKNOWN_NAME:
            status_note_skipped(report, STATUS_SKIP_UNKNOWN_NAME);
            break;
        case KEY_MAP_ENTRY_IGNORED:
            if (status_entry_node(report)) status_note_skipped(report, STATUS_SKIP_PAST_LIMIT);
            break;
        default:
            break;
    }
    // The bytes the loader parsed, as it tells how their parse went.
    switch (report.fate) {
        case KEY_MAP_NOT_PARSED:
        case KEY_MAP_NO_ROOT:
        case KEY_MAP_WRONG_ROOT:
        case KEY_MAP_ROOT:
            status_note_key_map_file(report.file);
            break;
        default:
            break;
    }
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
        case KEY_MAP_REMOTE:
            if (report.table >= 0 && report.table < KEY_MAP_TABLE_COUNT && report.node != nullptr &&
                report.node->type != XML_ELEMENT_NODE) {
                g_status_startup.remote_not_element[report.table] = true;
                status_note_node(&g_status_startup.remote_node[report.table], report.node);
            }
            break;
        case KEY_MAP_NODE_IGNORED:
            // A comment past the remotes is a comment; check says nothing of it either.
            if (report.node != nullptr && report.node->type != XML_COMMENT_NODE) {
                unsigned& n = g_status_startup.ignored_count;
                if (n < STATUS_IGNORED_KEPT) {
                    status_note_node(&g_status_startup.ignored[n], report.node);
                }
                n++;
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
    if (!found) {
        status_bump(g_status.keys_unmapped);
        status_count_unmapped(ir_code);
    }
    // A key whose handling never said it ended is shown as it stands.
    if (g_status_current_open) status_note_key_done();

    StatusKey& key = g_status_current;
    key = StatusKey{};
    key.time_ns = time_ns;
    key.ir_code = ir_code;
    key.status = status;
    key.linux_key = linux_key;
    key.found = found;
    key.latency_us = -1;
    strncpy(key.protocol, protocol != nullptr ? protocol : "", STATUS_PROTOCOL_SIZE - 1);
    g_status_current_open = true;

    uint64_t n = g_status_keys.load(std::memory_order_relaxed);
    status_publish(n, key);
    g_status_keys.store(n + 1, std::memory_order_release);
}

void status_note_key_done() {
    if (!g_status_current_open) return;
    g_status_current.done = true;
    g_status_current_open = false;
    status_publish(g_status_keys.load(std::memory_order_relaxed) - 1, g_status_current);
}

void status_note_sent_key(int32_t linux_key, int32_t value, bool ok) {
    status_bump(ok ? g_status.keys_injected : g_status.inject_failures);
    status_add_event(STATUS_EVENT_KEY, ok, linux_key, value, 0);
}

void status_note_sent_pointer(int32_t button, int32_t dx, int32_t dy, bool ok) {
    status_bump(ok ? g_status.pointer_events : g_status.inject_failures);
    status_add_event(STATUS_EVENT_POINTER, ok, button, dx, dy);
}

void status_note_mouse_mode(int mode) {
    status_add_event(STATUS_EVENT_MOUSE_MODE, true, mode, 0, 0);
}

void status_note_broadcast_asked() {
    status_bump(g_status.broadcasts_asked);
    // Still running until an outcome says otherwise.
    status_add_event(STATUS_EVENT_BROADCAST, true, STATUS_BROADCAST_OUTCOMES, 0, 0);
}

void status_note_broadcast_outcome(StatusBroadcast outcome) {
    status_bump(g_status.broadcasts[outcome]);
    if (!g_status_current_open) return;
    uint32_t n = std::min<uint32_t>(g_status_current.event_count, STATUS_KEY_EVENTS);
    for (uint32_t i = n; i-- > 0;) {
        StatusEvent& e = g_status_current.events[i];
        if (e.kind == STATUS_EVENT_BROADCAST) {
            e.a = outcome;
            e.failed = outcome != STATUS_BROADCAST_OK && outcome != STATUS_BROADCAST_LATE;
            return;
        }
    }
}

void status_note_read_failure(bool timed_out) {
    status_bump(timed_out ? g_status.read_timeouts : g_status.read_failures);
}

void status_note_injected(int64_t time_ns) {
    int64_t us = (status_now_ns() - time_ns) / 1000;
    int bucket = 0;
    while (bucket < STATUS_LATENCY_BUCKETS - 1 && us >= int64_t(STATUS_LATENCY_BOUNDS_US[bucket])) {
        bucket++;
    }
    status_bump(g_status.latency[bucket]);
    if (g_status_current_open) {
        g_status_current.latency_us = us > INT32_MAX ? INT32_MAX : int32_t(us);
    }
}

void status_note_broadcast(int result) {
    StatusBroadcast outcome = STATUS_BROADCAST_NOT_RUN;
    if (result != -1 && WIFEXITED(result)) {
        outcome = WEXITSTATUS(result) == 0 ? STATUS_BROADCAST_OK : STATUS_BROADCAST_FAILED;
        g_status.broadcast_last_exit.store(WEXITSTATUS(result), std::memory_order_relaxed);
    } else if (result != -1 && WIFSIGNALED(result)) {
        outcome = STATUS_BROADCAST_KILLED;
    }
    status_note_broadcast_outcome(outcome);
}

void status_note_key_map_file(const KeyMapFile* file) {
    StatusKeyMapFile& f = g_status_startup.key_map_file;
    f = StatusKeyMapFile{};
    if (file == nullptr) {
        f.error = ENOENT;
        return;
    }
    f.error = file->error;
    f.size = off_t(file->size);
    f.mtime_s = file->mtime_s;
    if (file->error == 0) sha256_digest(file->data, file->size, f.sha256);
}

int status_recent_keys(StatusKey* keys) {
    uint64_t total = g_status_keys.load(std::memory_order_acquire);
    uint64_t first = total > STATUS_RECENT_KEYS ? total - STATUS_RECENT_KEYS : 0;
    int copied = 0;
    for (uint64_t n = first; n < total; n++) {
        const StatusSlot& slot = g_status_slots[n % STATUS_RECENT_KEYS];
        uint32_t before = slot.seq.load(std::memory_order_acquire);
        uint64_t number = slot.number.load(std::memory_order_acquire);
        uint64_t words[KEY_WORDS];
        for (size_t i = 0; i < KEY_WORDS; i++)
            words[i] = slot.words[i].load(std::memory_order_acquire);
        // Rewritten meanwhile, or already holding a later key.
        if ((before & 1) != 0 || slot.seq.load(std::memory_order_relaxed) != before) continue;
        if (number != n) continue;
        StatusKey& key = keys[copied++];
        memcpy(&key, words, sizeof(key));
        key.protocol[STATUS_PROTOCOL_SIZE - 1] = '\0';
    }
    return copied;
}

int status_unmapped_codes(StatusUnmapped* codes, uint64_t* others) {
    int used = g_status_unmapped_used.load(std::memory_order_acquire);
    int copied = 0;
    for (int i = 0; i < used && i < STATUS_UNMAPPED_CODES; i++) {
        const UnmappedSlot& slot = g_status_unmapped[i];
        uint32_t before = slot.seq.load(std::memory_order_acquire);
        uint64_t ir_code = slot.ir_code.load(std::memory_order_acquire);
        uint64_t reads = slot.reads.load(std::memory_order_acquire);
        if ((before & 1) != 0 || slot.seq.load(std::memory_order_relaxed) != before) continue;
        codes[copied++] = {ir_code, reads};
    }
    std::sort(codes, codes + copied, [](const StatusUnmapped& x, const StatusUnmapped& y) {
        return x.reads != y.reads ? x.reads > y.reads : x.ir_code < y.ir_code;
    });
    *others = g_status_unmapped_others.load(std::memory_order_relaxed);
    return copied;
}
