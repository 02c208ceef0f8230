// SPDX-License-Identifier: Apache-2.0
// Outside text shown to a person (names from a key map file or a driver record, the console's
// bytes, a caller's argument): kept to one line of UTF-8 that a terminal or a reader that splits
// lines cannot be made to obey. Shared by the dump and rckeymap check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The length of the well-formed UTF-8 sequence at p, 0 when there is none: a byte that starts
// none, a cut sequence (a name cut to its record's size), an overlong form or a surrogate.
inline size_t text_utf8_length(const unsigned char* p, size_t left) {
    unsigned char c = p[0];
    size_t n = c < 0x80                ? 1
               : c >= 0xc2 && c < 0xe0 ? 2
               : c >= 0xe0 && c < 0xf0 ? 3
               : c >= 0xf0 && c < 0xf5 ? 4
                                       : 0;
    if (n == 0 || n > left) return 0;
    // The second byte's range narrows for the forms that would be overlong or out of range.
    unsigned char low = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
    unsigned char high = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
    if (n > 1 && (p[1] < low || p[1] > high)) return 0;
    for (size_t i = 2; i < n; i++) {
        if ((p[i] & 0xc0) != 0x80) return 0;
    }
    return n;
}

// The code point of the well-formed sequence of n bytes at p.
inline uint32_t text_utf8_decode(const unsigned char* p, size_t n) {
    if (n == 1) return p[0];
    uint32_t c = p[0] & (0x7f >> n);
    for (size_t i = 1; i < n; i++) c = c << 6 | (p[i] & 0x3f);
    return c;
}

// A character that a terminal or a reader may act on instead of showing: the C0 controls but
// the tab, DEL, the C1 controls, the line and paragraph separators (U+2028, U+2029), and
// Unicode's format characters (bidirectional overrides and isolates, zero-width characters,
// the byte order mark, interlinear annotation, tags...).
inline bool text_is_control(uint32_t c) {
    if (c < 0x20) return c != '\t';
    if (c < 0x7f) return false;
    if (c < 0xa0) return true;
    static const uint32_t kFormat[][2] = {
        {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},
        {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},
        {0x200b, 0x200f},   {0x2028, 0x202e},   {0x2060, 0x2064},   {0x2066, 0x206f},
        {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
        {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
        {0xe0020, 0xe007f},
    };
    for (const auto& range : kFormat) {
        if (c < range[0]) return false;
        if (c <= range[1]) return true;
    }
    return false;
}

// Appends c's escape: \xNN below 0x80, \uNNNN in the first plane, \UNNNNNNNN past it.
inline void text_escape_code(std::string* out, uint32_t c) {
    char escape[16];
    int n = snprintf(escape, sizeof escape,
                     c < 0x80      ? "\\x%02x"
                     : c < 0x10000 ? "\\u%04x"
                                   : "\\U%08x",
                     unsigned(c));
    if (n > 0) out->append(escape, size_t(n));
}

// Appends size bytes of text: a byte of no well-formed UTF-8 character as \xNN, a control
// character (text_is_control) by its escape, the rest as it is. A backslash stays as it is.
inline void text_escape(std::string* out, const char* text, size_t size) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < size;) {
        size_t n = text_utf8_length(bytes + i, size - i);
        uint32_t c = n == 0 ? bytes[i] : text_utf8_decode(bytes + i, n);
        if (n == 0) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", unsigned(bytes[i]));
            out->append(escape, 4);
            i++;
        } else if (text_is_control(c)) {
            text_escape_code(out, c);
            i += n;
        } else {
            out->append(text + i, n);
            i += n;
        }
    }
}

inline std::string text_escaped(const std::string& text) {
    std::string out;
    text_escape(&out, text.data(), text.size());
    return out;
}
