// SPDX-License-Identifier: Apache-2.0
#include "infrared_dump.h"

#include <errno.h>
#include <limits.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// The C library names the thread a timer signals by this field.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "console.h"
#include "ir/ir.h"
#include "keymap/key_name_hint.h"
#include "keymap/key_names.h"
#include "keymap/keymap.h"
#include "rckeyd_devices.h"
#include "state/dispatch_state.h"
#include "state/infrared_state.h"
#include "state/settings.h"
#include "state/status.h"
#include "text_escape.h"
#include "version.h"

namespace {

// When the process started, for the uptime; set during static initialisation.
const int64_t g_dump_start_ns = status_now_ns();

// Appends one formatted piece of at most 255 bytes, since the line is built in a fixed buffer. A
// longer result is cut at its end, and a line end in the format goes with it, so a value of
// unbounded length belongs in append or dump_add_text instead.
void dump_addf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void dump_addf(std::string* out, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // vsnprintf returns the length the whole result would have had, not what it stored: for n =
    // 300 only 255 bytes are in line, the last place being the terminator. A negative n, a
    // formatting error, adds nothing.
    if (n > 0) out->append(line, size_t(n) < sizeof(line) ? size_t(n) : sizeof(line) - 1);
}

// Outside text, kept to one line of UTF-8 and free of controls a reader would obey.
void dump_add_text(std::string* out, const char* text, size_t size) {
    text_escape(out, text, size);
}

const char* dump_switch(bool on) { return on ? "on" : "off"; }

void dump_section(std::string* out, const char* title) {
    out->append(title);
    out->append(":\n");
}

void dump_field(std::string* out, const char* name, const char* value) {
    dump_addf(out, "  %s: %s\n", name, value);
}

void dump_count(std::string* out, const char* name, uint64_t value) {
    dump_addf(out, "  %s: %" PRIu64 "\n", name, value);
}

// Relaxed, as each counter is shown as a number of its own: two counters of one dump may be a key
// apart when another thread counts between the two loads.
uint64_t dump_load(const std::atomic<uint64_t>& counter) {
    return counter.load(std::memory_order_relaxed);
}

// A setting the command line gives or not.
void dump_setting(std::string* out, const char* name, bool given, long long value) {
    if (given) {
        dump_addf(out, "  %s: %lld\n", name, value);
    } else {
        dump_field(out, name, "not set");
    }
}

// A switch the command line gives or not: start-up has checked that it is 0 or 1.
void dump_setting_switch(std::string* out, const char* name, bool given, long long value) {
    dump_field(out, name, given ? dump_switch(value != 0) : "not set");
}

// The result goes straight to %s, so a code without a name must give a text and not a null
// pointer.
const char* dump_key_name(int32_t code) {
    const char* name = key_name_of(code);
    return name != nullptr ? name : "(no name)";
}

// A skipped entry's value and the code the loader read for it, to match with a code read.
void dump_skipped_code(std::string* out, const StatusSkipped& entry) {
    // strnlen is bounded by the array, here and for the other fixed-size texts of the status, so a
    // text that fills its array without a terminator is not read past its end.
    if (entry.has_value) {
        out->append("; value ");
        dump_add_text(out, entry.value, strnlen(entry.value, sizeof(entry.value)));
    } else {
        out->append("; no value");
    }
    if (!entry.code_known) return;
    dump_addf(out, ", code 0x%016llx", (unsigned long long)entry.ir_code);
    // An entry without a value of its own can still have a known code; the line it was read from
    // is then named, when there is one, so that the reader can find it in the file.
    if (!entry.has_value && entry.code_line > 0) {
        dump_addf(out, " from line %ld", entry.code_line);
    }
}

// A node by its line, kind and an element's name.
void dump_node(std::string* out, const StatusNode& node) {
    dump_addf(out, "line %ld, %s", node.line, node.kind != nullptr ? node.kind : "node");
    size_t length = strnlen(node.name, sizeof(node.name));
    if (length > 0) {
        out->push_back(' ');
        dump_add_text(out, node.name, length);
    }
}

// A node other than an element in a remote's place, which rckeymap check warns of.
void dump_remote_node(std::string* out, int t) {
    // A remote whose node is an element gets no line here. t counts from 0 as the tables do, while
    // the text counts remotes from 1: t = 0 is shown as "remote 1".
    if (!g_status_startup.remote_not_element[t]) return;
    const StatusNode& node = g_status_startup.remote_node[t];
    dump_addf(out, "  remote %d %s: ", t + 1, DUMP_FIELD_REMOTE_NOT_ELEMENT);
    dump_node(out, node);
    dump_addf(out, ": its table stays empty; %s\n",
              node.kind != nullptr && strcmp(node.kind, "comment") == 0 ? KEY_MAP_COMMENT_ADVICE
                                                                        : KEY_MAP_NODE_ADVICE);
}

// The nodes past the two the loader reads, which rckeymap check warns of.
void dump_ignored_nodes(std::string* out) {
    const StatusStartup& s = g_status_startup;
    dump_addf(out, "  %s: %u\n", DUMP_FIELD_IGNORED_NODES, s.ignored_count);
    // The count covers every ignored node but the array keeps only the first STATUS_IGNORED_KEPT,
    // hence both bounds. When more were ignored, the count printed above exceeds the lines that
    // follow. The skipped entries below are bounded the same way.
    for (unsigned k = 0; k < s.ignored_count && k < STATUS_IGNORED_KEPT; k++) {
        dump_addf(out, "  %s %u: ", DUMP_FIELD_IGNORED_NODE, k + 1);
        dump_node(out, s.ignored[k]);
        dump_addf(out, ": %s\n", KEY_MAP_IGNORED_WHY);
    }
}

// Reads the start-up record and the tables without a lock: main calls key_map_load before it
// creates the service thread, so what the loader stored is complete by the time a dump can ask for
// it. A writer running after start-up would need a lock here.
void dump_key_map(std::string* out) {
    dump_section(out, DUMP_SECTION_KEY_MAP);
    dump_field(out, "path", KEY_MAP_PATH);
    switch (g_status_startup.key_map) {
        case STATUS_KEY_MAP_LOADED:
            dump_field(out, "loaded", "yes");
            break;
        case STATUS_KEY_MAP_NO_ROOT:
            dump_field(out, "loaded", "no: no root element");
            break;
        case STATUS_KEY_MAP_WRONG_ROOT:
            dump_field(out, "loaded", "no: the root element is not key_xml");
            break;
        default:
            dump_field(out, "loaded", "no: missing, unreadable or not well-formed");
            break;
    }
    const StatusKeyMapFile& file = g_status_startup.key_map_file;
    // The two codes with a text of their own are tested first, because the general branch hands
    // the rest to strerror. Size, time and hash are shown only in the last branch, where the file
    // was read without an error.
    if (file.error == KEY_MAP_FILE_NOT_REGULAR) {
        dump_field(out, DUMP_FIELD_FILE_UNREADABLE, "not a regular file");
    } else if (file.error == KEY_MAP_FILE_TOO_LARGE) {
        dump_addf(out, "  %s: %lld bytes, larger than %ld\n", DUMP_FIELD_FILE_UNREADABLE,
                  (long long)file.size, KEY_MAP_MAX_FILE_SIZE);
    } else if (file.error != 0) {
        dump_addf(out, "  %s: %s\n", DUMP_FIELD_FILE_UNREADABLE, strerror(file.error));
    } else {
        dump_addf(out, "  %s: %lld\n", DUMP_FIELD_FILE_SIZE, (long long)file.size);
        time_t mtime = time_t(file.mtime_s);
        tm utc;
        // The caller's own tm, as several dumps may run at once and gmtime would share one between
        // them. An mtime of 0 gives "1970-01-01 00:00:00 UTC", 23 characters, which fits in when
        // with its terminator.
        gmtime_r(&mtime, &utc);
        char when[32];
        strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S UTC", &utc);
        dump_field(out, DUMP_FIELD_FILE_MODIFIED, when);
        dump_addf(out, "  %s: ", DUMP_FIELD_FILE_SHA256);
        // Two digits for each byte, with a leading zero: 0x0a is "0a". Without it the hash would
        // come out shorter and not compare with what other tools print.
        for (unsigned char byte : file.sha256) dump_addf(out, "%02x", byte);
        out->push_back('\n');
    }
    // Indexed by entry.reason below, without a bounds check: a new reason needs its text here, at
    // the place of its value.
    static const char* const kSkipReasons[] = {"no name", "no such key name",
                                               "past the entry limit"};
    for (int t = 0; t < KEY_MAP_TABLE_COUNT; t++) {
        const KeyMapTable& table = g_key_map_tables[t];
        dump_addf(out, "  remote %d name: ", t + 1);
        dump_add_text(out, table.name, strnlen(table.name, sizeof(table.name)));
        out->push_back('\n');
        dump_remote_node(out, t);
        dump_addf(out, "  remote %d entries: %u\n", t + 1, table.count);
        dump_addf(out, "  remote %d full: %s\n", t + 1,
                  g_status_startup.key_map_full[t] ? "yes" : "no");
        unsigned skipped = g_status_startup.skipped_count[t];
        dump_addf(out, "  remote %d skipped: %u\n", t + 1, skipped);
        for (unsigned k = 0; k < skipped && k < STATUS_SKIPPED_KEPT; k++) {
            const StatusSkipped& entry = g_status_startup.skipped[t][k];
            dump_addf(out, "  remote %d skipped %u: line %ld", t + 1, k + 1, entry.line);
            size_t length = strnlen(entry.name, sizeof(entry.name));
            if (length > 0) {
                out->append(", ");
                dump_add_text(out, entry.name, length);
            }
            dump_addf(out, ": %s", kSkipReasons[entry.reason]);
            dump_skipped_code(out, entry);
            if (entry.reason == STATUS_SKIP_UNKNOWN_NAME) {
                out->append("; ");
                out->append(key_name_hint(entry.name));
            }
            out->push_back('\n');
        }
    }
    dump_ignored_nodes(out);
}

void dump_wakeup(std::string* out) {
    // Indexed by s.wakeup once the ok and not-run results have been dealt with, so the names must
    // stay at the places of the status values of the calls that failed.
    static const char* const kCalls[] = {"", "ZQ_UNF_PMOC_Init", "ZQ_UNF_PMOC_SetDevType",
                                         "ZQ_UNF_PMOC_SetWakeUpAttr", ""};
    const StatusStartup& s = g_status_startup;
    dump_section(out, DUMP_SECTION_WAKEUP);
    if (s.wakeup == STATUS_WAKEUP_OK) {
        dump_field(out, "result", "ok");
    } else if (s.wakeup == STATUS_WAKEUP_NOT_RUN) {
        dump_field(out, "result", "not run");
    } else {
        dump_addf(out, "  result: %s err 0x%08x\n", kCalls[s.wakeup], unsigned(s.wakeup_code));
    }
    dump_field(out, "deep restart", dump_switch(s.wakeup_deep_restart));
    dump_addf(out, "  keys programmed: %u\n", s.wakeup_key_count);
    for (unsigned k = 0; k < s.wakeup_key_count && k < WAKEUP_MAX_KEYS; k++) {
        dump_addf(out, "  key %u: 0x%016llx\n", k + 1, (unsigned long long)s.wakeup_keys[k]);
    }

    static const char* const kGpioCalls[STATUS_GPIO_CALLS] = {
        "ZQ_UNF_GPIO_Init", "ZQ_UNF_GPIO_SetDirBit", "ZQ_UNF_GPIO_WriteBit"};
    dump_section(out, DUMP_SECTION_GPIO);
    bool ok = true;
    for (int32_t code : s.gpio_codes) ok = ok && code == 0;
    // gpio_run is asked before the codes: without a run they hold no result, and codes of 0 would
    // read as ok. For the same reason the loop below prints no call at all when there was no run.
    dump_field(out, "result", !s.gpio_run ? "not run" : ok ? "ok" : "failed");
    for (int c = 0; s.gpio_run && c < STATUS_GPIO_CALLS; c++) {
        if (s.gpio_codes[c] == 0) {
            dump_field(out, kGpioCalls[c], "ok");
        } else {
            dump_addf(out, "  %s: err 0x%08x\n", kGpioCalls[c], unsigned(s.gpio_codes[c]));
        }
    }
}

// The vendor libraries as start-up loaded them, and the service's registration.
void dump_vendor_and_service(std::string* out) {
    const StatusStartup& s = g_status_startup;
    dump_section(out, DUMP_SECTION_VENDOR);
    for (const StatusVendorLibrary& library : s.vendor_libraries) {
        // An entry without a name describes no library, and a null name must not reach %s.
        if (library.name == nullptr) continue;
        dump_addf(out, "  %s: ", library.name);
        if (library.loaded) {
            out->append("loaded");
        } else {
            out->append("not loaded: ");
            dump_add_text(out, library.error, strnlen(library.error, sizeof library.error));
        }
        out->push_back('\n');
    }
    dump_addf(out, "  %s: ", DUMP_FIELD_VENDOR_MISSING);
    if (s.vendor_missing_count == 0) out->append("none");
    for (unsigned e = 0; e < s.vendor_missing_count && e < STATUS_VENDOR_ENTRY_POINTS; e++) {
        if (e > 0) out->append(", ");
        out->append(s.vendor_missing[e]);
    }
    out->push_back('\n');

    dump_section(out, DUMP_SECTION_SERVICE);
    // InfraredService::start stores this after addService has returned, and a client can reach the
    // service before that. A dump that comes in between therefore shows "not registered yet",
    // although it came through the registered service.
    int32_t added = g_status_service_added.load(std::memory_order_relaxed);
    if (added == 0) {
        dump_field(out, DUMP_FIELD_SERVICE_NAME, "registered");
    } else if (added == STATUS_SERVICE_NOT_ADDED) {
        dump_field(out, DUMP_FIELD_SERVICE_NAME, "not registered yet");
    } else {
        dump_addf(out, "  %s: not registered: addService returned %d\n", DUMP_FIELD_SERVICE_NAME,
                  int(added));
    }
}

// Shows what the command line gave, which is not the same as what the driver was sent: with fetch
// mode 1, startup_configure_ir sends none of the keyup and repeat settings, yet they are listed
// here with their values.
void dump_settings(std::string* out) {
    dump_section(out, DUMP_SECTION_SETTINGS);
    dump_setting(out, "fetch mode", true, g_fetch_mode);
    dump_setting(out, "read timeout ms", true, g_read_timeout_ms);
    dump_setting_switch(out, "keyup event", g_keyup_event_count > 0, g_keyup_event);
    // No value is shown because none is applied: start-up sends a keyup timeout of 0 in fetch mode
    // 0 whatever was given, and only prints that changing it is not supported.
    dump_field(out, "keyup timeout", g_keyup_timeout_count > 0 ? "given, not used" : "not set");
    dump_setting_switch(out, "repeat event", g_repeat_event_count > 0, g_repeat_event);
    dump_setting(out, "repeat interval ms", g_repeat_interval_count > 0, g_repeat_interval);
    dump_setting_switch(out, "module", g_module_enable_set != 0, g_module_enable);
    dump_setting_switch(out, "debug lines", true, g_debug_print);
}

// Each built-in decoder as the driver reports it now, asked on a descriptor of the dump's own:
// the key thread's may be in a read, and is the key thread's alone.
void dump_decoders(std::string* out) {
    dump_section(out, DUMP_SECTION_DECODERS);
    // A negative result is a negated errno value, and there is then no descriptor to close.
    // Otherwise this function owns the descriptor and closes it as soon as the states are in.
    int fd = ir_open_apart();
    if (fd < 0) {
        dump_addf(
            out, "  %s: open %s: %s%s\n", DUMP_FIELD_DECODERS_NOT_ASKED, IR_DEVICE_PATH,
            strerror(-fd),
            fd == -EBUSY ? " (the driver takes no second open while the key thread reads)" : "");
        return;
    }
    int states[IR_BUILTIN_PROTOCOL_COUNT];
    ir_query_builtin_protocols(fd, states);
    close(fd);
    for (int i = 0; i < IR_BUILTIN_PROTOCOL_COUNT; i++) {
        // Each state is either 0 or more, off or on, or a negated errno value for a decoder that
        // could not be asked: -EINVAL is shown as "unknown: Invalid argument". One failing decoder
        // does not hide the others.
        if (states[i] >= 0) {
            dump_field(out, IR_BUILTIN_PROTOCOLS[i], dump_switch(states[i] != 0));
        } else {
            dump_addf(out, "  %s: unknown: %s\n", IR_BUILTIN_PROTOCOLS[i], strerror(-states[i]));
        }
    }
}

// The key thread's mouse state, as a reader may see it from another thread.
void dump_mouse_state(bool* mouse_mode, int32_t* step) {
    *mouse_mode = g_dispatch_state.mouse_mode.load(std::memory_order_relaxed) != 0;
    *step = g_dispatch_state.mouse_step.load(std::memory_order_relaxed);
}

void dump_modes(std::string* out) {
    // Read once, so that the switch and the number on the browser mode line agree even if a client
    // sets the state meanwhile. Any value but 0 counts as on: 5 gives "on (infraredState 5)".
    int32_t state = infrared_state_get();
    bool mouse_mode = false;
    int32_t step = 0;
    dump_mouse_state(&mouse_mode, &step);
    dump_section(out, DUMP_SECTION_MODES);
    dump_field(out, DUMP_FIELD_MOUSE_MODE, dump_switch(mouse_mode));
    dump_addf(out, "  %s: %s (infraredState %d)\n", DUMP_FIELD_BROWSER_MODE,
              dump_switch(state != 0), state);
    dump_addf(out, "  %s: %d\n", DUMP_FIELD_POINTER_STEP, step);
}

// A bucket's name: "< 10 us" to "< 1000000 us", then ">= 1000000 us".
void dump_bucket_name(std::string* out, int bucket) {
    if (bucket < STATUS_LATENCY_BUCKETS - 1) {
        dump_addf(out, "< %u us", STATUS_LATENCY_BOUNDS_US[bucket]);
    } else {
        // The last bucket has no upper bound of its own; it starts where the one before it ends,
        // hence bucket - 1.
        dump_addf(out, ">= %u us", STATUS_LATENCY_BOUNDS_US[bucket - 1]);
    }
}

// The histogram with a bar for each bucket, scaled to the fullest, and the buckets that hold
// the 50th, 90th and 99th percentile.
void dump_latency(std::string* out) {
    uint64_t counts[STATUS_LATENCY_BUCKETS];
    uint64_t total = 0, most = 0;
    // The buckets are copied first and everything below works on the copy, so the total, the
    // percentiles and the bars agree with each other while keys go on being counted.
    for (int b = 0; b < STATUS_LATENCY_BUCKETS; b++) {
        counts[b] = dump_load(g_status.latency[b]);
        total += counts[b];
        if (counts[b] > most) most = counts[b];
    }
    dump_section(out, DUMP_SECTION_LATENCY);
    static const unsigned kPercentiles[] = {50, 90, 99};
    for (unsigned p : kPercentiles) {
        dump_addf(out, "  p%u: ", p);
        if (total == 0) {
            out->append("no key yet");
        } else {
            // The first bucket by which p percent of the keys have been injected.
            uint64_t seen = 0;
            // With 3, 5 and 2 keys in the first three buckets, total is 10. For p50, 3 * 100 is
            // below 500 and 8 * 100 is not, so b stops at 1; for p90, 800 is below 900 and 1000 is
            // not, so b stops at 2. Multiplying avoids the rounding of a division. The loop ends
            // before the last bucket, which is the answer when no earlier one reaches the share.
            int b = 0;
            for (; b < STATUS_LATENCY_BUCKETS - 1; b++) {
                seen += counts[b];
                if (seen * 100 >= total * p) break;
            }
            dump_bucket_name(out, b);
        }
        out->push_back('\n');
    }
    for (int b = 0; b < STATUS_LATENCY_BUCKETS; b++) {
        out->append("  ");
        dump_bucket_name(out, b);
        dump_addf(out, ": %" PRIu64, counts[b]);
        // A count above 0 also means that most is at least 1, so the division below cannot be by
        // zero. The fullest bucket gets exactly DUMP_BAR_WIDTH marks: for most = 1000 the added
        // 999 is lost in the division.
        if (counts[b] > 0) {
            // Rounded up, so that a bucket with a key in it always shows.
            size_t bar = size_t((counts[b] * DUMP_BAR_WIDTH + most - 1) / most);
            out->push_back(' ');
            out->append(bar, '#');
        }
        out->push_back('\n');
    }
}

void dump_unmapped_codes(std::string* out) {
    StatusUnmapped codes[STATUS_UNMAPPED_CODES];
    uint64_t others = 0;
    int n = status_unmapped_codes(codes, &others);
    dump_section(out, DUMP_SECTION_UNMAPPED);
    for (int i = 0; i < n; i++) {
        dump_addf(out, "  0x%016llx: %" PRIu64 "\n", (unsigned long long)codes[i].ir_code,
                  codes[i].reads);
    }
    dump_count(out, DUMP_FIELD_OTHER_CODES, others);
}

void dump_counters(std::string* out) {
    const StatusCounters& c = g_status;
    // Each of the three is loaded once, so the total printed below is the sum of the very lines
    // that follow it.
    uint64_t down = dump_load(c.keys_read[0]), hold = dump_load(c.keys_read[1]),
             up = dump_load(c.keys_read[2]);
    dump_section(out, DUMP_SECTION_COUNTERS);
    dump_count(out, DUMP_FIELD_UPTIME, uint64_t((status_now_ns() - g_dump_start_ns) / 1000000000));
    dump_count(out, DUMP_FIELD_KEYS_READ, down + hold + up);
    dump_count(out, DUMP_FIELD_KEYS_DOWN, down);
    dump_count(out, DUMP_FIELD_KEYS_HOLD, hold);
    dump_count(out, DUMP_FIELD_KEYS_UP, up);
    dump_count(out, DUMP_FIELD_KEYS_UNMAPPED, dump_load(c.keys_unmapped));
    dump_count(out, DUMP_FIELD_KEYS_INJECTED, dump_load(c.keys_injected));
    dump_count(out, DUMP_FIELD_POINTER_EVENTS, dump_load(c.pointer_events));
    dump_count(out, DUMP_FIELD_READ_TIMEOUTS, dump_load(c.read_timeouts));
    dump_count(out, DUMP_FIELD_READ_FAILURES, dump_load(c.read_failures));
    dump_count(out, DUMP_FIELD_SYMBOLS_READ, dump_load(c.symbols_read));
    dump_count(out, DUMP_FIELD_INJECT_FAILURES, dump_load(c.inject_failures));
    uint64_t outcomes[STATUS_BROADCAST_OUTCOMES];
    for (int i = 0; i < STATUS_BROADCAST_OUTCOMES; i++) outcomes[i] = dump_load(c.broadcasts[i]);
    dump_count(out, DUMP_FIELD_BROADCASTS, dump_load(c.broadcasts_asked));
    dump_count(out, DUMP_FIELD_BROADCASTS_OK, outcomes[STATUS_BROADCAST_OK]);
    dump_count(out, DUMP_FIELD_BROADCASTS_FAILED, outcomes[STATUS_BROADCAST_FAILED]);
    dump_count(out, DUMP_FIELD_BROADCASTS_KILLED, outcomes[STATUS_BROADCAST_KILLED]);
    dump_count(out, DUMP_FIELD_BROADCASTS_NOT_RUN, outcomes[STATUS_BROADCAST_NOT_RUN]);
    dump_count(out, DUMP_FIELD_BROADCASTS_LATE, outcomes[STATUS_BROADCAST_LATE]);
    dump_count(out, DUMP_FIELD_BROADCASTS_SKIPPED, outcomes[STATUS_BROADCAST_SKIPPED]);
    // Only a command that ended by itself, well or not, has an exit status; before the first such
    // end the stored number would be no command's, so the line is left out.
    if (outcomes[STATUS_BROADCAST_OK] + outcomes[STATUS_BROADCAST_FAILED] != 0) {
        dump_addf(out, "  %s: %d\n", DUMP_FIELD_BROADCAST_LAST_EXIT,
                  c.broadcast_last_exit.load(std::memory_order_relaxed));
    }

    dump_latency(out);
}

void dump_event(std::string* out, const StatusEvent& e) {
    // One text more than there are counted outcomes: the check below lets e.a be
    // STATUS_BROADCAST_OUTCOMES itself, which stands for a command still running. A new outcome
    // has to be added in front of "running".
    static const char* const kBroadcast[] = {"ok",   "failed",  "killed", "not run",
                                             "late", "skipped", "running"};
    switch (e.kind) {
        case STATUS_EVENT_KEY:
            dump_addf(out, "%s %s", e.b != 0 ? "press" : "release", dump_key_name(e.a));
            break;
        case STATUS_EVENT_POINTER:
            // The button is tested before the movement. With a = 0, both deltas at 0 mean the
            // button came up, and anything else is a move: b = -4, c = 0 gives "pointer dx -4 dy
            // 0".
            if (e.a != 0) {
                out->append("pointer button down");
            } else if (e.b == 0 && e.c == 0) {
                out->append("pointer button up");
            } else {
                dump_addf(out, "pointer dx %d dy %d", e.b, e.c);
            }
            break;
        case STATUS_EVENT_MOUSE_MODE:
            dump_addf(out, "mouse mode %s", dump_switch(e.a != 0));
            break;
        case STATUS_EVENT_BROADCAST:
            dump_addf(out, "power broadcast %s",
                      e.a >= 0 && e.a <= STATUS_BROADCAST_OUTCOMES ? kBroadcast[e.a] : "?");
            // Returns rather than breaks, so that "(failed)" is not added: the outcome's own word
            // already tells how the broadcast went.
            return;
        default:
            out->append("?");
            break;
    }
    if (e.failed != 0) out->append(" (failed)");
}

// What went out for a key, or why nothing did, and how long it took.
void dump_key_outcome(std::string* out, const StatusKey& key) {
    // Tested first, as the events and the latency of a key still being handled are not final, and
    // an empty event list would wrongly read as nothing sent.
    if (!key.done) {
        out->append("being handled");
        return;
    }
    if (key.event_count == 0) {
        out->append("nothing: ");
        if (!key.found) {
            // Status 0 is a press and 2 a release, the same numbers that index keys_read; any
            // other status is reported as a hold.
            out->append(DUMP_NOT_IN_KEY_MAP);
        } else if (key.status != 0 && key.status != 2) {
            out->append("a hold is not injected");
        } else {
            out->append("not injected");
        }
        return;
    }
    // event_count goes on past the places in events, so only the first STATUS_KEY_EVENTS can be
    // read. With two events more than that, the line ends in ", 2 more".
    uint32_t kept = key.event_count < STATUS_KEY_EVENTS ? key.event_count : STATUS_KEY_EVENTS;
    for (uint32_t i = 0; i < kept; i++) {
        if (i > 0) out->append(", ");
        dump_event(out, key.events[i]);
    }
    if (key.event_count > kept) dump_addf(out, ", %u more", key.event_count - kept);
    // A negative latency means that none was measured, and no time is shown.
    if (key.latency_us >= 0) dump_addf(out, " in %d us", key.latency_us);
}

void dump_recent_keys(std::string* out) {
    StatusKey keys[STATUS_RECENT_KEYS];
    int n = status_recent_keys(keys);
    // Monotonic times shown as the wall clock of now, less their age.
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    int64_t wall_ns = int64_t(wall.tv_sec) * 1000000000 + wall.tv_nsec;
    int64_t now_ns = status_now_ns();
    dump_section(out, DUMP_SECTION_RECENT_KEYS);
    for (int i = 0; i < n; i++) {
        const StatusKey& key = keys[i];
        // The key's age is taken from the wall clock: with now_ns at 50 s, a key read at 47 s and
        // the wall clock at 1000 s, the key is shown at 997 s. If the wall clock was set after the
        // key was read, the time shown follows the new setting, so keys keep their order and
        // spacing.
        int64_t at_ns = wall_ns - (now_ns - key.time_ns);
        time_t seconds = time_t(at_ns / 1000000000);
        tm local;
        localtime_r(&seconds, &local);
        // The milliseconds come from at_ns, as tm holds whole seconds only: 5123456789 ns is 5123
        // ms, and the remainder by 1000 is 123.
        dump_addf(out, "  %d: %02d:%02d:%02d.%03d 0x%016llx %s (", i + 1, local.tm_hour,
                  local.tm_min, local.tm_sec, int(at_ns / 1000000 % 1000),
                  (unsigned long long)key.ir_code, key_status_word(key.status));
        size_t length = strnlen(key.protocol, sizeof(key.protocol));
        if (length == 0) {
            out->append("no protocol");
        } else {
            dump_add_text(out, key.protocol, length);
        }
        if (key.found) {
            dump_addf(out, ") %d %s -> ", key.linux_key, dump_key_name(key.linux_key));
        } else {
            dump_addf(out, ") %s -> ", DUMP_NOT_IN_KEY_MAP);
        }
        dump_key_outcome(out, key);
        out->push_back('\n');
    }
}

void dump_console(std::string* out) {
    std::string tail(CONSOLE_TAIL_SIZE, '\0');
    size_t size = console_tail(&tail[0]);
    dump_section(out, DUMP_SECTION_CONSOLE);
    size_t start = 0;
    // The tail is split into lines before it is escaped, because dump_add_text keeps its text to
    // one line. For "a\nb", size 3, end stops at 1 and then at 3, so a last line without a line
    // end is shown too. An empty tail prints the title alone.
    while (start < size) {
        size_t end = start;
        while (end < size && tail[end] != '\n') end++;
        out->append("  ");
        dump_add_text(out, tail.data() + start, end - start);
        out->push_back('\n');
        start = end + 1;
    }
}

// The remaining time to deadline_ns, in whole milliseconds rounded up.
int dump_remaining_ms(int64_t deadline_ns) {
    // Rounded up so that 0 means only that the deadline has passed, which infrared_dump_write
    // takes as a timeout: 1 ns left gives 1 ms, 1500000 ns give 2 ms. Rounding down would give up
    // as much as a millisecond early. The cap is there because poll takes an int.
    int64_t left = deadline_ns - status_now_ns();
    if (left <= 0) return 0;
    int64_t ms = (left + 999999) / 1000000;
    return ms > INT_MAX ? INT_MAX : int(ms);
}

// The deadline of one dump's write: a timer of this thread's own that, from the deadline on,
// sends it DUMP_DEADLINE_SIGNAL every DUMP_DEADLINE_REPEAT_MS, so that a write() blocked on the
// caller's descriptor ends with EINTR. Repeated, because a signal that comes just before the
// write begins would otherwise be lost. The caller's descriptor and its flags are never
// touched.
struct DumpDeadline {
    timer_t timer;
    // The thread's signal mask from before the deadline was armed, which dump_deadline_disarm puts
    // back. Both fields hold something only after dump_deadline_arm has returned 0.
    sigset_t old_mask;
};

// Also about how far a write can overrun its deadline when the first signal came too early to
// interrupt it.
constexpr int DUMP_DEADLINE_REPEAT_MS = 10;

// Does nothing, but has to exist: the default action of the signal would end the process, and an
// ignored signal would not interrupt a blocked write.
void dump_on_deadline(int) {}

int dump_deadline_signal() {
    static const int sig = infrared_dump_signal_setup();
    return sig;
}

// Returns 0, or a negated errno value with no timer left behind and the signal mask as it was.
// After a 0 the same thread must call dump_deadline_disarm, as both the timer's target and the
// saved mask are this thread's.
int dump_deadline_arm(DumpDeadline* d, int64_t deadline_ns) {
    int sig = dump_deadline_signal();
    sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = sig;
    // The kernel's id of this thread: the signal must interrupt the thread that writes, not
    // whichever thread of the process the kernel would pick.
    event.sigev_notify_thread_id = gettid();
    if (timer_create(CLOCK_MONOTONIC, &event, &d->timer) != 0) return -errno;
    itimerspec when = {};
    // The start is an absolute time of the timer's clock, split because tv_nsec must stay below
    // one second: 5250000000 ns becomes 5 s and 250000000 ns. A deadline already past makes the
    // timer fire at once.
    when.it_value.tv_sec = time_t(deadline_ns / 1000000000);
    when.it_value.tv_nsec = long(deadline_ns % 1000000000);
    when.it_interval.tv_nsec = DUMP_DEADLINE_REPEAT_MS * 1000000L;
    if (timer_settime(d->timer, TIMER_ABSTIME, &when, nullptr) != 0) {
        // Saved first, as timer_delete may change errno.
        int err = errno;
        timer_delete(d->timer);
        return -err;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // Unblocked in case the thread runs with the signal blocked, when it would stay pending and
    // interrupt nothing. This comes after the steps that can fail, so the error returns have no
    // mask to restore.
    pthread_sigmask(SIG_UNBLOCK, &set, &d->old_mask);
    return 0;
}

void dump_deadline_disarm(DumpDeadline* d) {
    // The order matters: the timer goes first so that it sends no more, then the signal is blocked
    // so that a pending one can be collected, and the old mask comes back last.
    timer_delete(d->timer);
    // One still pending is taken here, so it never cuts short a later call of this thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, dump_deadline_signal());
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    timespec now = {0, 0};
    // With a zero timeout this returns at once, with -1 when nothing is pending, which ends the
    // loop.
    while (sigtimedwait(&set, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &d->old_mask, nullptr);
}

}  // namespace

// Installs the handler and returns the signal's number, which is worked out at run time because
// SIGRTMIN need not be a constant. It can be called again at will: main does so after the vendor
// code has run, to put back a disposition that code may have changed.
int infrared_dump_signal_setup() {
    int sig = SIGRTMIN + DUMP_DEADLINE_SIGNAL_OFFSET;
    struct sigaction action = {};
    action.sa_handler = dump_on_deadline;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the write must end
    sigaction(sig, &action, nullptr);
    return sig;
}

// Builds the whole text in memory before a byte is written, so a slow reader holds up only
// infrared_dump_write and not the reading of the daemon's state. The first and last lines frame
// the text: one cut short by the write's deadline lacks the last.
std::string infrared_dump_text() {
    std::string out;
    // An estimate that spares the string repeated growth, not a limit: a longer text still fits.
    out.reserve(4096 + CONSOLE_TAIL_SIZE + 100 * STATUS_RECENT_KEYS);
    out.append(DUMP_FIRST_LINE);
    out.push_back('\n');
    dump_section(&out, DUMP_SECTION_DAEMON);
    dump_field(&out, DUMP_FIELD_VERSION, RCKEYD_VERSION);
    dump_field(&out, DUMP_FIELD_BUILD, rckeyd_build());
    dump_key_map(&out);
    dump_wakeup(&out);
    dump_vendor_and_service(&out);
    dump_settings(&out);
    dump_decoders(&out);
    dump_modes(&out);
    dump_counters(&out);
    dump_unmapped_codes(&out);
    dump_recent_keys(&out);
    dump_console(&out);
    out.append(DUMP_LAST_LINE);
    out.push_back('\n');
    return out;
}

std::string infrared_dump_usage() {
    // The 32 keys and the 8 KiB are written out here, so a change of STATUS_RECENT_KEYS or
    // CONSOLE_TAIL_SIZE must be made in this text as well.
    return "usage: dumpsys service.infrared [-h]\n"
           "  Shows the key map as loaded, the wake-up and GPIO set-up, the settings in force,\n"
           "  each decoder on or off as the driver has it now, the modes, the counters since\n"
           "  start, the key latency, the codes not in the key map, the last 32 keys read with\n"
           "  what went out for each, and the last 8 KiB the daemon printed.\n"
           "  -h: this text.\n";
}

// Writes the text in chunks, polling before each, and returns 0 or a negated errno value. On an
// error or a timeout the reader may already have part of the text. timeout_ms covers the whole
// text and not each chunk, as the remaining time is worked out anew in every round.
int infrared_dump_write(int fd, const char* data, size_t size, int timeout_ms) {
    if (fd < 0) return -EBADF;
    int64_t deadline_ns = status_now_ns() + int64_t(timeout_ms) * 1000000;
    DumpDeadline deadline;
    int result = dump_deadline_arm(&deadline, deadline_ns);
    if (result != 0) return result;
    // A reader that has gone must cost a failed write, never the process: SIGPIPE stays
    // blocked on this thread while it writes, and one it raised is taken back.
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigpending(&pending);
    // Remembers a SIGPIPE that was pending before the first write: it is not this function's, and
    // must still be there afterwards.
    bool pending_before = sigismember(&pending, SIGPIPE) == 1;

    while (size > 0) {
        int left_ms = dump_remaining_ms(deadline_ns);
        if (left_ms == 0) {
            result = -ETIMEDOUT;
            break;
        }
        pollfd p = {fd, POLLOUT, 0};
        int ready = poll(&p, 1, left_ms);
        // The deadline's own signal can end poll this way too. Going round again leads to the time
        // check at the top, which turns it into -ETIMEDOUT.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            result = -errno;
            break;
        }
        if (ready == 0) continue;
        if (p.revents & POLLNVAL) {
            result = -EBADF;
            break;
        }
        // poll returned without room to write, so it reported an error or a hang-up: nobody reads
        // the other end any more.
        if ((p.revents & POLLOUT) == 0) {
            result = -EPIPE;
            break;
        }
        // A socket is never waited on. A pipe or terminal that polled writable may still lack
        // room for the chunk (another writer took it, a terminal's room is small): the write
        // then blocks until the deadline's signal cuts it short.
        size_t chunk = size < PIPE_BUF ? size : PIPE_BUF;
        // send is tried first because its flags keep this one call from blocking or raising
        // SIGPIPE without changing the caller's descriptor. On anything but a socket it fails with
        // ENOTSOCK and sends nothing, so write can then take the same chunk.
        ssize_t n = send(fd, data, chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = write(fd, data, chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) {
            result = -errno;
            break;
        }
        // Fewer bytes than the chunk may have gone out, so the position moves by n and the next
        // round starts at the first byte not taken.
        data += n;
        size -= size_t(n);
    }

    // Must come before the mask is restored: a SIGPIPE still pending then would be delivered and,
    // by its default action, end the process.
    if (!pending_before) {
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            timespec now = {0, 0};
            sigtimedwait(&pipe_set, nullptr, &now);
        }
    }
    // The masks are restored in the reverse order of their saving. old_set was taken with the
    // deadline's signal already unblocked, so putting it back after the disarm would leave that
    // signal unblocked on the thread.
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    dump_deadline_disarm(&deadline);
    return result;
}

void infrared_dump_echo(std::string* out, const char16_t* arg, size_t size) {
    // onTransact keeps one unit more than DUMP_ECHO_UNITS, and that extra unit is what shows here
    // that the argument was longer and needs the closing dots.
    bool cut = size > DUMP_ECHO_UNITS;
    if (cut) size = DUMP_ECHO_UNITS;
    for (size_t i = 0; i < size; i++) {
        uint32_t c = arg[i];
        // A pair of surrogates is one character, and ++i takes the second half: d83d de00 gives
        // 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. The second half must lie within size, so a
        // pair split by the cut is printed as a lone surrogate.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < size && arg[i + 1] >= 0xdc00 &&
            arg[i + 1] < 0xe000) {
            c = 0x10000 + ((c - 0xd800) << 10) + (arg[++i] - 0xdc00);
        } else if (c >= 0xd800 && c < 0xe000) {
            dump_addf(out, "\\u%04x", unsigned(c));  // a lone surrogate has no UTF-8
            continue;
        }
        if (c == '\t' || text_is_control(c)) {
            text_escape_code(out, c);
        } else if (c < 0x80) {
            out->push_back(char(c));
        } else if (c < 0x800) {
            // UTF-8 carries six bits in each byte after the first: 0xe9 becomes c3 a9 here, 0x20ac
            // becomes e2 82 ac in the next branch, and 0x1f600 becomes f0 9f 98 80 in the last.
            out->push_back(char(0xc0 | c >> 6));
            out->push_back(char(0x80 | (c & 0x3f)));
        } else if (c < 0x10000) {
            out->push_back(char(0xe0 | c >> 12));
            out->push_back(char(0x80 | (c >> 6 & 0x3f)));
            out->push_back(char(0x80 | (c & 0x3f)));
        } else {
            out->push_back(char(0xf0 | c >> 18));
            out->push_back(char(0x80 | (c >> 12 & 0x3f)));
            out->push_back(char(0x80 | (c >> 6 & 0x3f)));
            out->push_back(char(0x80 | (c & 0x3f)));
        }
    }
    if (cut) out->append("...");
}

// Chooses the answer from the first argument, the only one passed on. arg is null when dump had no
// arguments, and that is tested before the first use of is, which reads arg. An argument that is
// present but empty matches no word and is answered as an unknown option.
std::string infrared_dump_answer(const char16_t* arg, size_t size) {
    auto is = [&](const char* word) {
        size_t n = strlen(word);
        // The lengths are compared first, so the loop reads no further than size, and "-hx" does
        // not pass for "-h".
        if (size != n) return false;
        for (size_t i = 0; i < n; i++) {
            if (arg[i] != char16_t(word[i])) return false;
        }
        return true;
    };
    // dumpsys asks every service with -a when it dumps them all, as in a bug report.
    if (arg == nullptr || is("-a")) return infrared_dump_text();
    if (is("-h") || is("--help")) return infrared_dump_usage();
    std::string text = "Unknown option: ";
    infrared_dump_echo(&text, arg, size);
    text.push_back('\n');
    return text + infrared_dump_usage();
}

void infrared_dump_bound_memory() {
#if defined(M_MMAP_THRESHOLD)
    // The C library's own default: blocks from this size up are mapped apart. Declared here, so
    // that a C library without the setting leaves nothing unused.
    constexpr int DUMP_MAP_APART_BYTES = 128 * 1024;
    // Setting the threshold also stops the GNU C library from raising it by itself when a large
    // mapped block is freed. Blocks of 131072 bytes and more thus go on being mapped apart, and go
    // back to the system when a dump's text is released. InfraredService::start calls this before
    // it registers the service, so it holds from the first dump.
    mallopt(M_MMAP_THRESHOLD, DUMP_MAP_APART_BYTES);
#endif
}
