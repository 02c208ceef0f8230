// The activity manager missing, hanging or failing: the power key's broadcast is waited for and
// its outcome not looked at, so the keys after it wait and then go on, none lost.
#include <gtest/gtest.h>

#include <cstdlib>

#include "faults.h"

namespace {

const std::string BROADCAST = "broadcast -a com.vastel.ledcmd --es data TURNOFF\n";
// A key, the power key, a key.
const char* const KEYS = "down 0x17\nup 0x17\ndown 0x10\nup 0x10\ndown 0x20\nup 0x20\n";

struct AmCase {
    const char* name;
    std::string path;  // the daemon's PATH
    std::string am_log;
    std::string err;  // what the command itself printed, looked for in the daemon's stderr
};
void PrintTo(const AmCase& c, std::ostream* os) { e2e_print_case(c, os); }

class AmFault : public testing::TestWithParam<AmCase> {};

TEST_P(AmFault, KeysGoOnAfterTheBroadcast) {
    const AmCase& c = GetParam();
    FaultBench b;
    BenchSetup setup;
    setup.env["PATH"] = c.path;
    ASSERT_TRUE(b.start({}, setup));
    ASSERT_TRUE(bench_feed(&b.bench, KEYS));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_TRUE(bench_running(&b.bench));
    EXPECT_EQ(b.fresh("stdout"), key_line(115, 0) + key_line(115, 2) + MSG_POWER_KEY +
                                     key_line(116, 0) + key_line(116, 2) + key_line(10, 0) +
                                     key_line(10, 2));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 1) + key_event(115, 0) + key_event(116, 1) +
                                             key_event(116, 0) + key_event(10, 1) +
                                             key_event(10, 0));
    EXPECT_EQ(bench_read(&b.bench, BENCH_AM_LOG), c.am_log);
    std::string err = bench_read(&b.bench, "stderr");
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    // One line of the shell or the command, and nothing of the daemon's own.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

std::string path_with(const std::string& dir) { return dir + ":" + getenv("PATH"); }

INSTANTIATE_TEST_SUITE_P(Table, AmFault,
                         testing::Values(AmCase{"Missing", "/nonexistent", "", "am: not found"},
                                         AmCase{"Fails", path_with(FAULTS_SOURCE_DIR "/am/failing"),
                                                BROADCAST, "am: broadcast refused"}),
                         FAULT_CASE_NAMES(AmCase));

// While the command takes its second the key loop waits for it: the press of the power key is
// injected only after, and the keys that came meanwhile follow in order.
TEST(AmFault, HangingForASecondHoldsTheKeysBack) {
    FaultBench b;
    BenchSetup setup;
    setup.env["PATH"] = path_with(FAULTS_SOURCE_DIR "/am/slow");
    ASSERT_TRUE(b.start({}, setup));
    ASSERT_TRUE(bench_feed(&b.bench, KEYS));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(bench_read(&b.bench, BENCH_AM_LOG), BROADCAST);
    EXPECT_EQ(bench_read(&b.bench, "vinput-after-broadcast"),
              key_event(115, 1) + key_event(115, 0));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 1) + key_event(115, 0) + key_event(116, 1) +
                                             key_event(116, 0) + key_event(10, 1) +
                                             key_event(10, 0));
    EXPECT_EQ(bench_read(&b.bench, "stderr"), "");
}

}  // namespace
