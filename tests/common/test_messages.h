// SPDX-License-Identifier: Apache-2.0
// The daemon's messages as it prints them, so tests build the lines they expect from the
// daemon's own catalogue (rckeyd/messages.h) instead of copies of its texts.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "messages.h"

// format filled in as the daemon's printf fills it.
inline std::string message(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) vsnprintf(&text[0], text.size() + 1, format, args);
    va_end(args);
    return text;
}

// A text the daemon prints with puts: the text and its line end.
inline std::string message_line(const char* text) { return std::string(text) + "\n"; }

// A record of the bench's android.log for a text the daemon logs: the priority, the tag and the
// text quoted, its line ends, quotes and backslashes escaped as the bench writes them.
inline std::string log_record(int priority, const char* tag, const std::string& text) {
    std::string quoted;
    for (char c : text) {
        if (c == '\n') {
            quoted += "\\n";
        } else {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
    }
    return std::to_string(priority) + " " + tag + " \"" + quoted + "\"\n";
}
