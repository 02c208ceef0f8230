// SPDX-License-Identifier: Apache-2.0
// No key stays pressed: a release goes where its press went whatever the modes are by then, and
// what is still pressed when the daemon stops, or when its driver keeps failing, is released.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>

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
    // SIGQUIT's own end dumps core: not here.
    struct rlimit core;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    core.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &core), 0);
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
                                         SignalCase{"Hup", SIGHUP}, SignalCase{"Quit", SIGQUIT},
                                         SignalCase{"Usr2", SIGUSR2},
                                         SignalCase{"Vtalrm", SIGVTALRM},
                                         SignalCase{"Prof", SIGPROF}, SignalCase{"Io", SIGIO},
                                         SignalCase{"Pwr", SIGPWR}, SignalCase{"Xcpu", SIGXCPU},
                                         SignalCase{"RtMinPlus1", SIGRTMIN + 1},
                                         SignalCase{"RtMax", SIGRTMAX}),
                         FAULT_CASE_NAMES(SignalCase));

// SIGUSR1 is the daemon's own (its shutdown sends it to the service thread): from outside it
// neither ends the daemon nor releases anything, and the broadcast's command starts with it at
// its default, as with SIGPIPE and SIGXFSZ, which the daemon ignores too.
TEST(StuckKey, Usr1EndsNothing) {
    FaultBench b;
    BenchSetup setup;
    setup.env["PATH"] = std::string(FAULTS_SOURCE_DIR "/am/signals:") + getenv("PATH");
    ASSERT_TRUE(b.start({"-T", "10000"}, setup));
    ASSERT_TRUE(bench_feed(&b.bench, "down 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    ASSERT_EQ(kill(b.bench.pid, SIGUSR1), 0);
    ASSERT_TRUE(bench_feed(&b.bench, "up 0x17\ndown 0x10\nup 0x10\n"));
    ASSERT_TRUE(bench_sync(&b.bench)) << bench_end_text(&b.bench);
    EXPECT_TRUE(bench_running(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG),
              key_event(115, 1) + key_event(115, 0) + key_event(116, 1) + key_event(116, 0));
    std::string ignored = bench_read(&b.bench, "am.sigign");
    ASSERT_EQ(ignored.rfind("SigIgn:", 0), 0u) << ignored;
    unsigned long long mask = std::strtoull(ignored.c_str() + 7, nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGUSR1 - 1)), 0u) << ignored;
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << ignored;
    EXPECT_EQ(mask & (1ull << (SIGXFSZ - 1)), 0u) << ignored;
}

// init's stop and restart, and a crash, end the daemon by SIGKILL with a key and the pointer
// button held: the next start releases, before its first read, every key a look-up in the key
// map can give and the button, and the keys after go on as usual.
TEST(StuckKey, NextStartReleasesWhatAKilledRunLeftPressed) {
    FaultBench b;
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(bench_feed(&b.bench, "down 0x16\nup 0x16\ndown 0x15\ndown 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG),
              key_event(483, 1) + key_event(483, 0) + pointer(1, 0, 0) + key_event(115, 1));
    ASSERT_EQ(kill(b.bench.pid, SIGKILL), 0);
    bench_wait(&b.bench, 5000);
    ASSERT_TRUE(b.bench.ended);
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), "");

    ASSERT_TRUE(bench_start(&b.bench, {}));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), start_releases());
    ASSERT_TRUE(bench_feed(&b.bench, "up 0x17\ndown 0x20\nup 0x20\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 0) + key_event(10, 1) + key_event(10, 0));
}

// Short records in a row are a failing driver too, whatever the read before them left in errno
// (a time-out, as after the bench's sync): the held key is released.
TEST(StuckKey, ShortReadsWhileAKeyIsDownReleaseIt) {
    FaultBench b;
    ASSERT_TRUE(b.start());
    std::string keys = "down 0x17\n";
    for (int i = 0; i < 16; i++) keys += "short 10\n";
    ASSERT_TRUE(bench_feed(&b.bench, keys));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 1) + key_event(115, 0));
}

// With -T 0 every read comes back empty at once. Such reads are paced but release nothing: a
// key held for as long as a dozen or more of them stays pressed until its own release.
TEST(StuckKey, EmptyReadsAtZeroTimeOutReleaseNothing) {
    FaultBench b;
    ASSERT_TRUE(b.start({"-T", "0"}));
    ASSERT_TRUE(bench_feed(&b.bench, "down 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 1));
    b.fresh(BENCH_IR_LOG);
    // Well past the dozen in a row that count as a failing driver.
    ASSERT_TRUE(b.wait_for(BENCH_IR_LOG, "read 56 -> -1 ETIMEDOUT", 30));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), "");
    ASSERT_TRUE(bench_feed(&b.bench, "up 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 0));
}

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
