// SPDX-License-Identifier: Apache-2.0
// The bench's record lines read back as the simulated drivers write them, and nothing else.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "bench_records.h"

namespace {

// Feeds record lines, as literal text, to the parsers and checks the fields they fill in. Accepted
// vinput lines are also written out again through format() and compared with the input, so parser
// and formatter are held to one spelling. Read lines are only parsed, and their formatter is
// checked separately with fixed values. Rejected lines matter as much as accepted ones: a parser
// that grows more lenient fails here.
std::string format(const BenchVinputEvent& e) {
    char line[BENCH_VINPUT_LINE_MAX];
    bench_vinput_format(line, sizeof line, e);
    return line;
}

TEST(BenchRecords, VinputLinesReadBackAsWritten) {
    // An error with a name is written by name (EIO, EBUSY), and 200 stays a number. The pointer
    // line with -2147483648 and 2147483647 takes both ends of a 32-bit signed value through the
    // round trip.
    const char* lines[] = {
        "0x40046901 key code=116 value=1 reserved=0,0",
        "0x40046900 pointer button=0 dx=0 dy=-15 reserved=7",
        "0x40046900 pointer button=1 dx=-2147483648 dy=2147483647 reserved=0",
        "0x40046902 unknown",
        "0x40046902 unknown -> -1 EIO",
        "0x40046901 key (bad address)",
        "0x40046900 pointer (bad address) -> -1 EBUSY",
        "0x40046901 key code=116 value=1 reserved=0,0 -> -1 EIO",
        "0x40046901 key code=2 value=0 reserved=0,0 -> -1 200",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        BenchVinputEvent e;
        // The parser gets the line with a newline, yet the comparison is without one: the line end
        // is accepted but is no part of the event.
        ASSERT_TRUE(bench_vinput_parse((std::string(line) + "\n").c_str(), &e));
        EXPECT_EQ(format(e), line);
    }
    BenchVinputEvent e;
    ASSERT_TRUE(bench_vinput_parse("0x40046900 pointer button=0 dx=-3 dy=4 reserved=0", &e));
    EXPECT_EQ(e.request, VINPUT_IOC_POINTER);
    EXPECT_EQ(e.words[1], -3);
    EXPECT_EQ(e.words[2], 4);
    EXPECT_TRUE(bench_vinput_injected(e));
    ASSERT_TRUE(bench_vinput_parse("0x40046901 key code=1 value=1 reserved=0,0 -> -1 EIO", &e));
    EXPECT_EQ(e.failed, EIO);
    // The same kind of line counts as injected only without a failure: here the text ends in -1
    // EIO, so failed is EIO.
    EXPECT_FALSE(bench_vinput_injected(e));
}

TEST(BenchRecords, VinputRejectsWhatNoDriverWrote) {
    // Each line breaks one rule: a missing or extra field, a request number that disagrees with
    // its word, a plus sign, an error name that does not exist, or no 0x.
    const char* lines[] = {
        "",
        "0x40046901 key code=116 value=1",
        "0x40046901 key code=116 value=1 reserved=0,0 trailing",
        "0x40046901 pointer button=0 dx=0 dy=0 reserved=0",
        "0x40046900 key code=1 value=1 reserved=0,0",
        "0x40046901 key code=+1 value=1 reserved=0,0",
        "0x40046901 key code=1 value=1 reserved=0,0 -> -1 ENOSUCH",
        "40046901 key code=1 value=1 reserved=0,0",
        "0x40046901 unknown",
    };
    for (const char* line : lines) {
        BenchVinputEvent e;
        EXPECT_FALSE(bench_vinput_parse(line, &e)) << line;
    }
}

TEST(BenchRecords, IrReadsAndPerPassLines) {
    struct Case {
        const char* line;
        bool read;
        size_t count;
        // A failed read carries the negated errno: "-> -1 EIO" becomes -EIO, not -1.
        long result;
    } cases[] = {
        {"read 56 -> 56", true, 56, 56},
        {"read 56 -> 12", true, 56, 12},
        {"read 56 -> -1 ETIMEDOUT", true, 56, -ETIMEDOUT},
        {"read 16 -> -1 EIO\n", true, 16, -EIO},
        {"read 56 -> -1", false, 0, 0},
        {"read 56 -> -1 ENOSUCH", false, 0, 0},
        {"ioctl 0x40045106 200 -> 0", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        size_t count = 0;
        long result = 0;
        EXPECT_EQ(bench_ir_parse_read(c.line, &count, &result), c.read);
        // The count and result of a rejected line are not looked at, so the zeros in those cases
        // promise nothing.
        if (c.read) {
            EXPECT_EQ(count, c.count);
            EXPECT_EQ(result, c.result);
        }
    }
    EXPECT_TRUE(bench_ir_per_pass("ioctl 0x40045106 200 -> 0"));
    EXPECT_TRUE(bench_ir_per_pass("read 56 -> -1 ETIMEDOUT"));
    EXPECT_FALSE(bench_ir_per_pass("ioctl 0x40045109 0 -> 0"));
    char line[64];
    bench_ir_format(line, sizeof line, "close", -EINTR);
    EXPECT_STREQ(line, "close -> -1 EINTR");
    bench_ir_format(line, sizeof line, "read 56", 56);
    EXPECT_STREQ(line, "read 56 -> 56");
}

}  // namespace
