// SPDX-License-Identifier: Apache-2.0
// The host stand-ins themselves: property_get's semantics and the bench's vendor.fail.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <zq_unf_gpio.h>
#include <zq_unf_pmoc.h>

#include <cstring>
#include <string>

#include "bench_dir.h"

namespace {

class StandInTest : public BenchDirTest {};

TEST_F(StandInTest, PropertyGetGivesTheValueOrTheDefault) {
    const std::string long_value(200, 'v');
    struct Case {
        const char* name;
        std::string store;
        const char* default_value;
        std::string value;
    };
    // The value starts after the first equals sign, so key=a=b c gives "a=b c". An empty value
    // counts as unset and gives the default. The 200-character value and default are both cut to
    // PROPERTY_VALUE_MAX - 1 characters, which leaves room for the terminating zero.
    const Case cases[] = {
        {"unset", "other=1\n", "dflt", "dflt"},
        {"unset, no default", "other=1\n", nullptr, ""},
        {"empty", "key=\n", "dflt", "dflt"},
        {"set", "key=on\n", "dflt", "on"},
        {"the last line wins", "key=1\nkey=2\n", nullptr, "2"},
        {"a longer name is another property", "keys=1\nke=2\n", "dflt", "dflt"},
        {"the value runs to the line end", "key=a=b c\n", nullptr, "a=b c"},
        {"a long value is cut to fit", "key=" + long_value + "\n", nullptr,
         long_value.substr(0, PROPERTY_VALUE_MAX - 1)},
        {"a long default is cut to fit", "", long_value.c_str(),
         long_value.substr(0, PROPERTY_VALUE_MAX - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("properties", c.store);
        // Eight bytes more than property_get may use; they must still hold X afterwards, which
        // shows a write past PROPERTY_VALUE_MAX.
        char value[PROPERTY_VALUE_MAX + 8];
        memset(value, 'X', sizeof value);
        // The result is the length after cutting, not the length in the store.
        EXPECT_EQ(property_get("key", value, c.default_value), static_cast<int>(c.value.size()));
        EXPECT_EQ(std::string(value), c.value);
        EXPECT_EQ(std::string(value + PROPERTY_VALUE_MAX, 8), "XXXXXXXX");
    }
}

TEST_F(StandInTest, PropertyGetWithoutAStoreOrAKey) {
    char value[PROPERTY_VALUE_MAX];
    // No properties file is written in this test, so the default comes back with its length of 4.
    // A null key does the same, while a null buffer gives -1.
    EXPECT_EQ(property_get("key", value, "dflt"), 4);
    EXPECT_STREQ(value, "dflt");
    EXPECT_EQ(property_get(nullptr, value, "dflt"), 4);
    EXPECT_STREQ(value, "dflt");
    EXPECT_EQ(property_get("key", nullptr, "dflt"), -1);
}

TEST_F(StandInTest, VendorFailSetsTheResult) {
    struct Case {
        const char* fail;
        ZQ_S32 result;
        const char* logged;
    };
    // Codes are decimal unless they start with 0x or 0X, so 010 is 10 and not octal 8. The first
    // usable line for a call wins, here 6 before 7, unlike the property store where the last one
    // does. A line is passed over when its name is merely longer, its code is missing, it needs
    // more than 32 bits or it has stray letters, which is how the last row reaches 3.
    const Case cases[] = {
        {"ZQ_UNF_GPIO_Init 0x80470001\n", static_cast<ZQ_S32>(0x80470001u), "0x80470001"},
        {"ZQ_UNF_GPIO_Init 0X1f\n", 0x1f, "0x1f"},
        {"ZQ_UNF_GPIO_Init 010\n", 10, "0xa"},
        {"ZQ_UNF_GPIO_Init -1\n", -1, "0xffffffff"},
        {"ZQ_UNF_GPIO_Init 0\n", 0, "0"},
        {"ZQ_UNF_GPIO_WriteBit 5\n\nZQ_UNF_GPIO_Init 6\nZQ_UNF_GPIO_Init 7\n", 6, "0x6"},
        {"ZQ_UNF_GPIO_Initx 5\nZQ_UNF_GPIO_Init\n", 0, "0"},
        {"ZQ_UNF_GPIO_Init 0x100000000\nZQ_UNF_GPIO_Init 12ab\nZQ_UNF_GPIO_Init 3\n", 3, "0x3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        // The log gathers a line for each call, so the previous row's files must go before an
        // exact comparison.
        clear_bench();
        write_file("vendor.fail", c.fail);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ZQ_UNF_GPIO_Init(), c.result);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_file("vendor.log"), std::string("ZQ_UNF_GPIO_Init -> ") + c.logged + "\n");
    }
}

TEST_F(StandInTest, VendorFailReportsABadCode) {
    write_file("vendor.fail", "ZQ_UNF_GPIO_Init 12ab\n");
    testing::internal::CaptureStderr();
    // A rejected line leaves the call at its normal result, 0.
    EXPECT_EQ(ZQ_UNF_GPIO_Init(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vendor.fail: bad code \"12ab\" for ZQ_UNF_GPIO_Init, line ignored\n");
}

TEST_F(StandInTest, NullRecordFails) {
    EXPECT_EQ(ZQ_UNF_PMOC_SetDevType(nullptr), static_cast<ZQ_S32>(0x80000001u));
    EXPECT_EQ(ZQ_UNF_PMOC_SetWakeUpAttr(nullptr), static_cast<ZQ_S32>(0x80000001u));
    EXPECT_EQ(read_file("vendor.log"),
              "ZQ_UNF_PMOC_SetDevType null -> 0x80000001\n"
              "ZQ_UNF_PMOC_SetWakeUpAttr null -> 0x80000001\n");
}

}  // namespace
