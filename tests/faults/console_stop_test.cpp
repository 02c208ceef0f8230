// SPDX-License-Identifier: Apache-2.0
// A stop while standard output takes nothing (`rckeyd -D | less`, paused): the key loop is
// blocked writing a line, yet the stop signal still releases what is pressed and ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "faults.h"

namespace {

// The daemon with the two-remote key map, its standard output a FIFO opened here for reading
// and read only when a test says so.
struct UnreadOutputBench {
    Bench bench;
    int reader = -1;

    bool start(const std::vector<std::string>& args) {
        if (!bench_create(&bench, with_two_remotes())) return false;
        const std::string out_path = bench.dir + "/" BENCH_STDOUT;
        if (mkfifo(out_path.c_str(), 0600) != 0) return false;
        reader = open(out_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader < 0 || !bench_start(&bench, args) || !bench_sync(&bench)) return false;
        events_seen_ = bench_read(&bench, BENCH_VINPUT_LOG).size();
        return true;
    }
    // The events injected since start-up (whose releases of what an earlier run left are not
    // this test's).
    std::string events() { return bench_read(&bench, BENCH_VINPUT_LOG).substr(events_seen_); }
    ~UnreadOutputBench() {
        if (reader >= 0) close(reader);
        bench_remove(&bench);
    }

  private:
    size_t events_seen_ = 0;
};

struct StopCase {
    const char* name;
    int sig;
};
void PrintTo(const StopCase& c, std::ostream* os) { e2e_print_case(c, os); }

class ConsoleFullStop : public testing::TestWithParam<StopCase> {};

TEST_P(ConsoleFullStop, ReleasesAndEndsPromptly) {
    const StopCase& c = GetParam();
    UnreadOutputBench b;
    ASSERT_TRUE(b.start({"-D", "-T", "10000"}));
    Bench& bench = b.bench;

    // A volume key pressed, then held: each hold prints two lines, until the pipe is full and
    // the loop waits in a write.
    std::string keys = "down 0x17\n";
    for (int i = 0; i < 600; i++) keys += "hold 0x17\n";
    ASSERT_TRUE(bench_feed(&bench, keys));
    int queued = 0;
    for (int i = 0; i < 2500 && queued < 60000; i++) {
        ASSERT_EQ(ioctl(b.reader, FIONREAD, &queued), 0);
        usleep(4000);
    }
    ASSERT_GE(queued, 60000) << "the daemon's output never filled its pipe";
    EXPECT_EQ(b.events(), key_event(115, 1));

    ASSERT_EQ(kill(bench.pid, c.sig), 0);
    bench_wait(&bench, 5000);
    EXPECT_FALSE(bench.killed) << "the stop waited for the pipe";
    EXPECT_TRUE(WIFSIGNALED(bench.wait_status) && WTERMSIG(bench.wait_status) == c.sig)
        << bench_end_text(&bench);
    EXPECT_EQ(b.events(), key_event(115, 1) + key_event(115, 0));
    EXPECT_EQ(bench_read(&bench, BENCH_STDERR), "");
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleFullStop,
                         testing::Values(StopCase{"Term", SIGTERM}, StopCase{"Int", SIGINT}),
                         FAULT_CASE_NAMES(StopCase));

// A stop that finds room in the output: the shutdown line, which goes out after the stop, comes
// out whole.
TEST(ConsoleFullStop, AnOutputWithRoomGetsTheShutdownLine) {
    UnreadOutputBench b;
    ASSERT_TRUE(b.start({"-T", "10000"}));
    Bench& bench = b.bench;
    std::string drained;
    char buffer[65536];
    for (ssize_t n; (n = read(b.reader, buffer, sizeof(buffer))) > 0;) drained.append(buffer, n);
    drained.clear();
    ASSERT_EQ(kill(bench.pid, SIGTERM), 0);
    bench_wait(&bench, 5000);
    for (ssize_t n; (n = read(b.reader, buffer, sizeof(buffer))) > 0;) drained.append(buffer, n);
    EXPECT_TRUE(WIFSIGNALED(bench.wait_status) && WTERMSIG(bench.wait_status) == SIGTERM)
        << bench_end_text(&bench);
    EXPECT_EQ(drained, message_line(MSG_THREAD_EXIT));
}

}  // namespace
