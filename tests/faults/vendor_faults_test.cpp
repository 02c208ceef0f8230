// SPDX-License-Identifier: Apache-2.0
// Each vendor call failing alone: the wake-up and GPIO set-ups report it and start-up goes on
// to the key loop.
#include <gtest/gtest.h>

#include "../wakeup/expected.h"
#include "faults.h"

namespace {

// The same code as CODE in its two forms: the number goes into the expected messages, the text
// into vendor.fail and the logs. Change both together.
constexpr unsigned CODE_VALUE = 0x80510007;
const std::string CODE = "0x80510007";

struct VendorCase {
    const char* name;
    std::string function;
    std::string out;  // the set-ups' lines
    std::string log;  // vendor.log
};
void PrintTo(const VendorCase& c, std::ostream* os) { e2e_print_case(c, os); }

class VendorFault : public testing::TestWithParam<VendorCase> {};

TEST_P(VendorFault, IsReportedAndStartUpGoesOn) {
    const VendorCase& c = GetParam();
    // No key map is set up, so key 0x1 maps to nothing and prints key_line(0, 0). That last line
    // shows the key loop was reached after the failure.
    BenchCase run{{}, "down 0x1\n", {}};
    // One line naming the call and its result, such as "ZQ_SYS_Init 0x80510007"; calls not named
    // still return 0.
    run.setup.files["vendor.fail"] = c.function + " " + CODE + "\n";
    BenchResult r = bench_run(run);
    EXPECT_TRUE(r.synced);
    EXPECT_EQ(r.out, NO_KEY_MAP_OUT + c.out + IR_START_OUT + key_line(0, 0));
    // The whole log is compared, so a call made after the step that should have ended the set-up
    // fails the test too.
    EXPECT_EQ(r.files["vendor.log"], c.log);
}

const std::string ATTR = attr_hex({}, 1);
const std::string INIT_OK = "ZQ_UNF_PMOC_Init -> 0\n";
const std::string DEV_TYPE_OK = "ZQ_UNF_PMOC_SetDevType " + DEV_TYPE_HEX + " -> 0\n";
const std::string ATTR_OK = "ZQ_UNF_PMOC_SetWakeUpAttr " + ATTR + " -> 0\n";

// The GPIO log with one call's result replaced.
std::string gpio_log_with(const std::string& function) {
    // The function must be in the log and its result one character long. For "ZQ_SYS_Init -> 0",
    // end is the newline, end - 1 drops the 0, and the line becomes "ZQ_SYS_Init -> 0x80510007".
    // The lines after it stay, as the later GPIO calls are still made.
    std::string log = GPIO_OK_LOG;
    size_t at = log.find(function);
    size_t end = log.find('\n', at);
    return log.substr(0, end - 1) + CODE + log.substr(end);
}

// A failed PMOC step skips the later ones, and one after Init also calls DeInit; the GPIO calls
// follow either way. A failed ZQ_SYS_Init shows only in the log, with no message printed.
INSTANTIATE_TEST_SUITE_P(
    Table, VendorFault,
    testing::Values(
        VendorCase{"PmocInit", "ZQ_UNF_PMOC_Init", message(MSG_PMOC_INIT_FAILED, CODE_VALUE),
                   "ZQ_UNF_PMOC_Init -> " + CODE + "\n" + GPIO_OK_LOG},
        VendorCase{"PmocSetDevType", "ZQ_UNF_PMOC_SetDevType",
                   message(MSG_PMOC_DEV_TYPE_FAILED, CODE_VALUE),
                   INIT_OK + "ZQ_UNF_PMOC_SetDevType " + DEV_TYPE_HEX + " -> " + CODE +
                       "\nZQ_UNF_PMOC_DeInit -> 0\n" + GPIO_OK_LOG},
        VendorCase{"PmocSetWakeUpAttr", "ZQ_UNF_PMOC_SetWakeUpAttr",
                   message(MSG_PMOC_WAKEUP_FAILED, CODE_VALUE),
                   INIT_OK + DEV_TYPE_OK + "ZQ_UNF_PMOC_SetWakeUpAttr " + ATTR + " -> " + CODE +
                       "\nZQ_UNF_PMOC_DeInit -> 0\n" + GPIO_OK_LOG},
        // Called only after a failure, and then not looked at.
        VendorCase{"PmocDeInit", "ZQ_UNF_PMOC_DeInit", WAKEUP_OK_OUT,
                   INIT_OK + DEV_TYPE_OK + ATTR_OK + GPIO_OK_LOG},
        VendorCase{"SysInit", "ZQ_SYS_Init", WAKEUP_OK_OUT,
                   INIT_OK + DEV_TYPE_OK + ATTR_OK + gpio_log_with("ZQ_SYS_Init")},
        VendorCase{"GpioInit", "ZQ_UNF_GPIO_Init",
                   WAKEUP_OK_OUT + gpio_error("vendor_gpio_init(", CODE),
                   INIT_OK + DEV_TYPE_OK + ATTR_OK + gpio_log_with("ZQ_UNF_GPIO_Init")},
        VendorCase{"GpioSetDirBit", "ZQ_UNF_GPIO_SetDirBit",
                   WAKEUP_OK_OUT + gpio_error("vendor_gpio_set_dir_bit(", CODE),
                   INIT_OK + DEV_TYPE_OK + ATTR_OK + gpio_log_with("ZQ_UNF_GPIO_SetDirBit")},
        VendorCase{"GpioWriteBit", "ZQ_UNF_GPIO_WriteBit",
                   WAKEUP_OK_OUT + gpio_error("vendor_gpio_write_bit(", CODE),
                   INIT_OK + DEV_TYPE_OK + ATTR_OK + gpio_log_with("ZQ_UNF_GPIO_WriteBit")}),
    FAULT_CASE_NAMES(VendorCase));

}  // namespace
