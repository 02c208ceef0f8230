#include "console.h"

#include <cstdarg>
#include <cstdio>

// Set between console_hold and console_release, on the main thread before any other exists.
static bool g_console_held = false;

// The flush after each message sends it on at once, in as few writes as stdout's buffering
// allows (one when fully buffered and the message fits the buffer).
void console_puts(const char* text) {
    flockfile(stdout);
    fputs(text, stdout);
    fputc('\n', stdout);
    if (!g_console_held) fflush(stdout);
    funlockfile(stdout);
}

void console_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    flockfile(stdout);
    vfprintf(stdout, format, args);
    if (!g_console_held) fflush(stdout);
    funlockfile(stdout);
    va_end(args);
}

void console_hold() { g_console_held = true; }

void console_release() {
    g_console_held = false;
    fflush(stdout);
}
