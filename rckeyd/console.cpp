#include "console.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Set between console_hold and console_release, on the main thread before any other exists.
static bool g_console_held = false;

// The tail of everything printed, for the dump: written under stdout's lock, read without it.
// g_console_tail_begin moves on before bytes are overwritten and g_console_tail_end after they
// are written, so a reader knows which of the bytes it copied still hold what it counted.
static std::atomic<char> g_console_tail[CONSOLE_TAIL_SIZE];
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
    g_console_tail_begin.store(end + length, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 0; i < length; i++) {
        g_console_tail[(end + i) % CONSOLE_TAIL_SIZE].store(text[i], std::memory_order_relaxed);
    }
    g_console_tail_end.store(end + length, std::memory_order_release);
}

// The flush after each message sends it on at once, in as few writes as stdout's buffering
// allows (one when fully buffered and the message fits the buffer).
static void console_write(const char* text, size_t length) {
    flockfile(stdout);
    fwrite(text, 1, length, stdout);
    if (!g_console_held) fflush(stdout);
    console_tail_append(text, length);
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

void console_printf(const char* format, ...) {
    char line[CONSOLE_LINE_SIZE];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof(line), format, args);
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
    uint64_t start = end > CONSOLE_TAIL_SIZE ? end - CONSOLE_TAIL_SIZE : 0;
    for (uint64_t i = start; i < end; i++) {
        out[i - start] = g_console_tail[i % CONSOLE_TAIL_SIZE].load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    // Bytes below begin - CONSOLE_TAIL_SIZE may have been overwritten while they were copied.
    uint64_t begin = g_console_tail_begin.load(std::memory_order_relaxed);
    uint64_t valid = begin > CONSOLE_TAIL_SIZE ? begin - CONSOLE_TAIL_SIZE : 0;
    if (valid <= start) return size_t(end - start);
    if (valid >= end) return 0;
    memmove(out, out + (valid - start), size_t(end - valid));
    return size_t(end - valid);
}
