// SPDX-License-Identifier: Apache-2.0
// The activity manager missing, hanging or failing: the power key's broadcast is waited for and
// its outcome not looked at, so the keys after it wait and then go on, none lost.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "faults.h"

namespace {

const std::string BROADCAST = "broadcast -a com.vastel.ledcmd --es data TURNOFF\n";
// A key, the power key, a key.
const char* const KEYS = "down 0x17\nup 0x17\ndown 0x10\nup 0x10\ndown 0x20\nup 0x20\n";
// What the three keys inject, whatever became of the broadcast.
const std::string KEY_EVENTS = key_event(115, 1) + key_event(115, 0) + key_event(116, 1) +
                               key_event(116, 0) + key_event(10, 1) + key_event(10, 0);

std::string path_with(const std::string& dir) { return dir + ":" + getenv("PATH"); }

// Starts the daemon with path as its PATH and has the keys handled.
void press_keys(FaultBench* b, const std::string& path, const std::vector<std::string>& args = {}) {
    BenchSetup setup;
    setup.env["PATH"] = path;
    ASSERT_TRUE(b->start(args, setup));
    ASSERT_TRUE(bench_feed(&b->bench, KEYS));
    ASSERT_TRUE(bench_sync(&b->bench));
}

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
    ASSERT_NO_FATAL_FAILURE(press_keys(&b, c.path));
    EXPECT_TRUE(bench_running(&b.bench));
    EXPECT_EQ(b.fresh("stdout"), key_line(115, 0) + key_line(115, 2) + MSG_POWER_KEY +
                                     key_line(116, 0) + key_line(116, 2) + key_line(10, 0) +
                                     key_line(10, 2));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), KEY_EVENTS);
    EXPECT_EQ(bench_read(&b.bench, BENCH_AM_LOG), c.am_log);
    std::string err = bench_read(&b.bench, "stderr");
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    // One line of the shell or the command, and nothing of the daemon's own.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

INSTANTIATE_TEST_SUITE_P(Table, AmFault,
                         testing::Values(AmCase{"Missing", "/nonexistent", "", "am: not found"},
                                         AmCase{"Fails", path_with(FAULTS_SOURCE_DIR "/am/failing"),
                                                BROADCAST, "am: broadcast refused"}),
                         FAULT_CASE_NAMES(AmCase));

// While the command takes its second the key loop waits for it: the press of the power key is
// injected only after, and the keys that came meanwhile follow in order.
TEST(AmFault, HangingForASecondHoldsTheKeysBack) {
    FaultBench b;
    ASSERT_NO_FATAL_FAILURE(press_keys(&b, path_with(FAULTS_SOURCE_DIR "/am/slow")));
    EXPECT_EQ(bench_read(&b.bench, BENCH_AM_LOG), BROADCAST);
    EXPECT_EQ(bench_read(&b.bench, "vinput-after-broadcast"),
              start_releases() + key_event(115, 1) + key_event(115, 0));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), KEY_EVENTS);
    EXPECT_EQ(bench_read(&b.bench, "stderr"), "");
}

// The children of pid, each with its state letter (Z: a zombie, not reaped).
std::vector<std::pair<pid_t, char>> children_of(pid_t pid) {
    std::vector<std::pair<pid_t, char>> children;
    DIR* proc = opendir("/proc");
    for (dirent* e; proc != nullptr && (e = readdir(proc)) != nullptr;) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        // pid (comm) state ppid ...; comm may hold blanks and parentheses.
        size_t end = text.rfind(')');
        if (end == std::string::npos || end + 4 > text.size()) continue;
        char state = text[end + 2];
        if (std::stol(text.substr(end + 4)) == pid) children.emplace_back(atoi(e->d_name), state);
    }
    if (proc) closedir(proc);
    return children;
}

// A command that never ends is waited for 2 s only: the power key's press and the keys after it
// go on, and the command is reaped as soon as it ends at last, leaving no zombie, even while the
// key loop waits in a read of a minute.
TEST(AmFault, NeverEndingCommandIsLeftAndReapedWhenItEnds) {
    FaultBench b;
    ASSERT_NO_FATAL_FAILURE(
        press_keys(&b, path_with(FAULTS_SOURCE_DIR "/am/hanging"), {"-T", "60000"}));
    EXPECT_EQ(b.fresh("stdout"), key_line(115, 0) + key_line(115, 2) + MSG_POWER_KEY +
                                     message(MSG_BROADCAST_LATE, 2000) + key_line(116, 0) +
                                     key_line(116, 2) + key_line(10, 0) + key_line(10, 2));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), KEY_EVENTS);
    EXPECT_EQ(bench_read(&b.bench, BENCH_AM_LOG), BROADCAST);
    auto running = children_of(b.bench.pid);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(running[0].second, 'Z');

    b.write("am.release", "");
    bool reaped = false;
    for (int i = 0; i < 500 && !reaped; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reaped = children_of(b.bench.pid).empty();
    }
    EXPECT_TRUE(reaped);
    EXPECT_TRUE(bench_running(&b.bench));
    EXPECT_EQ(bench_read(&b.bench, "stderr"), "");
}

// Gone, or a zombie that no one reaps (a container's first process may not).
bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'Z';
}

// A command that leaves a child running behind it: its process group is ended with it, so
// nothing it started outlives it, press after press.
TEST(AmFault, NothingItStartedOutlivesIt) {
    FaultBench b;
    BenchSetup setup;
    setup.env["PATH"] = path_with(FAULTS_SOURCE_DIR "/am/forking");
    ASSERT_TRUE(b.start({}, setup));
    ASSERT_TRUE(bench_feed(&b.bench, "press 0x10\npress 0x10\npress 0x10\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(bench_read(&b.bench, BENCH_AM_LOG), BROADCAST + BROADCAST + BROADCAST);
    std::istringstream children(bench_read(&b.bench, "am.children"));
    int count = 0;
    for (pid_t pid; children >> pid; count++) {
        bool ended = process_ended(pid);
        for (int i = 0; i < 500 && !ended; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ended = process_ended(pid);
        }
        EXPECT_TRUE(ended) << pid;
        if (!ended) kill(pid, SIGKILL);
    }
    EXPECT_EQ(count, 3);
}

// While a command left running still hangs, power presses neither wait nor start another: the
// first says so, once, and every press is injected at once. Once it has ended, the next press
// sends the broadcast again.
TEST(AmFault, PressesWhileOneHangsNeitherWaitNorStartAnother) {
    FaultBench b;
    ASSERT_NO_FATAL_FAILURE(press_keys(&b, path_with(FAULTS_SOURCE_DIR "/am/hanging")));
    b.fresh("stdout");
    b.fresh(BENCH_VINPUT_LOG);
    ASSERT_TRUE(bench_feed(&b.bench, "press 0x10\npress 0x10\npress 0x17\npress 0x10\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    const std::string POWER = MSG_POWER_KEY + key_line(116, 0) + key_line(116, 2);
    EXPECT_EQ(b.fresh("stdout"), MSG_POWER_KEY + message(MSG_BROADCAST_BUSY) + key_line(116, 0) +
                                     key_line(116, 2) + POWER + key_line(115, 0) +
                                     key_line(115, 2) + POWER);
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG),
              key_event(116, 1) + key_event(116, 0) + key_event(116, 1) + key_event(116, 0) +
                  key_event(115, 1) + key_event(115, 0) + key_event(116, 1) + key_event(116, 0));
    EXPECT_EQ(bench_read(&b.bench, BENCH_AM_LOG), BROADCAST);
    EXPECT_EQ(children_of(b.bench.pid).size(), 1u);

    // It ends; the next press's broadcast, which ends at once now, is waited for again.
    b.write("am.release", "");
    for (int i = 0; i < 500 && !children_of(b.bench.pid).empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(bench_feed(&b.bench, "press 0x10\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh("stdout"), POWER);
    EXPECT_EQ(bench_read(&b.bench, BENCH_AM_LOG), BROADCAST + BROADCAST);
    EXPECT_EQ(bench_read(&b.bench, BENCH_STDERR), "");
}

}  // namespace
