// SPDX-License-Identifier: Apache-2.0
// The Android log: with a bench, each record becomes a line of its android.log instead of
// reaching the real liblog, whose copy on standard error would spoil the daemon's own output.
#include <dlfcn.h>
#include <errno.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "../bench_protocol.h"
#include "sim_io.h"

// Longest text of one record, as the Android logger cuts it.
constexpr size_t LOG_TEXT_MAX = 4068;
constexpr size_t LOG_TAG_MAX = 128;

#define EXPORT extern "C" __attribute__((visibility("default")))

static void android_log_record(const char* dir, int prio, const char* tag, const char* text) {
    if (tag == nullptr) tag = program_invocation_short_name;
    if (text == nullptr) text = "(null)";
    size_t tag_len = strnlen(tag, LOG_TAG_MAX);
    size_t text_len = strnlen(text, LOG_TEXT_MAX);
    char quoted_tag[sim_escaped_size(LOG_TAG_MAX)];
    char quoted_text[sim_escaped_size(LOG_TEXT_MAX)];
    sim_escape(quoted_tag, tag, tag_len);
    sim_escape(quoted_text, text, text_len);
    // The tag goes unquoted; only an odd one is shown escaped.
    bool plain_tag =
        tag_len > 0 && strlen(quoted_tag) == tag_len + 2 && memchr(tag, ' ', tag_len) == nullptr;
    if (plain_tag) {
        sim_log(dir, BENCH_ANDROID_LOG, "%d %.*s %s", prio, static_cast<int>(tag_len), tag,
                quoted_text);
    } else {
        sim_log(dir, BENCH_ANDROID_LOG, "%d %s %s", prio, quoted_tag, quoted_text);
    }
}

template <typename Fn>
static Fn android_log_next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

EXPORT int __android_log_write(int prio, const char* tag, const char* text) {
    const char* dir = sim_bench_dir();
    if (dir == nullptr) {
        auto next = android_log_next<int (*)(int, const char*, const char*)>(__func__);
        return next != nullptr ? next(prio, tag, text) : -EPERM;
    }
    android_log_record(dir, prio, tag, text);
    return 1;
}

EXPORT int __android_log_buf_write(int buf_id, int prio, const char* tag, const char* text) {
    const char* dir = sim_bench_dir();
    if (dir == nullptr) {
        auto next = android_log_next<int (*)(int, int, const char*, const char*)>(__func__);
        return next != nullptr ? next(buf_id, prio, tag, text) : -EPERM;
    }
    android_log_record(dir, prio, tag, text);
    return 1;
}

EXPORT int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    const char* dir = sim_bench_dir();
    if (dir == nullptr) {
        auto next = android_log_next<int (*)(int, const char*, const char*, va_list)>(__func__);
        return next != nullptr ? next(prio, tag, fmt, ap) : -EPERM;
    }
    char text[LOG_TEXT_MAX + 1];
    vsnprintf(text, sizeof text, fmt, ap);
    android_log_record(dir, prio, tag, text);
    return 1;
}

EXPORT int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return r;
}

EXPORT int __android_log_buf_print(int buf_id, int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r;
    if (sim_bench_dir() == nullptr) {
        // liblog has no va_list form with a buffer: the text is made here.
        char text[LOG_TEXT_MAX + 1];
        vsnprintf(text, sizeof text, fmt, ap);
        r = __android_log_buf_write(buf_id, prio, tag, text);
    } else {
        r = __android_log_vprint(prio, tag, fmt, ap);
    }
    va_end(ap);
    return r;
}
