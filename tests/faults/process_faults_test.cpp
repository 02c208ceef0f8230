// SPDX-License-Identifier: Apache-2.0
// What the daemon's process is started with: closed standard descriptors, a console whose
// reader goes away, a low descriptor limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "faults.h"

namespace {

const char* const KEYS = "down 0x17\nup 0x17\ndown 0x20\nup 0x20\n";
// The key loop's start releases come first.
const std::string EVENTS =
    start_releases() + key_event(115, 1) + key_event(115, 0) + key_event(10, 1) + key_event(10, 0);

std::string fd_target(pid_t pid, int fd) {
    char link[PATH_MAX];
    std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    ssize_t n = readlink(path.c_str(), link, sizeof(link) - 1);
    return n < 0 ? "(closed)" : std::string(link, n);
}

// Started with 0, 1 and 2 closed, the daemon puts /dev/null there before it opens a device, so
// neither node ends up as its console.
TEST(ProcessFault, ClosedStandardDescriptorsGetDevNull) {
    Bench bench;
    ASSERT_TRUE(start_through_shell(&bench, "exec \"$0\" <&- >&- 2>&-"));
    ASSERT_TRUE(bench_sync(&bench));
    for (int fd = 0; fd <= 2; fd++) EXPECT_EQ(fd_target(bench.pid, fd), "/dev/null") << fd;
    ASSERT_TRUE(bench_feed(&bench, KEYS));
    ASSERT_TRUE(bench_sync(&bench));
    EXPECT_EQ(bench_read(&bench, BENCH_VINPUT_LOG), EVENTS);
    // Messages written into the IR node would have come back as frames.
    EXPECT_EQ(bench_read(&bench, BENCH_IR_LOG).find("bad frame"), std::string::npos);
    EXPECT_EQ(bench_read(&bench, BENCH_VINPUT_NODE), "");
    bench_remove(&bench);
}

// Its standard output's reader goes away while it runs (rckeyd -D | head): every key after is
// still handled, each line written to no one.
TEST(ProcessFault, ConsoleReaderGoneKeysGoOn) {
    Bench bench;
    ASSERT_TRUE(bench_create(&bench, with_two_remotes()));
    std::string fifo = bench.dir + "/console";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::vector<std::string> args = {"-c", "exec \"$0\" -D >\"$1\"", bench_daemon_path(), fifo};
    ASSERT_TRUE(bench_start_program(&bench, "/bin/sh", args));
    ASSERT_TRUE(bench_sync(&bench));
    close(reader);
    ASSERT_TRUE(bench_feed(&bench, KEYS));
    EXPECT_TRUE(bench_sync(&bench)) << bench_end_text(&bench);
    EXPECT_TRUE(bench_running(&bench));
    EXPECT_EQ(bench_read(&bench, BENCH_VINPUT_LOG), EVENTS);
    bench_remove(&bench);
}

struct LimitCase {
    const char* name;
    int limit;
    bool warned;
};
void PrintTo(const LimitCase& c, std::ostream* os) { e2e_print_case(c, os); }

class DescriptorLimit : public testing::TestWithParam<LimitCase> {};

// Below 12 descriptors the service or the broadcast fails later (at 11 the broadcast's shell
// has no room for the command's redirection, at 10 none for its script, at 9 a dump fails), so
// start-up says so once, on standard error and in the Android log, and goes on. At 12 all of it
// works, without a word.
TEST_P(DescriptorLimit, IsReportedOnceWhereTheServiceOrBroadcastWouldFail) {
#ifdef RCKEYD_SANITIZED_DAEMON
    GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own and reports its own "
                    "checks as failed at such limits";
#endif
    const LimitCase& c = GetParam();
    // What the test runner left open below the limit would take the daemon's own descriptors.
    for (int fd = 3; fd < c.limit; fd++) fcntl(fd, F_SETFD, FD_CLOEXEC);
    Bench bench;
    ASSERT_TRUE(
        start_through_shell(&bench, "ulimit -n " + std::to_string(c.limit) + " && exec \"$0\""));
    ASSERT_TRUE(bench_sync(&bench));
    ASSERT_TRUE(bench_feed(
        &bench, std::string(KEYS) + "press 0x10\n" + "exec service call service.infrared 2\n" +
                    "exec dumpsys service.infrared >/dev/null && echo dumped\n"));
    ASSERT_TRUE(bench_sync(&bench));
    EXPECT_TRUE(bench_running(&bench));
    EXPECT_EQ(bench_read(&bench, BENCH_VINPUT_LOG), EVENTS + key_event(116, 1) + key_event(116, 0));
    std::string err = bench_read(&bench, BENCH_STDERR);
    std::string android_log = bench_read(&bench, BENCH_ANDROID_LOG);
    const std::string warning = std::string(MSG_FEW_DESCRIPTORS) + ": Too many open files\n";
    const std::string log = "5 rckeyd \"" +
                            message(MSG_FEW_DESCRIPTORS_LOG, (unsigned long long)c.limit, 12ull) +
                            "\"\n";
    size_t at = android_log.find(log);
    if (c.warned) {
        // Then what failed: the broadcast's shell or command says why.
        EXPECT_EQ(err.rfind(warning, 0), 0u) << err;
        EXPECT_GT(err.size(), warning.size()) << err;
        EXPECT_EQ(bench_read(&bench, BENCH_AM_LOG), "");
        EXPECT_NE(at, std::string::npos) << android_log;
        EXPECT_EQ(android_log.find(log, at + 1), std::string::npos) << android_log;
    } else {
        EXPECT_EQ(err, "");
        EXPECT_EQ(at, std::string::npos) << android_log;
        EXPECT_EQ(bench_read(&bench, BENCH_AM_LOG),
                  "broadcast -a com.vastel.ledcmd --es data TURNOFF\n");
        std::string commands = bench_read(&bench, BENCH_EXEC_LOG);
        EXPECT_NE(commands.find("Result: Parcel(00000000 "), std::string::npos) << commands;
        EXPECT_NE(commands.find("dumped\n"), std::string::npos) << commands;
    }
    bench_remove(&bench);
}

INSTANTIATE_TEST_SUITE_P(Table, DescriptorLimit,
                         testing::Values(LimitCase{"Nine", 9, true}, LimitCase{"Eleven", 11, true},
                                         LimitCase{"Twelve", 12, false}),
                         FAULT_CASE_NAMES(LimitCase));

// Whether the descriptor fd of process pid is close-on-exec, from its fdinfo flags (octal).
bool close_on_exec(pid_t pid, int fd) {
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("flags:", 0) == 0)
            return (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) != 0;
    }
    return false;
}

// Every descriptor the daemon opens is close-on-exec, so the power key's broadcast command
// gets neither device nor any socket of the daemon's.
TEST(ProcessFault, DescriptorsAreCloseOnExec) {
    FaultBench b;
    BenchSetup setup;
    setup.env["PATH"] = std::string(FAULTS_SOURCE_DIR "/am/fds:") + getenv("PATH");
    ASSERT_TRUE(b.start({}, setup));
    int opened = 0;
    for (int fd = 3; fd < 1024; fd++) {
        std::string target = fd_target(b.bench.pid, fd);
        // What it opened, not what the test runner left open: the bench's nodes and files,
        // the binder sockets.
        if (target.rfind(b.bench.dir, 0) != 0 && target.rfind("socket:", 0) != 0 &&
            target.rfind("anon_inode:", 0) != 0) {
            continue;
        }
        opened++;
        EXPECT_TRUE(close_on_exec(b.bench.pid, fd)) << fd << " " << target;
    }
    EXPECT_GE(opened, 2);
    ASSERT_TRUE(bench_feed(&b.bench, "down 0x10\nup 0x10\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    ASSERT_EQ(bench_read(&b.bench, BENCH_AM_LOG),
              "broadcast -a com.vastel.ledcmd --es data TURNOFF\n");
    std::string inherited = bench_read(&b.bench, "am.fds");
    for (const char* kind : {BENCH_IR_NODE, BENCH_VINPUT_NODE, "socket:", "anon_inode:"}) {
        EXPECT_EQ(inherited.find(kind), std::string::npos) << inherited;
    }
}

}  // namespace
