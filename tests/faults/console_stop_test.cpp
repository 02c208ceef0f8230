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

struct StopCase {
    const char* name;
    int sig;
};
void PrintTo(const StopCase& c, std::ostream* os) { e2e_print_case(c, os); }

class ConsoleFullStop : public testing::TestWithParam<StopCase> {};

TEST_P(ConsoleFullStop, ReleasesAndEndsPromptly) {
    const StopCase& c = GetParam();
    Bench bench;
    ASSERT_TRUE(bench_create(&bench, with_two_remotes()));
    // The daemon's standard output is a FIFO that is opened for reading and never read.
    const std::string out_path = bench.dir + "/" BENCH_STDOUT;
    ASSERT_EQ(mkfifo(out_path.c_str(), 0600), 0);
    int reader = open(out_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(bench_start(&bench, {"-D", "-T", "10000"}));
    ASSERT_TRUE(bench_sync(&bench));

    // A volume key pressed, then held: each hold prints two lines, until the pipe is full and
    // the loop waits in a write.
    std::string keys = "down 0x17\n";
    for (int i = 0; i < 600; i++) keys += "hold 0x17\n";
    ASSERT_TRUE(bench_feed(&bench, keys));
    int queued = 0;
    for (int i = 0; i < 2500 && queued < 60000; i++) {
        ASSERT_EQ(ioctl(reader, FIONREAD, &queued), 0);
        usleep(4000);
    }
    ASSERT_GE(queued, 60000) << "the daemon's output never filled its pipe";
    EXPECT_EQ(bench_read(&bench, BENCH_VINPUT_LOG), key_event(115, 1));

    ASSERT_EQ(kill(bench.pid, c.sig), 0);
    bench_wait(&bench, 5000);
    EXPECT_FALSE(bench.killed) << "the stop waited for the pipe";
    EXPECT_TRUE(WIFSIGNALED(bench.wait_status) && WTERMSIG(bench.wait_status) == c.sig)
        << bench_end_text(&bench);
    EXPECT_EQ(bench_read(&bench, BENCH_VINPUT_LOG), key_event(115, 1) + key_event(115, 0));
    EXPECT_EQ(bench_read(&bench, BENCH_STDERR), "");
    close(reader);
    bench_remove(&bench);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleFullStop,
                         testing::Values(StopCase{"Term", SIGTERM}, StopCase{"Int", SIGINT}),
                         FAULT_CASE_NAMES(StopCase));

// The stop finds the output paused and then read again: the lines come out whole, and the last
// is the shutdown line.
TEST(ConsoleFullStop, AnOutputReadAgainGetsTheShutdownLine) {
    Bench bench;
    ASSERT_TRUE(bench_create(&bench, with_two_remotes()));
    const std::string out_path = bench.dir + "/" BENCH_STDOUT;
    ASSERT_EQ(mkfifo(out_path.c_str(), 0600), 0);
    int reader = open(out_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(bench_start(&bench, {"-T", "10000"}));
    ASSERT_TRUE(bench_sync(&bench));
    std::string drained;
    char buffer[65536];
    for (ssize_t n; (n = read(reader, buffer, sizeof(buffer))) > 0;) drained.append(buffer, n);
    drained.clear();
    ASSERT_EQ(kill(bench.pid, SIGTERM), 0);
    // Read as it comes, until the daemon has closed its end.
    fcntl(reader, F_SETFL, 0);
    for (ssize_t n; (n = read(reader, buffer, sizeof(buffer))) > 0;) drained.append(buffer, n);
    bench_wait(&bench, 5000);
    EXPECT_TRUE(WIFSIGNALED(bench.wait_status) && WTERMSIG(bench.wait_status) == SIGTERM)
        << bench_end_text(&bench);
    EXPECT_EQ(drained, message_line(MSG_THREAD_EXIT));
    close(reader);
    bench_remove(&bench);
}

}  // namespace
