// Standard output for the daemon's messages. Each message leaves the process at once and in
// one write, so a person tailing the output or a test reading the pipe sees it when it
// happens, even the messages that carry no line end.
#pragma once

// As puts(): the text and a line end.
void console_puts(const char* text);

// As printf(): exactly the format.
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Between these two, messages collect in stdout's buffer and leave together: for a burst of
// hundreds of lines printed before any other thread exists (the key map listing), where one
// write per line would cost more than the rest of start-up.
void console_hold();
void console_release();
