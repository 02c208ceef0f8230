// SPDX-License-Identifier: Apache-2.0
#include "infrared_dump.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "console.h"
#include "dispatch/dispatch_state.h"
#include "keymap/key_names.h"
#include "keymap/keymap.h"
#include "rckeyd_devices.h"
#include "service/infrared_state.h"
#include "settings.h"
#include "status.h"

namespace {

// When the process started, for the uptime; set during static initialisation.
const int64_t g_dump_start_ns = status_now_ns();

void dump_addf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void dump_addf(std::string* out, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (n > 0) out->append(line, size_t(n) < sizeof(line) ? size_t(n) : sizeof(line) - 1);
}

// Outside text, kept to one line and free of terminal controls.
void dump_add_text(std::string* out, const char* text, size_t size, bool spaces) {
    for (size_t i = 0; i < size; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' && !spaces) {
            out->push_back('_');
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            dump_addf(out, "\\x%02x", c);
        } else {
            out->push_back(char(c));
        }
    }
}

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

const char* dump_key_name(int32_t code) {
    const char* name = key_name_of(code);
    return name != nullptr ? name : "(no name)";
}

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
    for (int t = 0; t < KEY_MAP_TABLE_COUNT; t++) {
        const KeyMapTable& table = g_key_map_tables[t];
        dump_addf(out, "  remote %d name: ", t + 1);
        dump_add_text(out, table.name, strnlen(table.name, sizeof(table.name)), true);
        out->push_back('\n');
        dump_addf(out, "  remote %d entries: %u\n", t + 1, table.count);
        dump_addf(out, "  remote %d full: %s\n", t + 1,
                  g_status_startup.key_map_full[t] ? "yes" : "no");
    }
}

void dump_wakeup(std::string* out) {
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
    dump_field(out, "deep restart", s.wakeup_deep_restart ? "yes" : "no");
    dump_addf(out, "  keys programmed: %u\n", s.wakeup_key_count);
    for (unsigned k = 0; k < s.wakeup_key_count && k < WAKEUP_MAX_KEYS; k++) {
        dump_addf(out, "  key %u: 0x%016llx\n", k + 1, (unsigned long long)s.wakeup_keys[k]);
    }

    static const char* const kGpioCalls[STATUS_GPIO_CALLS] = {
        "ZQ_UNF_GPIO_Init", "ZQ_UNF_GPIO_SetDirBit", "ZQ_UNF_GPIO_WriteBit"};
    dump_section(out, DUMP_SECTION_GPIO);
    bool ok = true;
    for (int32_t code : s.gpio_codes) ok = ok && code == 0;
    dump_field(out, "result", !s.gpio_run ? "not run" : ok ? "ok" : "failed");
    for (int c = 0; s.gpio_run && c < STATUS_GPIO_CALLS; c++) {
        if (s.gpio_codes[c] == 0) {
            dump_field(out, kGpioCalls[c], "ok");
        } else {
            dump_addf(out, "  %s: err 0x%08x\n", kGpioCalls[c], unsigned(s.gpio_codes[c]));
        }
    }
}

void dump_settings(std::string* out) {
    dump_section(out, DUMP_SECTION_SETTINGS);
    dump_setting(out, "fetch mode", true, g_fetch_mode);
    dump_setting(out, "read timeout ms", true, g_read_timeout_ms);
    dump_setting(out, "keyup event", g_keyup_event_count > 0, g_keyup_event);
    dump_field(out, "keyup timeout", g_keyup_timeout_count > 0 ? "given, not used" : "not set");
    dump_setting(out, "repeat event", g_repeat_event_count > 0, g_repeat_event);
    dump_setting(out, "repeat interval ms", g_repeat_interval_count > 0, g_repeat_interval);
    dump_setting(out, "module", g_module_enable_set != 0, g_module_enable);
    dump_setting(out, "debug lines", true, g_debug_print);
}

void dump_modes(std::string* out) {
    int32_t state = infrared_state_get();
    dump_section(out, DUMP_SECTION_MODES);
    dump_addf(out, "  %s: %d\n", DUMP_FIELD_MOUSE_MODE,
              g_dispatch_state.mouse_mode.load(std::memory_order_relaxed) != 0 ? 1 : 0);
    dump_addf(out, "  %s: %d\n", DUMP_FIELD_INFRARED_STATE, state);
    dump_addf(out, "  %s: %d\n", DUMP_FIELD_BROWSER_MODE, state != 0 ? 1 : 0);
    dump_addf(out, "  %s: %d\n", DUMP_FIELD_POINTER_STEP,
              g_dispatch_state.mouse_step.load(std::memory_order_relaxed));
}

void dump_counters(std::string* out) {
    const StatusCounters& c = g_status;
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
    if (outcomes[STATUS_BROADCAST_OK] + outcomes[STATUS_BROADCAST_FAILED] != 0) {
        dump_addf(out, "  %s: %d\n", DUMP_FIELD_BROADCAST_LAST_EXIT,
                  c.broadcast_last_exit.load(std::memory_order_relaxed));
    }

    dump_section(out, DUMP_SECTION_LATENCY);
    for (int b = 0; b < STATUS_LATENCY_BUCKETS; b++) {
        uint64_t n = dump_load(c.latency[b]);
        if (b < STATUS_LATENCY_BUCKETS - 1) {
            dump_addf(out, "  < %u us: %" PRIu64 "\n", STATUS_LATENCY_BOUNDS_US[b], n);
        } else {
            dump_addf(out, "  >= %u us: %" PRIu64 "\n", STATUS_LATENCY_BOUNDS_US[b - 1], n);
        }
    }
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
        int64_t at_ns = wall_ns - (now_ns - key.time_ns);
        time_t seconds = time_t(at_ns / 1000000000);
        tm local;
        localtime_r(&seconds, &local);
        dump_addf(out, "  %d: %02d:%02d:%02d.%03d 0x%016llx %s ", i + 1, local.tm_hour,
                  local.tm_min, local.tm_sec, int(at_ns / 1000000 % 1000),
                  (unsigned long long)key.ir_code, key_status_word(key.status));
        size_t length = strnlen(key.protocol, sizeof(key.protocol));
        if (length == 0) {
            out->push_back('-');
        } else {
            dump_add_text(out, key.protocol, length, false);
        }
        if (key.found) {
            dump_addf(out, " %d %s\n", key.linux_key, dump_key_name(key.linux_key));
        } else {
            dump_addf(out, " %s\n", DUMP_NOT_IN_KEY_MAP);
        }
    }
}

void dump_console(std::string* out) {
    std::string tail(CONSOLE_TAIL_SIZE, '\0');
    size_t size = console_tail(&tail[0]);
    dump_section(out, DUMP_SECTION_CONSOLE);
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && tail[end] != '\n') end++;
        out->append("  ");
        dump_add_text(out, tail.data() + start, end - start, true);
        out->push_back('\n');
        start = end + 1;
    }
}

// The remaining time to deadline_ns, in whole milliseconds rounded up.
int dump_remaining_ms(int64_t deadline_ns) {
    int64_t left = deadline_ns - status_now_ns();
    if (left <= 0) return 0;
    int64_t ms = (left + 999999) / 1000000;
    return ms > INT_MAX ? INT_MAX : int(ms);
}

}  // namespace

std::string infrared_dump_text() {
    std::string out;
    out.reserve(4096 + CONSOLE_TAIL_SIZE + 100 * STATUS_RECENT_KEYS);
    out.append(DUMP_FIRST_LINE);
    out.push_back('\n');
    dump_key_map(&out);
    dump_wakeup(&out);
    dump_settings(&out);
    dump_modes(&out);
    dump_counters(&out);
    dump_recent_keys(&out);
    dump_console(&out);
    out.append(DUMP_LAST_LINE);
    out.push_back('\n');
    return out;
}

std::string infrared_dump_usage() {
    return "usage: dumpsys service.infrared [-h]\n"
           "  Shows the key map, the wake-up and GPIO set-up, the settings in force, the modes,\n"
           "  the counters since start, the key latency, the last 32 keys read and the last\n"
           "  8 KiB the daemon printed.\n"
           "  -h: this text.\n";
}

int infrared_dump_write(int fd, const char* data, size_t size, int timeout_ms) {
    if (fd < 0) return -EBADF;
    // A reader that has gone must cost a failed write, never the process: SIGPIPE stays
    // blocked on this thread while it writes, and one it raised is taken back.
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigpending(&pending);
    bool pending_before = sigismember(&pending, SIGPIPE) == 1;

    int64_t deadline_ns = status_now_ns() + int64_t(timeout_ms) * 1000000;
    int result = 0;
    while (size > 0) {
        pollfd p = {fd, POLLOUT, 0};
        int ready = poll(&p, 1, dump_remaining_ms(deadline_ns));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            result = -errno;
            break;
        }
        if (ready == 0) {
            result = -ETIMEDOUT;
            break;
        }
        if (p.revents & POLLNVAL) {
            result = -EBADF;
            break;
        }
        if ((p.revents & POLLOUT) == 0) {
            result = -EPIPE;
            break;
        }
        // No more than a pipe takes without blocking once it polls writable; a socket is
        // never waited on.
        size_t chunk = size < PIPE_BUF ? size : PIPE_BUF;
        ssize_t n = send(fd, data, chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = write(fd, data, chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) {
            result = -errno;
            break;
        }
        data += n;
        size -= size_t(n);
    }

    if (!pending_before) {
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            timespec now = {0, 0};
            sigtimedwait(&pipe_set, nullptr, &now);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return result;
}
