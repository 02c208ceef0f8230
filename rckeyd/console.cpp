// SPDX-License-Identifier: Apache-2.0
#include "console.h"

#include <limits.h>
#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Set between console_hold and console_release, on the main thread before any other exists.
static bool g_console_held = false;

// The tail of everything printed, for the dump: written under stdout's lock, read without it,
// a word at a time. g_console_tail_begin moves on before bytes are overwritten and
// g_console_tail_end after they are written, so a reader knows which of the bytes it copied
// still hold what it counted.
static const size_t CONSOLE_TAIL_WORDS = CONSOLE_TAIL_SIZE / sizeof(uint64_t);
static std::atomic<uint64_t> g_console_tail[CONSOLE_TAIL_WORDS];
static std::atomic<uint64_t> g_console_tail_begin;
static std::atomic<uint64_t> g_console_tail_end;

// Messages up to this size are formatted on the stack.
static const size_t CONSOLE_LINE_SIZE = 512;

static void console_tail_append(const char* text, size_t length) {
    if (length > CONSOLE_TAIL_SIZE) {
        text += length - CONSOLE_TAIL_SIZE;
        length = CONSOLE_TAIL_SIZE;
    }
    uint64_t end = g_console_tail_end.load(std::memory_order_relaxed);
    size_t total = length;
    g_console_tail_begin.store(end + total, std::memory_order_relaxed);
    for (uint64_t at = end; length > 0;) {
        std::atomic<uint64_t>& slot = g_console_tail[at / sizeof(uint64_t) % CONSOLE_TAIL_WORDS];
        size_t offset = at % sizeof(uint64_t);
        uint64_t word;
        size_t n = sizeof(uint64_t);
        if (offset == 0 && length >= n) {
            memcpy(&word, text, n);
        } else {
            // Writers take turns under stdout's lock: part of a word is its last value with the
            // new bytes.
            n = sizeof(uint64_t) - offset < length ? sizeof(uint64_t) - offset : length;
            word = slot.load(std::memory_order_relaxed);
            char* bytes = reinterpret_cast<char*>(&word) + offset;
            for (size_t i = 0; i < n; i++) bytes[i] = text[i];
        }
        // Release, so that a reader that copied this word also sees begin moved on.
        slot.store(word, std::memory_order_release);
        at += n;
        text += n;
        length -= n;
    }
    g_console_tail_end.store(end + total, std::memory_order_release);
}

// The stop flag console_stop_on was given; once it is set no write waits for long.
static const volatile sig_atomic_t* g_console_stop = nullptr;
// After a stop, how long a write waits for the output to take a piece of it; once one such wait
// has run out, the output is taken to be stalled and none waits at all.
static const int CONSOLE_STOP_WAIT_MS = 200;
static bool g_console_stalled = false;

void console_stop_on(const volatile sig_atomic_t* stop) { g_console_stop = stop; }

static bool console_stopping() {
    const volatile sig_atomic_t* stop = g_console_stop;
    return stop != nullptr && *stop != 0;
}

// Once a stop is asked: what the output takes within the wait, at most PIPE_BUF at a time, so
// that a write poll found room for does not block; the rest of the message is dropped.
static void console_write_stopping(const char* text, size_t length) {
    while (length > 0) {
        pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        int ready = poll(&out, 1, g_console_stalled ? 0 : CONSOLE_STOP_WAIT_MS);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) g_console_stalled = true;
        if (ready <= 0 || (out.revents & POLLOUT) == 0) return;
        ssize_t n = write(STDOUT_FILENO, text, length < PIPE_BUF ? length : PIPE_BUF);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
}

// Each message is formatted whole first, for the tail. It then leaves at once in one write of
// its own, unless stdout's buffer holds something (between console_hold and console_release, or
// text printed past the console), which it joins so that nothing changes order.
static void console_write(const char* text, size_t length) {
    flockfile(stdout);
    console_tail_append(text, length);
    if (g_console_held || __fpending(stdout) != 0) {
        fwrite(text, 1, length, stdout);
        if (!g_console_held) fflush(stdout);
    } else {
        while (length > 0) {
            // A stop signal cuts a write to a full output short (EINTR), and the alarm that
            // repeats it one that began just after it: the key loop must see the stop.
            if (console_stopping()) {
                console_write_stopping(text, length);
                break;
            }
            ssize_t n = write(STDOUT_FILENO, text, length);
            if (n < 0 && errno == EINTR) continue;
            // A console that takes nothing more costs only the message.
            if (n <= 0) break;
            text += n;
            length -= size_t(n);
        }
    }
    funlockfile(stdout);
}

void console_puts(const char* text) {
    size_t length = strlen(text);
    char line[CONSOLE_LINE_SIZE];
    char* buffer = length + 1 <= sizeof(line) ? line : static_cast<char*>(malloc(length + 1));
    if (buffer == nullptr) return;
    memcpy(buffer, text, length);
    buffer[length] = '\n';
    console_write(buffer, length + 1);
    if (buffer != line) free(buffer);
}

// A field wider than this goes to vsnprintf.
static const unsigned CONSOLE_FIELD_MAX = 64;

// Writes one integer conversion's field at out (room for CONSOLE_FIELD_MAX + 24 bytes) and
// returns its length, as printf's rules give it: at least precision digits (none for 0 with
// precision 0), the sign, then padding up to width, with zeros only when asked and there is no
// precision.
static size_t console_integer(char* out, unsigned long long magnitude, bool negative, bool hex,
                              bool upper, bool zero, unsigned width, int precision) {
    const char* digit_chars = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    size_t count = 0;
    if (hex) {
        for (; magnitude != 0; magnitude >>= 4) digits[count++] = digit_chars[magnitude & 15];
    } else {
        for (; magnitude > UINT32_MAX; magnitude /= 10) digits[count++] = char('0' + magnitude % 10);
        // The rest in 32 bits, which a 32-bit CPU divides at once.
        for (uint32_t low = uint32_t(magnitude); low != 0; low /= 10) {
            digits[count++] = char('0' + low % 10);
        }
    }
    if (count == 0 && precision != 0) digits[count++] = '0';
    size_t zeros = precision > 0 && size_t(precision) > count ? size_t(precision) - count : 0;
    size_t length = (negative ? 1 : 0) + zeros + count;
    size_t pad = width > length ? width - length : 0;
    char* at = out;
    if (!(zero && precision < 0)) {
        for (; pad > 0; pad--) *at++ = ' ';
    }
    if (negative) *at++ = '-';
    for (zeros += pad; zeros > 0; zeros--) *at++ = '0';
    while (count > 0) *at++ = digits[--count];
    return size_t(at - out);
}

int console_format(char* out, size_t size, const char* format, va_list args) {
    if (size == 0) return -1;
    char* at = out;
    char* last = out + size - 1;  // room for the NUL
    for (const char* f = format;; f++) {
        // The text up to the next conversion, at once.
        const char* percent = strchrnul(f, '%');
        size_t run = size_t(percent - f);
        if (size_t(last - at) < run) return -1;
        memcpy(at, f, run);
        at += run;
        f = percent;
        if (*f == '\0') break;
        if (f[1] == '%') {
            if (at == last) return -1;
            *at++ = '%';
            f++;
            continue;
        }
        f++;
        bool zero = *f == '0';
        if (zero) f++;
        unsigned width = 0;
        for (; *f >= '0' && *f <= '9'; f++) {
            width = width * 10 + unsigned(*f - '0');
            if (width > CONSOLE_FIELD_MAX) return -1;
        }
        int precision = -1;
        if (*f == '.') {
            precision = 0;
            for (f++; *f >= '0' && *f <= '9'; f++) {
                precision = precision * 10 + (*f - '0');
                if (precision > int(CONSOLE_FIELD_MAX)) return -1;
            }
        }
        int longs = 0;
        for (; *f == 'l' && longs < 2; f++) longs++;
        char field[CONSOLE_FIELD_MAX + 24];
        const char* text = field;
        size_t length = 0;
        switch (*f) {
            case 'd':
            case 'i': {
                long long value = longs == 0   ? va_arg(args, int)
                                  : longs == 1 ? va_arg(args, long)
                                               : va_arg(args, long long);
                unsigned long long magnitude = value < 0
                                                   ? 0ull - static_cast<unsigned long long>(value)
                                                   : static_cast<unsigned long long>(value);
                length = console_integer(field, magnitude, value < 0, false, false, zero, width,
                                         precision);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                unsigned long long value = longs == 0   ? va_arg(args, unsigned)
                                           : longs == 1 ? va_arg(args, unsigned long)
                                                        : va_arg(args, unsigned long long);
                length = console_integer(field, value, false, *f != 'u', *f == 'X', zero, width,
                                         precision);
                break;
            }
            case 's': {
                text = va_arg(args, const char*);
                // printf's own text for a null string, and its cuts, are vsnprintf's.
                if (text == nullptr || zero || precision >= 0 || longs != 0) return -1;
                length = strlen(text);
                if (width > length) {
                    if (size_t(last - at) < width - length) return -1;
                    memset(at, ' ', width - length);
                    at += width - length;
                }
                break;
            }
            default:
                return -1;
        }
        if (size_t(last - at) < length) return -1;
        memcpy(at, text, length);
        at += length;
    }
    *at = '\0';
    return int(at - out);
}

void console_printf(const char* format, ...) {
    char line[CONSOLE_LINE_SIZE];
    va_list args;
    va_start(args, format);
    va_list fast;
    va_copy(fast, args);
    int length = console_format(line, sizeof(line), format, fast);
    va_end(fast);
    if (length < 0) length = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (length < 0) return;
    if (size_t(length) < sizeof(line)) {
        console_write(line, size_t(length));
        return;
    }
    char* text = static_cast<char*>(malloc(size_t(length) + 1));
    if (text == nullptr) return;
    va_start(args, format);
    vsnprintf(text, size_t(length) + 1, format, args);
    va_end(args);
    console_write(text, size_t(length));
    free(text);
}

void console_hold() { g_console_held = true; }

void console_release() {
    g_console_held = false;
    fflush(stdout);
}

size_t console_tail(char* out) {
    uint64_t end = g_console_tail_end.load(std::memory_order_acquire);
    uint64_t image[CONSOLE_TAIL_WORDS];
    for (size_t i = 0; i < CONSOLE_TAIL_WORDS; i++) {
        image[i] = g_console_tail[i].load(std::memory_order_acquire);
    }
    // Bytes below begin - CONSOLE_TAIL_SIZE may have been overwritten while they were copied.
    uint64_t begin = g_console_tail_begin.load(std::memory_order_relaxed);
    uint64_t start = end > CONSOLE_TAIL_SIZE ? end - CONSOLE_TAIL_SIZE : 0;
    uint64_t valid = begin > CONSOLE_TAIL_SIZE ? begin - CONSOLE_TAIL_SIZE : 0;
    if (valid > start) start = valid;
    if (start >= end) return 0;
    const char* bytes = reinterpret_cast<const char*>(image);
    size_t first = size_t(start % CONSOLE_TAIL_SIZE);
    size_t size = size_t(end - start);
    size_t run = CONSOLE_TAIL_SIZE - first < size ? CONSOLE_TAIL_SIZE - first : size;
    memcpy(out, bytes + first, run);
    memcpy(out + run, bytes, size - run);
    return size;
}
