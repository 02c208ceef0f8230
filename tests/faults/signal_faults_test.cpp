// SPDX-License-Identifier: Apache-2.0
// No key stays pressed, whatever ends the daemon: the start-up release goes out before anything
// that can fail or hang and covers every key a key map could name; a fault releases from its
// handler and goes on to the handler before; signals the daemon ignores or takes for itself end
// nothing and release nothing, not even in a storm.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "faults.h"

namespace {

// A fault's own end dumps core: not here.
void no_core_dumps() {
    struct rlimit core;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    core.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &core), 0);
}

// Mouse mode on, ENTER clicks and stays down, a volume key is pressed.
const char* const HOLD_KEY_AND_BUTTON = "down 0x16\nup 0x16\ndown 0x15\ndown 0x17\n";
const std::string HELD =
    key_event(483, 1) + key_event(483, 0) + pointer(1, 0, 0) + key_event(115, 1);

bool ended_by(const Bench& bench, int sig) {
    return bench.ended && WIFSIGNALED(bench.wait_status) && WTERMSIG(bench.wait_status) == sig;
}

enum KeyMapChange { KEY_MAP_KEPT, KEY_MAP_REMOVED, KEY_MAP_REMAPPED, KEY_MAP_CUT_SHORT };

struct StartCase {
    const char* name;
    std::string vendor_fail;  // what the vendor libraries do wrong at the restart
    KeyMapChange key_map = KEY_MAP_KEPT;
    bool library_is_fifo = false;
};
void PrintTo(const StartCase& c, std::ostream* os) { e2e_print_case(c, os); }

class StartRelease : public testing::TestWithParam<StartCase> {};

// A run killed with KEY_VOLUMEUP held, then a restart that crashes, exits or hangs in vendor
// code, or finds another key map: the release of every key a key map could name comes first,
// KEY_VOLUMEUP's among them.
TEST_P(StartRelease, ComesBeforeAnythingThatCanFailOrHang) {
    const StartCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(no_core_dumps());
    std::string libraries = make_test_dir("rckeyd-libraries");
    ASSERT_FALSE(libraries.empty());
    BenchSetup setup;
    setup.env["LD_LIBRARY_PATH"] = libraries + ":" + VENDOR_STANDIN_DIR;
    {
        FaultBench b;
        ASSERT_TRUE(b.start({}, setup));
        ASSERT_TRUE(bench_feed(&b.bench, "down 0x17\n"));
        ASSERT_TRUE(bench_sync(&b.bench));
        EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 1));
        ASSERT_EQ(kill(b.bench.pid, SIGKILL), 0);
        bench_wait(&b.bench, 5000);
        ASSERT_TRUE(b.bench.ended);

        if (!c.vendor_fail.empty()) b.write(BENCH_VENDOR_FAIL, c.vendor_fail);
        if (c.library_is_fifo) {
            ASSERT_EQ(mkfifo((libraries + "/libzq_common.so").c_str(), 0600), 0);
        }
        if (c.key_map == KEY_MAP_REMOVED) b.remove(BENCH_KEY_MAP);
        if (c.key_map == KEY_MAP_REMAPPED) {
            b.write(BENCH_KEY_MAP,
                    "<key_xml><remote_a><key value=\"0x17\" name=\"KEY_F13\"/></remote_a>"
                    "</key_xml>\n");
        }
        if (c.key_map == KEY_MAP_CUT_SHORT) {
            b.write(BENCH_KEY_MAP, std::string(TWO_REMOTES_MAP).substr(0, 60));
        }
        ASSERT_TRUE(bench_start(&b.bench, {}));
        ASSERT_TRUE(b.wait_for(BENCH_VINPUT_LOG, start_releases()));
        std::string events = b.fresh(BENCH_VINPUT_LOG);
        EXPECT_EQ(events.substr(0, start_releases().size()), start_releases());
        if (c.key_map != KEY_MAP_KEPT) {
            // The daemon goes on; the release was all it injected.
            ASSERT_TRUE(bench_sync(&b.bench));
            EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), "");
        }
        if (bench_running(&b.bench)) kill(b.bench.pid, SIGKILL);
    }
    unlink((libraries + "/libzq_common.so").c_str());
    rmdir(libraries.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, StartRelease,
                         testing::Values(StartCase{"ConstructorAborts", "load abort\n"},
                                         StartCase{"ConstructorFaults", "load crash\n"},
                                         StartCase{"ConstructorExits", "load exit\n"},
                                         StartCase{"ConstructorHangs", "load hang\n"},
                                         StartCase{"LibraryIsAFifo", "", KEY_MAP_KEPT, true},
                                         StartCase{"GpioInitNeverReturns",
                                                   "ZQ_UNF_GPIO_Init hang\n"},
                                         StartCase{"GpioInitFaults", "ZQ_UNF_GPIO_Init crash\n"},
                                         StartCase{"KeyMapRemoved", "", KEY_MAP_REMOVED},
                                         StartCase{"KeyMapRemapped", "", KEY_MAP_REMAPPED},
                                         StartCase{"KeyMapCutShort", "", KEY_MAP_CUT_SHORT}),
                         FAULT_CASE_NAMES(StartCase));

struct SignalCase {
    const char* name;
    int sig;
};
void PrintTo(const SignalCase& c, std::ostream* os) { e2e_print_case(c, os); }

class FaultSignal : public testing::TestWithParam<SignalCase> {};

// A fault while a key and the pointer button are held: the handler releases every key a key
// map could name and the button, then the process ends by the signal as it would have, without
// the shutdown line.
TEST_P(FaultSignal, ReleasesFromTheHandlerAndEndsByIt) {
    const SignalCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(no_core_dumps());
    FaultBench b;
    ASSERT_TRUE(b.start({"-T", "10000"}));
    ASSERT_TRUE(bench_feed(&b.bench, HOLD_KEY_AND_BUTTON));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), HELD);
    b.fresh("stdout");
    ASSERT_EQ(kill(b.bench.pid, c.sig), 0);
    bench_wait(&b.bench, 5000);
    ASSERT_TRUE(b.bench.ended);
#ifndef RCKEYD_SANITIZED_DAEMON  // the sanitizer's own handler, next in the chain, exits
    EXPECT_TRUE(ended_by(b.bench, c.sig)) << bench_end_text(&b.bench);
#endif
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), start_releases());
    EXPECT_EQ(b.fresh("stdout"), "");
}

INSTANTIATE_TEST_SUITE_P(Table, FaultSignal,
                         testing::Values(SignalCase{"Segv", SIGSEGV}, SignalCase{"Bus", SIGBUS},
                                         SignalCase{"Ill", SIGILL}, SignalCase{"Fpe", SIGFPE},
                                         SignalCase{"Trap", SIGTRAP}, SignalCase{"Sys", SIGSYS},
                                         SignalCase{"Abrt", SIGABRT},
                                         SignalCase{"Stkflt", SIGSTKFLT}),
                         FAULT_CASE_NAMES(SignalCase));

// A crash reporter that vendor code installed goes on to run after the release: the platform's
// crash dumps still happen.
TEST(FaultSignal, GoesOnToTheHandlerThatWasThereBefore) {
    ASSERT_NO_FATAL_FAILURE(no_core_dumps());
    BenchSetup setup;
    setup.files[BENCH_VENDOR_FAIL] = "load handler\n";
    FaultBench b;
    ASSERT_TRUE(b.start({"-T", "10000"}, setup));
    ASSERT_TRUE(bench_feed(&b.bench, "down 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 1));
    b.fresh(BENCH_VENDOR_LOG);
    ASSERT_EQ(kill(b.bench.pid, SIGSEGV), 0);
    bench_wait(&b.bench, 5000);
    EXPECT_TRUE(ended_by(b.bench, SIGSEGV)) << bench_end_text(&b.bench);
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), start_releases());
    EXPECT_EQ(b.fresh(BENCH_VENDOR_LOG), "crash handler: signal 11\n");
}

class QuietSignal : public testing::TestWithParam<SignalCase> {};

// Signals whose default would end the daemon and that it ignores or keeps for itself: the held
// key stays pressed, its own release goes out, and the daemon goes on.
TEST_P(QuietSignal, EndsNothingAndReleasesNothing) {
    const SignalCase& c = GetParam();
    FaultBench b;
    ASSERT_TRUE(b.start({"-T", "10000"}));
    ASSERT_TRUE(bench_feed(&b.bench, "down 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    ASSERT_EQ(kill(b.bench.pid, c.sig), 0);
    ASSERT_TRUE(bench_feed(&b.bench, "up 0x17\npress 0x20\n"));
    ASSERT_TRUE(bench_sync(&b.bench)) << bench_end_text(&b.bench);
    EXPECT_TRUE(bench_running(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG),
              key_event(115, 1) + key_event(115, 0) + key_event(10, 1) + key_event(10, 0));
}

INSTANTIATE_TEST_SUITE_P(Table, QuietSignal,
                         testing::Values(SignalCase{"Pipe", SIGPIPE}, SignalCase{"Xfsz", SIGXFSZ},
                                         SignalCase{"Alrm", SIGALRM},
                                         // The dump's write timer, before any dump.
                                         SignalCase{"RtMin", SIGRTMIN}),
                         FAULT_CASE_NAMES(SignalCase));

class SignalStorm : public testing::TestWithParam<SignalCase> {};

// A second of the signal as fast as it can be sent while a key is held: each read it cuts short
// is neither a failed read nor a time-out, so nothing is released early.
TEST_P(SignalStorm, ReleasesNothingEarly) {
    const SignalCase& c = GetParam();
    FaultBench b;
    ASSERT_TRUE(b.start({"-T", "10000"}));
    ASSERT_TRUE(bench_feed(&b.bench, "down 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 1));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    long sent = 0;
    while (std::chrono::steady_clock::now() < end) {
        // A full queue of real-time signals refuses more: what was sent counts.
        if (kill(b.bench.pid, c.sig) == 0) sent++;
    }
    EXPECT_GT(sent, 1000);
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_TRUE(bench_running(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), "");
    ASSERT_TRUE(bench_feed(&b.bench, "up 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 0));
}

INSTANTIATE_TEST_SUITE_P(Table, SignalStorm,
                         testing::Values(SignalCase{"RtMin", SIGRTMIN},
                                         // Comes to the key thread and cuts every read short.
                                         SignalCase{"Alrm", SIGALRM}),
                         FAULT_CASE_NAMES(SignalCase));

// The mask of one "Sig...:" line of /proc/PID/status.
unsigned long long signal_mask(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 16);
    }
    return 0;
}
bool in_mask(unsigned long long mask, int sig) { return (mask >> (sig - 1) & 1) != 0; }

// A vendor constructor that resets SIGPIPE to its default: the daemon sets its own dispositions
// again once the libraries are loaded.
TEST(Dispositions, AreSetAgainAfterTheVendorLibraries) {
    BenchSetup setup;
    setup.files[BENCH_VENDOR_FAIL] = "load sigpipe\n";
    FaultBench b;
    ASSERT_TRUE(b.start({}, setup));
    unsigned long long ignored = signal_mask(b.bench.pid, "SigIgn");
    for (int sig : {SIGPIPE, SIGXFSZ, SIGUSR1}) EXPECT_TRUE(in_mask(ignored, sig)) << sig;
    unsigned long long caught = signal_mask(b.bench.pid, "SigCgt");
    for (int sig : {SIGSEGV, SIGABRT, SIGTERM, SIGPWR, SIGALRM, SIGRTMIN, SIGRTMAX}) {
        EXPECT_TRUE(in_mask(caught, sig)) << sig;
    }
}

// Standard output a file at the size limit (-D prints two lines a key): each line past it is a
// failed write, not the end of the daemon, and the keys after go on.
TEST(FileSizeLimit, AFullLogIsAFailedWrite) {
    FaultBench b;
    ASSERT_TRUE(b.start({"-D"}));
    // Above every record the bench keeps so far (the start's releases are the largest): only
    // standard output, which grows fastest, reaches it.
    off_t largest = 0;
    for (const char* name : {BENCH_VINPUT_LOG, BENCH_IR_LOG, BENCH_STDOUT, BENCH_ANDROID_LOG}) {
        struct stat st;
        if (stat((b.bench.dir + "/" + name).c_str(), &st) == 0 && st.st_size > largest) {
            largest = st.st_size;
        }
    }
    struct rlimit limit = {static_cast<rlim_t>(largest + 4096), RLIM_INFINITY};
    ASSERT_EQ(prlimit(b.bench.pid, RLIMIT_FSIZE, &limit, nullptr), 0);
    std::string keys;
    for (int i = 0; i < 150; i++) keys += "press 0x99\n";
    ASSERT_TRUE(bench_feed(&b.bench, keys));
    ASSERT_TRUE(bench_sync(&b.bench)) << bench_end_text(&b.bench);
    EXPECT_LE(bench_read(&b.bench, BENCH_STDOUT).size(), limit.rlim_cur);
    limit.rlim_cur = RLIM_INFINITY;
    ASSERT_EQ(prlimit(b.bench.pid, RLIMIT_FSIZE, &limit, nullptr), 0);
    ASSERT_TRUE(bench_feed(&b.bench, "press 0x17\n"));
    ASSERT_TRUE(bench_sync(&b.bench));
    EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG), key_event(115, 1) + key_event(115, 0));
}

}  // namespace
