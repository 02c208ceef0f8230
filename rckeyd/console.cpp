#include "console.h"

#include <cstdarg>
#include <cstdio>

// stdout stays fully buffered; the flush after each message makes it one write.
void console_puts(const char* text) {
    flockfile(stdout);
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    funlockfile(stdout);
}

void console_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    flockfile(stdout);
    vfprintf(stdout, format, args);
    fflush(stdout);
    funlockfile(stdout);
    va_end(args);
}
