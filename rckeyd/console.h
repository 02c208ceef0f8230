// SPDX-License-Identifier: Apache-2.0
// Standard output for the daemon's messages. Each message is flushed as soon as it is printed,
// so a person tailing the output or a test reading it sees it when it happens, even the
// messages that carry no line end. How many writes that takes is stdio's: on a pipe or a file
// (the bench, and /dev/null on the box) stdout is fully buffered and a message that fits
// stdio's buffer leaves in one write; on a terminal it is line buffered, one write per line.
#pragma once

#include <csignal>
#include <cstdarg>
#include <cstddef>

// As puts(): the text and a line end.
void console_puts(const char* text);

// As printf(): exactly the format.
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// As vsnprintf, for the conversions the daemon's lines use (d, i, u, x and X with l or ll, a
// zero flag, a width and a precision; s with a width; %%), in far fewer instructions than the C
// library takes; -1 for any other format, a null string, or a text that does not fit, which
// vsnprintf then makes. console_printf tries it first.
int console_format(char* out, size_t size, const char* format, va_list args);

// Start-up, with the stop signals' flag: once it is set, a message waits a moment at most for an
// output that takes nothing (a paused pager), and what does not fit then is dropped, so that a
// stop is never held up by the console.
void console_stop_on(const volatile sig_atomic_t* stop);

// Between these two, messages collect in stdout's buffer and leave a buffer at a time: for a
// burst of hundreds of lines printed before any other thread exists (the key map listing),
// where a write per line would cost more than the rest of start-up.
void console_hold();
void console_release();

// The last bytes printed, kept in memory for the dump: on the box standard output goes nowhere.
constexpr size_t CONSOLE_TAIL_SIZE = 8192;

// Any thread, without waiting for one that prints: copies the tail, oldest byte first, into out
// (room for CONSOLE_TAIL_SIZE) and returns its length. Bytes overwritten while they were copied
// are left out from the front.
size_t console_tail(char* out);
