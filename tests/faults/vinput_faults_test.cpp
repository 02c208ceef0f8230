// SPDX-License-Identifier: Apache-2.0
// The virtual input driver refusing its requests: the daemon does not look at the result, so
// every key is handled as before and the next request is made as if the last had worked.
#include <gtest/gtest.h>

#include "faults.h"

namespace {

// A failed request as the driver records it.
std::string failed(const std::string& event) {
    return event.substr(0, event.size() - 1) + " -> -1 EIO\n";
}

struct VinputCase {
    const char* name;
    std::string fail;  // vinput.fail
    bool keys_fail, pointer_fails;
};
void PrintTo(const VinputCase& c, std::ostream* os) { e2e_print_case(c, os); }

class VinputFault : public testing::TestWithParam<VinputCase> {};

TEST_P(VinputFault, KeysGoOnAsIfItHadWorked) {
    const VinputCase& c = GetParam();
    FaultBench b;
    ASSERT_TRUE(b.start());
    b.write(BENCH_VINPUT_FAIL, c.fail);
    // A key, mouse mode on with its own release, an arrow and ENTER, mouse mode off.
    const std::string keys =
        "down 0x17\nup 0x17\ndown 0x16\nup 0x16\ndown 0x11\nhold 0x11\nup 0x11\n"
        "down 0x15\nup 0x15\ndown 0x16\nup 0x16\n";
    auto key = [&](int code, int value) {
        std::string e = key_event(code, value);
        return c.keys_fail ? failed(e) : e;
    };
    auto move = [&](int button, int dx, int dy) {
        std::string e = pointer(button, dx, dy);
        return c.pointer_fails ? failed(e) : e;
    };
    const std::string events = key(115, 1) + key(115, 0) + key(483, 1) + key(483, 0) +
                               move(0, 0, -15) + move(0, 0, -25) + key(103, 0) + move(1, 0, 0) +
                               move(0, 0, 0) + key(483, 1) + key(483, 0);
    ASSERT_TRUE(bench_feed(&b.bench, keys));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), events);
    std::string out = b.fresh("stdout");
    EXPECT_EQ(out.find(MSG_VINPUT_KEY_NO_DEVICE), std::string::npos) << out;

    // Once the driver takes requests again, nothing of the failure is left.
    b.remove(BENCH_VINPUT_FAIL);
    ASSERT_TRUE(bench_feed(&b.bench, "down 0x17\nup 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 1) + key_event(115, 0));
    EXPECT_EQ(b.fresh("stdout"), key_line(115, 0) + key_line(115, 2));
}

INSTANTIATE_TEST_SUITE_P(
    Table, VinputFault,
    testing::Values(VinputCase{"KeyRequest", "0x40046901 EIO\n", true, false},
                    VinputCase{"PointerRequest", "0x40046900 EIO\n", false, true},
                    VinputCase{"BothRequests", "0x40046901 EIO\n0x40046900 EIO\n", true, true}),
    FAULT_CASE_NAMES(VinputCase));

}  // namespace
