// SPDX-License-Identifier: Apache-2.0
// No key stays pressed: a release goes where its press went whatever the modes are by then, and
// what is still pressed when the daemon stops, or when its driver keeps failing, is released.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "faults.h"

namespace {

const std::string BYE = message_line(MSG_THREAD_EXIT);

struct ModeCase {
    const char* name;
    std::string keys;
    std::string events;
};
void PrintTo(const ModeCase& c, std::ostream* os) { e2e_print_case(c, os); }

class StuckKeyMode : public testing::TestWithParam<ModeCase> {};

// The mode changes between ENTER's press and its release: the release still goes where the press
// went, the key or the pointer button.
TEST_P(StuckKeyMode, ReleaseGoesWhereThePressWent) {
    const ModeCase& c = GetParam();
    FaultBench b;
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(bench_feed(&b.bench, c.keys));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), c.events);
}

const std::string BROWSER_ON = "exec service call service.infrared 1 i32 1\n";
const std::string BROWSER_OFF = "exec service call service.infrared 1 i32 0\n";

INSTANTIATE_TEST_SUITE_P(
    Table, StuckKeyMode,
    testing::Values(
        // Pressed as a key, released after mouse mode came on.
        ModeCase{"KeyThenMouseMode", "down 0x15\ndown 0x16\nup 0x16\nup 0x15\n",
                 key_event(28, 1) + key_event(483, 1) + key_event(483, 0) + key_event(28, 0)},
        // Pressed as the button in mouse mode, released after mouse mode went off.
        ModeCase{"ButtonThenMouseModeOff",
                 "down 0x16\nup 0x16\ndown 0x15\ndown 0x16\nup 0x16\nup 0x15\n",
                 key_event(483, 1) + key_event(483, 0) + pointer(1, 0, 0) + key_event(483, 1) +
                     key_event(483, 0) + pointer(0, 0, 0)},
        // Pressed as a key, released after a client set browser mode.
        ModeCase{"KeyThenBrowserMode", "down 0x15\n" + BROWSER_ON + "up 0x15\n" + BROWSER_OFF,
                 key_event(28, 1) + key_event(28, 0)},
        // Pressed as the button in browser mode, released after it ended.
        ModeCase{"ButtonThenBrowserModeOff", BROWSER_ON + "down 0x15\n" + BROWSER_OFF + "up 0x15\n",
                 pointer(1, 0, 0) + pointer(0, 0, 0)}),
    FAULT_CASE_NAMES(ModeCase));

struct SignalCase {
    const char* name;
    int sig;
};
void PrintTo(const SignalCase& c, std::ostream* os) { e2e_print_case(c, os); }

class StuckKeySignal : public testing::TestWithParam<SignalCase> {};

// A key and the pointer button held when the signal comes: both are released, the shutdown line
// is printed, and the process ends by that signal. With the shipped read time-out of 10 s, the
// signal cuts the read short.
TEST_P(StuckKeySignal, ReleasesWhatIsPressedAndEnds) {
    const SignalCase& c = GetParam();
    FaultBench b;
    ASSERT_TRUE(b.start({"-T", "10000"}));
    // Mouse mode on, ENTER clicks and stays down, a volume key is pressed.
    ASSERT_TRUE(bench_feed(&b.bench, "down 0x16\nup 0x16\ndown 0x15\ndown 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG),
              key_event(483, 1) + key_event(483, 0) + pointer(1, 0, 0) + key_event(115, 1));
    b.fresh("stdout");
    ASSERT_EQ(kill(b.bench.pid, c.sig), 0);
    bench_wait(&b.bench, 5000);
    ASSERT_TRUE(b.bench.ended);
    EXPECT_TRUE(WIFSIGNALED(b.bench.wait_status) && WTERMSIG(b.bench.wait_status) == c.sig)
        << bench_end_text(&b.bench);
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 0) + pointer(0, 0, 0));
    EXPECT_EQ(b.fresh("stdout"), BYE);
    EXPECT_EQ(bench_read(&b.bench, BENCH_STDERR), "");
}

INSTANTIATE_TEST_SUITE_P(Table, StuckKeySignal,
                         testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                         SignalCase{"Hup", SIGHUP}),
                         FAULT_CASE_NAMES(SignalCase));

// Nothing pressed: the stop releases nothing and prints only the shutdown line.
TEST(StuckKey, StopWithNothingPressedReleasesNothing) {
    FaultBench b;
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(bench_feed(&b.bench, "down 0x17\nup 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    b.fresh(BENCH_VINPUT_LOG);
    b.fresh("stdout");
    bench_stop(&b.bench);
    EXPECT_EQ(bench_end(&b.bench), BENCH_END_STOPPED) << bench_end_text(&b.bench);
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), "");
    EXPECT_EQ(b.fresh("stdout"), BYE);
}

// The driver fails while a key is down, so its release may never come: once the loop has held
// back to its longest pause the key is released, and the daemon goes on.
TEST(StuckKey, DriverFailingWhileAKeyIsDownReleasesIt) {
    FaultBench b;
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(bench_feed(&b.bench, "down 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 1));
    b.write(BENCH_IR_FAIL, "read EIO\n");
    ASSERT_TRUE(b.wait_for(BENCH_VINPUT_LOG, key_event(115, 0)));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 0));
    EXPECT_TRUE(bench_running(&b.bench));
    // Once it works again, the late release is passed on like any other.
    b.remove(BENCH_IR_FAIL);
    ASSERT_TRUE(bench_feed(&b.bench, "up 0x17\ndown 0x20\nup 0x20\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 0) + key_event(10, 1) + key_event(10, 0));
}

}  // namespace
