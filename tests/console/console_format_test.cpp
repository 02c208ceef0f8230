// SPDX-License-Identifier: Apache-2.0
// The console's own formatting gives vsnprintf's bytes for every format it takes, and hands
// every other format back to vsnprintf.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "console.h"
#include "messages.h"

namespace {

// Stands for a negative length from console_format; no format under test may produce this text
// itself.
const char kFallback[] = "<vsnprintf>";

// Leaves the buffer and its size to the caller, for the cases at the very edge of the room.
int format_into(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = console_format(out, size, format, args);
    va_end(args);
    return length;
}

std::string fast(const char* format, ...) {
    // The size matters to the tests: the text of 600 characters below falls back because it does
    // not fit.
    char out[512];
    va_list args;
    va_start(args, format);
    int length = console_format(out, sizeof(out), format, args);
    va_end(args);
    return length < 0 ? kFallback : std::string(out, size_t(length));
}

std::string libc(const char* format, ...) {
    char out[512];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(out, sizeof(out), format, args);
    va_end(args);
    // vsnprintf returns the full length even when it cuts the text, so callers must keep results
    // below 512 bytes.
    return std::string(out, size_t(length));
}

// The arguments are evaluated twice, once for each formatter, so they must have no side effects.
#define EXPECT_SAME(...) EXPECT_EQ(fast(__VA_ARGS__), libc(__VA_ARGS__)) << #__VA_ARGS__
#define EXPECT_FALLS_BACK(...) EXPECT_EQ(fast(__VA_ARGS__), kFallback) << #__VA_ARGS__

TEST(ConsoleFormat, TheKeyLinesAsPrintfGivesThem) {
    // INT_MIN is here because its magnitude does not fit in an int.
    for (int32_t key : {0, 1, -1, 116, 483, INT_MAX, INT_MIN}) {
        for (int32_t status : {0, 1, 2, -7, INT_MIN}) {
            EXPECT_SAME(MSG_KEY_READ, key, status, INT_MIN);
            EXPECT_SAME(MSG_KEY_READ, key, status, 0);
            EXPECT_SAME(MSG_KEY_DEBUG, (unsigned long long)0x1fe48b7, (unsigned)key, key, 1, "DOWN",
                        "nec");
        }
        EXPECT_SAME(MSG_SYMBOLS, key, INT_MIN);
    }
    // 0xffffffff and 0x100000000 lie on either side of 32 bits and expose a value cut to its low
    // half.
    for (unsigned long long code : {0ull, 1ull, 0xffffffffull, 0x100000000ull, ULLONG_MAX}) {
        EXPECT_SAME(MSG_KEY_DEBUG, code, 0u, 0, 0, "HOLD", "");
        EXPECT_SAME(MSG_KEY_MAP_ENTRY, 0x2f0u, code, "KEY_RECALL");
    }
}

TEST(ConsoleFormat, EachConversionItTakes) {
    for (int v : {0, 7, -7, 12345, INT_MAX, INT_MIN}) {
        // With 7, "%8.3d" gives five spaces and 007, and "%08.3d" gives the same, since a
        // precision cancels the zero flag. With 0, "%.0d" and "%.d" print nothing.
        EXPECT_SAME("%d|%i|%5d|%05d|%.3d|%.0d|%8.3d|%08.3d|%.d|%1d", v, v, v, v, v, v, v, v, v, v);
        EXPECT_SAME("%u|%x|%X|%04x|%.08x|%10x|%012X", unsigned(v), unsigned(v), unsigned(v),
                    unsigned(v), unsigned(v), unsigned(v), unsigned(v));
    }
    for (long long v : {0ll, -1ll, LLONG_MIN, LLONG_MAX}) {
        // The casts to long matter: variadic arguments are not converted to the type the format
        // names.
        EXPECT_SAME("%lld %ld %llx %lu %.20llu %.08llx", v, long(v), v, (unsigned long)v, v, v);
    }
    EXPECT_SAME("no conversion at all");
    EXPECT_SAME("");
    EXPECT_SAME("100%% %s%%, [%s] [%6s] [%2s]", "sure", "", "abc", "abcdef");
    // 64 is the largest width and precision taken; the next test shows 65 falling back.
    EXPECT_SAME("%064d|%.64x", -5, 5u);
}

TEST(ConsoleFormat, EverythingElseGoesToVsnprintf) {
    EXPECT_FALLS_BACK("%+d", 5);
    EXPECT_FALLS_BACK("% d", 5);
    EXPECT_FALLS_BACK("%#x", 5u);
    EXPECT_FALLS_BACK("%hd", 5);
    // The star takes its width from an argument of its own.
    EXPECT_FALLS_BACK("%*d", 3, 5);
    EXPECT_FALLS_BACK("%c", 'a');
    EXPECT_FALLS_BACK("%f", 1.5);
    EXPECT_FALLS_BACK("%p", static_cast<void*>(nullptr));
    EXPECT_FALLS_BACK("%s", static_cast<const char*>(nullptr));
    EXPECT_FALLS_BACK("%.2s", "abc");
    EXPECT_FALLS_BACK("%065d", 1);
    EXPECT_FALLS_BACK("%zu", size_t(1));
    EXPECT_FALLS_BACK("trailing %");
    // Too long for the buffer: vsnprintf says how long, and console_printf makes room.
    std::string long_text(600, 'x');
    EXPECT_FALLS_BACK("%s", long_text.c_str());
    EXPECT_FALLS_BACK("%-5d", 1);
    char out[4];
    // With size 0 there is no room even for the NUL of an empty text.
    EXPECT_EQ(format_into(out, 0, ""), -1);
    // Four digits and the NUL need five bytes, one more than there are; three digits fit exactly.
    EXPECT_EQ(format_into(out, sizeof(out), "%d", 1234), -1);
    EXPECT_EQ(format_into(out, sizeof(out), "%d", 123), 3);
    EXPECT_STREQ(out, "123");
}

// The daemon's printf: the fast path's text, or vsnprintf's, and a long line whole.
TEST(ConsoleFormat, ConsolePrintfPrintsEitherPathsText) {
    std::string long_name(700, 'n');
    testing::internal::CaptureStdout();
    console_printf(MSG_KEY_READ, -1, 2, INT_MIN);
    // One conversion outside the fast path sends the whole format to vsnprintf.
    console_printf("%c%+d|", 'a', 5);
    console_printf(MSG_KEY_MAP_REMOTE, long_name.c_str());
    // The long name is appended by hand, because libc's buffer could not hold its 700 characters.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), libc(MSG_KEY_READ, -1, 2, INT_MIN) + "a+5|" +
                                                          libc("remote controler name=") +
                                                          long_name + "\n");
}

}  // namespace
