// SPDX-License-Identifier: Apache-2.0
// The real daemon on the bench: the wake-up record and GPIO calls it makes at start-up, with the
// key map, property store and vendor failures the bench gives it.
#include <gtest/gtest.h>

#include <string>

#include "../e2e/e2e.h"
#include "bench.h"
#include "expected.h"

namespace {

// The first remote's KEY_POWER and KEY_DOT, then the second's KEY_POWER.
const char* const POWER_KEYS_MAP = R"(<?xml version="1.0"?>
<key_xml>
  <remote_a>
    <key value="0x807f02fd" name="KEY_UP"/>
    <key value="0x807f00ff" name="KEY_POWER"/>
    <key value="0xff00000000000001" name="KEY_DOT"/>
  </remote_a>
  <remote_b>
    <key value="0x1fe40bf" name="KEY_POWER"/>
    <key value="0x1fe50af" name="KEY_ENTER"/>
  </remote_b>
</key_xml>
)";

// KEY_UP and KEY_ENTER must not appear. The keys come in file order, remote_a before remote_b, so
// 0x1fe40bf is printed as key 3 with a high half of 0.
const std::string POWER_KEYS_OUT =
    power_lines({0x807f00ff, 0xff00000000000001ull, 0x1fe40bf}) + WAKEUP_SET_OUT;

// The size test comes first because the subtraction would wrap round for a text shorter than the
// ending.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(WakeupBench, ProgramsThePowerKeysAndTheProperty) {
    BenchCase c;
    c.setup.has_key_map = true;
    c.setup.key_map = POWER_KEYS_MAP;
    c.setup.files["properties"] = "persist.suspend.mode=standby\n";
    BenchResult r = bench_run(c);
    EXPECT_TRUE(r.synced);
    // Comparing just the tail leaves the daemon free to print other lines earlier, but nothing may
    // come between the key lines, the set-up line and the start of IR.
    EXPECT_TRUE(ends_with(r.out, POWER_KEYS_OUT + IR_START_OUT)) << r.out;
    // The 0 is the deep-restart word: the store says standby, which is not deep_restart.
    EXPECT_EQ(
        r.files["vendor.log"],
        pmoc_ok_log(attr_hex({0x807f00ff, 0xff00000000000001ull, 0x1fe40bf}, 0)) + GPIO_OK_LOG);
    EXPECT_EQ(r.files["properties.log"], "property_get persist.suspend.mode -> \"standby\"\n");
}

TEST(WakeupBench, VendorFailuresDoNotStopStartUp) {
    struct Case {
        const char* name;
        std::string fail, out, log;
    };
    // These runs have neither a key map nor a property store, so the record is attr_hex({}, 1): no
    // keys, and deep restart on by default. A failed ZQ_UNF_PMOC_Init ends the wake-up part with
    // no ZQ_UNF_PMOC_DeInit, whereas a failed ZQ_UNF_PMOC_SetWakeUpAttr is followed by one. In
    // both rows the GPIO calls still run, and a failed direction call does not hold back the level
    // write.
    const Case cases[] = {
        {"PMOC init", "ZQ_UNF_PMOC_Init 0x80510001\n", message(MSG_PMOC_INIT_FAILED, 0x80510001u),
         "ZQ_UNF_PMOC_Init -> 0x80510001\n" + GPIO_OK_LOG},
        {"wake-up attributes and GPIO direction",
         "ZQ_UNF_PMOC_SetWakeUpAttr 0x80510004\nZQ_UNF_GPIO_SetDirBit 0x80470002\n",
         message(MSG_PMOC_WAKEUP_FAILED, 0x80510004u) +
             gpio_error("vendor_gpio_set_dir_bit(", "0x80470002"),
         "ZQ_UNF_PMOC_Init -> 0\nZQ_UNF_PMOC_SetDevType " + DEV_TYPE_HEX +
             " -> 0\nZQ_UNF_PMOC_SetWakeUpAttr " + attr_hex({}, 1) +
             " -> 0x80510004\nZQ_UNF_PMOC_DeInit -> 0\n"
             "ZQ_SYS_Init -> 0\nZQ_UNF_GPIO_Init -> 0\n"
             "ZQ_UNF_GPIO_SetDirBit 42 0 -> 0x80470002\nZQ_UNF_GPIO_WriteBit 42 0 -> 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchCase run;
        run.setup.files["vendor.fail"] = c.fail;
        BenchResult r = bench_run(run);
        EXPECT_TRUE(r.synced);
        // The whole output is compared here, so the error lines must sit exactly between the
        // missing key map's text and the start of IR, with no success line for the wake-up set-up.
        EXPECT_EQ(r.out, NO_KEY_MAP_OUT + c.out + IR_START_OUT);
        EXPECT_EQ(r.files["vendor.log"], c.log);
    }
}

TEST(WakeupBench, BothSetUpsComeBeforeABadOptionStopsStartUp) {
    BenchCase c;
    c.args = {"-m", "0", "-m", "0"};
    c.setup.has_key_map = true;
    c.setup.key_map = POWER_KEYS_MAP;
    BenchResult r = bench_run(c);
    EXPECT_EQ(r.exit_status, 255);
    // Finding the two texts joined shows the order: the wake-up set-up has finished printing
    // before the option error appears.
    EXPECT_NE(r.out.find(POWER_KEYS_OUT + message_line(MSG_FETCH_MODE_ERROR)), std::string::npos)
        << r.out;
    EXPECT_EQ(
        r.files["vendor.log"],
        pmoc_ok_log(attr_hex({0x807f00ff, 0xff00000000000001ull, 0x1fe40bf}, 1)) + GPIO_OK_LOG);
    // An empty IR log shows that start-up ended before anything was recorded there, although the
    // vendor calls above had already been made.
    EXPECT_EQ(r.ir_log, "");
}

}  // namespace
