// SPDX-License-Identifier: Apache-2.0
#include "console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "console_capture.h"

// Null while messages go to standard error.
static std::string* g_console_sink = nullptr;

void console_capture(std::string* sink) { g_console_sink = sink; }

// Callers such as ir_open print between a failed call and their return: errno must survive.
static void console_vprintf(const char* format, va_list args) {
    int saved_errno = errno;
    if (g_console_sink != nullptr) {
        va_list copy;
        va_copy(copy, args);
        int length = vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (length > 0) {
            size_t start = g_console_sink->size();
            g_console_sink->resize(start + static_cast<size_t>(length) + 1);
            vsnprintf(&(*g_console_sink)[start], static_cast<size_t>(length) + 1, format, args);
            g_console_sink->resize(start + static_cast<size_t>(length));
        }
    } else {
        fflush(stdout);
        vfprintf(stderr, format, args);
    }
    errno = saved_errno;
}

void console_puts(const char* text) { console_printf("%s\n", text); }

void console_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    console_vprintf(format, args);
    va_end(args);
}

// The captured or forwarded text is whole at each call already.
void console_hold() {}
void console_release() {}
