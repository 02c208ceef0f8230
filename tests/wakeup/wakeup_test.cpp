// SPDX-License-Identifier: Apache-2.0
// wakeup_setup and gpio_setup against the vendor and property stand-ins: what they print, and
// every vendor call with its arguments and the exact bytes of the records.
#include "wakeup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_dir.h"
#include "expected.h"
#include "keymap/keymap.h"
#include "vendor.h"

namespace {

using Entries = std::vector<std::pair<uint64_t, int32_t>>;

// Linux input codes of KEY_POWER and KEY_DOT, the two codes these tests expect to be collected for
// wake-up; the other codes in the tables below must be passed over.
constexpr int32_t POWER = 116;
constexpr int32_t DOT = 52;

// The key tables belong to the process, not to the fixture, so they are emptied before and after
// each test; the bench directory comes from the base class.
class WakeupTest : public BenchDirTest {
  protected:
    void SetUp() override {
        BenchDirTest::SetUp();
        clear_tables();
        // The static runs the load once per process, in the first test's SetUp and with the bench
        // already named. Later tests only check the stored result again, so what the load records
        // lands in the first test's directory alone.
        static const int missing = vendor_load();
        ASSERT_EQ(missing, 0);
    }

    void TearDown() override {
        clear_tables();
        BenchDirTest::TearDown();
    }

    // Loads zero remotes, so that no key of an earlier test or case is collected in the next.
    static void clear_tables() { key_map_load_remotes(nullptr, 0); }

    // The two tables, as the loader fills them.
    static void load(const Entries& first, const Entries& second) {
        std::vector<KeyMapEntry> lists[KEY_MAP_TABLE_COUNT];
        KeyMapRemote remotes[KEY_MAP_TABLE_COUNT] = {};
        const Entries* given[] = {&first, &second};
        for (int t = 0; t < KEY_MAP_TABLE_COUNT; t++) {
            // Fill a list completely before taking its data(): a later push_back could move the
            // storage and leave the remote's pointer dangling.
            for (const auto& entry : *given[t]) lists[t].push_back({entry.first, entry.second});
            remotes[t] = {"remote", lists[t].data(), unsigned(lists[t].size())};
        }
        key_map_load_remotes(remotes, KEY_MAP_TABLE_COUNT);
    }

    // Both set-ups, in start-up's order; what they printed.
    static std::string run_setups() {
        testing::internal::CaptureStdout();
        wakeup_setup();
        // EXPECT rather than ASSERT: the function returns a string, and the capture must be ended
        // below before another can start. The 0 is required even in the cases where GPIO calls
        // fail.
        EXPECT_EQ(gpio_setup(), 0);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(WakeupTest, CollectsPowerAndDotKeysInTableOrderUpToSix) {
    struct Case {
        const char* name;
        Entries first, second;
        std::vector<uint64_t> keys;
    };
    // Keys are taken first table first, in entry order, without removing duplicates: 0xa under
    // both codes is programmed twice. In the second case the five KEY_POWER leave one slot, which
    // 0xd1 takes, and 0xd2 is dropped. For 0xabcdef0012345678 as second key, attr_hex puts
    // 0x12345678 at offset 8 and 0xabcdef00 at offset 32.
    const Case cases[] = {
        {"no wake-up key: count 0, the call still made",
         {{0x10, 28}, {0x11, 115}, {0x12, 117}},
         {{0x13, 53}, {0x14, 0}},
         {}},
        {"five KEY_POWER, then the first of two KEY_DOT",
         {{0xa1, POWER}, {0x20, 28}, {0xa2, POWER}, {0xa3, POWER}, {0xa4, POWER}, {0xa5, POWER}},
         {{0xd1, DOT}, {0xd2, DOT}},
         {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xd1}},
        {"KEY_DOT alone", {}, {{0x807f00ff, DOT}}, {0x807f00ff}},
        {"halves split and printed without leading zeros",
         {{0x0000000100000002ull, POWER}, {0xabcdef0012345678ull, DOT}},
         {},
         {0x0000000100000002ull, 0xabcdef0012345678ull}},
        {"same code twice, second table after first, file order",
         {{0xa, DOT}, {0xb, POWER}, {0xa, POWER}},
         {{0xc, POWER}},
         {0xa, 0xb, 0xa, 0xc}},
        {"seven in the first table and one in the second",
         {{1, POWER}, {2, POWER}, {3, POWER}, {4, DOT}, {5, POWER}, {6, POWER}, {7, POWER}},
         {{8, POWER}},
         {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_bench();
        clear_tables();
        load(c.first, c.second);
        EXPECT_EQ(run_setups(), power_lines(c.keys) + WAKEUP_SET_OUT);
        // The whole log is compared, so an extra, missing or reordered call fails too. The 1 is
        // the deep-restart word expected when the bench has no properties file.
        EXPECT_EQ(read_file("vendor.log"), pmoc_ok_log(attr_hex(c.keys, 1)) + GPIO_OK_LOG);
    }
}

TEST_F(WakeupTest, DeepRestartOnlyWhenTheModeIsExactlyDeepRestart) {
    struct Case {
        const char* store;  // null: no property store at all
        uint32_t deep_restart;
        const char* read;
    };
    // An absent store, a longer property name and an empty value all read as "deep_restart". The
    // comparison takes the whole value and its case: "deep", "deep_restart_now" and "Deep_restart"
    // each give 0.
    const Case cases[] = {
        {nullptr, 1, "deep_restart"},
        {"persist.suspend.modes=shallow\npersist.other=1\n", 1, "deep_restart"},
        {"persist.suspend.mode=\n", 1, "deep_restart"},
        {"persist.suspend.mode=deep_restart\n", 1, "deep_restart"},
        {"persist.suspend.mode=deep_restart_now\n", 0, "deep_restart_now"},
        {"persist.suspend.mode=deep\n", 0, "deep"},
        {"persist.suspend.mode=Deep_restart\n", 0, "Deep_restart"},
        {"persist.suspend.mode=standby\n", 0, "standby"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store ? c.store : "(no store)");
        clear_bench();
        if (c.store) write_file("properties", c.store);
        EXPECT_EQ(run_setups(), WAKEUP_SET_OUT);
        EXPECT_EQ(read_file("vendor.log"), pmoc_ok_log(attr_hex({}, c.deep_restart)) + GPIO_OK_LOG);
        // One line is the entire log: the two set-ups together read the property once.
        EXPECT_EQ(read_file("properties.log"),
                  std::string("property_get persist.suspend.mode -> \"") + c.read + "\"\n");
    }
}

TEST_F(WakeupTest, VendorFailuresArePrintedAndStartUpGoesOn) {
    // One load serves all cases. Its key line in the output shows whether a run got as far as
    // collecting keys.
    load({{0x1234, POWER}}, {});
    const std::string attr = attr_hex({0x1234}, 1);
    const std::string key_line = power_lines({0x1234});
    const std::string read = "property_get persist.suspend.mode -> \"deep_restart\"\n";
    // fail holds one vendor call and the result it is to return per line; the other strings are
    // the complete output and logs expected.
    struct Case {
        const char* name;
        std::string fail, out, log, properties_log;
    };
    // The property log tells how far the wake-up got: empty when PMOC init fails, one read when
    // the device type does. A result of -1 is logged and printed as 0xffffffff.
    const Case cases[] = {
        {"PMOC init: nothing more of the wake-up, GPIO still set up",
         "ZQ_UNF_PMOC_Init 0x80510001\n", message(MSG_PMOC_INIT_FAILED, 0x80510001u),
         "ZQ_UNF_PMOC_Init -> 0x80510001\n" + GPIO_OK_LOG, ""},
        {"device type: de-initialised, no keys collected", "ZQ_UNF_PMOC_SetDevType 5\n",
         message(MSG_PMOC_DEV_TYPE_FAILED, 5u),
         "ZQ_UNF_PMOC_Init -> 0\nZQ_UNF_PMOC_SetDevType " + DEV_TYPE_HEX +
             " -> 0x5\nZQ_UNF_PMOC_DeInit -> 0\n" + GPIO_OK_LOG,
         read},
        {"wake-up attributes: keys printed, then the error and de-initialisation",
         "ZQ_UNF_PMOC_SetWakeUpAttr -1\n", key_line + message(MSG_PMOC_WAKEUP_FAILED, 0xffffffffu),
         "ZQ_UNF_PMOC_Init -> 0\nZQ_UNF_PMOC_SetDevType " + DEV_TYPE_HEX +
             " -> 0\nZQ_UNF_PMOC_SetWakeUpAttr " + attr +
             " -> 0xffffffff\nZQ_UNF_PMOC_DeInit -> 0\n" + GPIO_OK_LOG,
         read},
        {"ignored results: de-initialisation and system init",
         "ZQ_UNF_PMOC_SetDevType 0x80510002\nZQ_UNF_PMOC_DeInit 7\nZQ_SYS_Init 9\n",
         message(MSG_PMOC_DEV_TYPE_FAILED, 0x80510002u),
         "ZQ_UNF_PMOC_Init -> 0\nZQ_UNF_PMOC_SetDevType " + DEV_TYPE_HEX +
             " -> 0x80510002\nZQ_UNF_PMOC_DeInit -> 0x7\nZQ_SYS_Init -> 0x9\n"
             "ZQ_UNF_GPIO_Init -> 0\nZQ_UNF_GPIO_SetDirBit 42 0 -> 0\n"
             "ZQ_UNF_GPIO_WriteBit 42 0 -> 0\n",
         read},
        {"GPIO init: its line, then direction and level still set", "ZQ_UNF_GPIO_Init 0x80470001\n",
         key_line + WAKEUP_SET_OUT + gpio_error("vendor_gpio_init(", "0x80470001"),
         pmoc_ok_log(attr) + "ZQ_SYS_Init -> 0\nZQ_UNF_GPIO_Init -> 0x80470001\n"
                             "ZQ_UNF_GPIO_SetDirBit 42 0 -> 0\nZQ_UNF_GPIO_WriteBit 42 0 -> 0\n",
         read},
        {"every GPIO step: one line each, at its own call",
         "ZQ_UNF_GPIO_Init 1\nZQ_UNF_GPIO_SetDirBit 2\nZQ_UNF_GPIO_WriteBit 0x3c\n",
         key_line + WAKEUP_SET_OUT + gpio_error("vendor_gpio_init(", "0x1") +
             gpio_error("vendor_gpio_set_dir_bit(", "0x2") +
             gpio_error("vendor_gpio_write_bit(", "0x3c"),
         pmoc_ok_log(attr) +
             "ZQ_SYS_Init -> 0\nZQ_UNF_GPIO_Init -> 0x1\n"
             "ZQ_UNF_GPIO_SetDirBit 42 0 -> 0x2\nZQ_UNF_GPIO_WriteBit 42 0 -> 0x3c\n",
         read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_bench();
        // Must follow clear_bench, which would delete it.
        write_file("vendor.fail", c.fail);
        EXPECT_EQ(run_setups(), c.out);
        EXPECT_EQ(read_file("vendor.log"), c.log);
        EXPECT_EQ(read_file("properties.log"), c.properties_log);
    }
}

TEST_F(WakeupTest, OffTheBenchTheStandInsSucceedSilently) {
    load({}, {{0xf00d, DOT}});
    clear_bench();  // what was recorded while on the bench (the libraries' loads)
    // Only now, as SetUp names the bench and the first test's vendor_load records there.
    unsetenv("RCKEYD_BENCH");
    EXPECT_EQ(run_setups(), power_lines({0xf00d}) + WAKEUP_SET_OUT);
    // Neither a vendor log nor a property log may appear, though the key was still collected and
    // printed.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

}  // namespace
