// SPDX-License-Identifier: Apache-2.0
// rckeyd-remote in a real terminal: a detached tmux session of its own (own socket, 80x24)
// runs it, keys go in through send-keys, and the screen, the bench's records and the terminal
// modes are read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../e2e/e2e.h"
#include "bench.h"
#include "messages.h"
#include "process.h"
#include "test_files.h"

namespace {

constexpr int kWaitMs = 15000;

// Standard output and error together in out. Run from within a tmux, the test's own server is
// still a server of its own.
ProcessResult run_command(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {}) {
    ProcessOptions options;
    options.env = env;
    options.unset_env = {"TMUX"};
    options.merge_output = true;
    options.timeout_ms = kWaitMs;
    return process_run(args, options);
}

// The statuses the daemon's per-key lines give for one Linux key, in order.
std::vector<int> key_statuses(const std::string& out, int key) {
    std::vector<int> statuses;
    const std::string format = MSG_KEY_READ;
    const std::string mark = format.substr(0, format.find('%'));
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
        int k, status, state;
        if (sscanf(out.c_str() + at, MSG_KEY_READ, &k, &status, &state) == 3 && k == key) {
            statuses.push_back(status);
        }
    }
    return statuses;
}

// Where the pointer is drawn: column and row within the text screen, or -1,-1.
std::pair<int, int> pointer_cell(const std::string& screen) {
    std::istringstream in(screen);
    int row = -3;  // the title, the modes and the top border come first
    for (std::string line; std::getline(in, line); row++) {
        if (row < 0 || row >= 12 || line.size() < 42) continue;
        size_t at = line.substr(1, 40).find_first_of("+@");
        if (at != std::string::npos) return {static_cast<int>(at), row};
    }
    return {-1, -1};
}

// True when no process holds the bench's IR node open for reading.
bool ir_node_unread(const std::string& bench) {
    int fd = open((bench + "/" BENCH_IR_NODE).c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == ENXIO;
}

class VirtualRemoteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(TMUX_BIN).empty() || access(TMUX_BIN, X_OK) != 0) {
            GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
        }
        // Under /tmp whatever TMPDIR says: the tmux socket's path must stay short.
        char pattern[] = "/tmp/rckeyd-vremote.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        bench_ = dir_ + "/bench";
        // No status line, so the pane has the whole 80x24; a finished pane stays readable; the
        // commands run in a plain sh whatever the user's login shell.
        std::ofstream(dir_ + "/tmux.conf")
            << "set -g status off\nset -g remain-on-exit on\nset -g default-shell /bin/sh\n";
    }

    void TearDown() override {
        if (dir_.empty()) return;
        if (started_ && read_file(dir_ + "/after").empty()) {
            pid_t pid = remote_pid();
            if (pid > 0) kill(pid, SIGTERM);
            ended();
        }
        tmux({"kill-server"});
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    ProcessResult tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {TMUX_BIN, "-S", dir_ + "/tmux.sock", "-f", dir_ + "/tmux.conf"});
        return run_command(args);
    }

    // Runs rckeyd-remote with these arguments in the session, between two records of the
    // terminal's modes and before a shell, and waits for its first screen.
    ::testing::AssertionResult start(const std::string& args) {
        std::string command = "stty -g > " + dir_ + "/before; " REMOTE_BIN " " + args +
                              "; echo $? > " + dir_ + "/status; stty -g > " + dir_ +
                              "/after; exec sh";
        ProcessResult run =
            tmux({"new-session", "-d", "-x", "80", "-y", "24", "-s", "remote", command});
        if (run.status != 0) return ::testing::AssertionFailure() << "tmux: " << run.out;
        started_ = true;
        return wait_until([&] { return screen().find("sent: nothing yet") != std::string::npos; });
    }

    std::string screen() { return tmux({"capture-pane", "-p", "-J", "-t", "remote"}).out; }

    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args = {"send-keys", "-t", "remote"};
        args.insert(args.end(), names.begin(), names.end());
        tmux(args);
    }

    std::string pane(const char* format) {
        std::string out = tmux({"display-message", "-p", "-t", "remote", format}).out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // rckeyd-remote: the child of the pane's shell.
    pid_t remote_pid() {
        std::string shell = pane("#{pane_pid}");
        std::istringstream children(read_file("/proc/" + shell + "/task/" + shell + "/children"));
        int pid = -1;
        children >> pid;
        return pid;
    }

    std::string bench_file(const std::string& name) { return read_file(bench_ + "/" + name); }

    ::testing::AssertionResult wait_until(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionFailure() << "timed out; the screen:\n"
                                             << screen() << "vinput.log:\n"
                                             << bench_file(BENCH_VINPUT_LOG) << "stdout:\n"
                                             << bench_file("stdout");
    }
    ::testing::AssertionResult wait_screen(const std::string& text) {
        return wait_until([&] { return screen().find(text) != std::string::npos; });
    }
    ::testing::AssertionResult wait_file(const std::string& name, const std::string& text) {
        return wait_until([&] { return bench_file(name).find(text) != std::string::npos; });
    }

    // Holds a key as a terminal's auto-repeat does, a repeat every 20 ms or so.
    void hold(const std::string& key, int repeats) {
        keys({key});
        for (int i = 0; i < repeats; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            keys({key});
        }
    }

    // Waits for rckeyd-remote to end and the terminal's modes to be recorded after it.
    ::testing::AssertionResult ended() {
        return wait_until([&] { return !read_file(dir_ + "/after").empty(); });
    }

    std::string dir_, bench_;
    bool started_ = false;
};

// -r sends one remote's codes alone: the second remote's own KEY_UP, and no KEY_1, which only
// the first remote has; the first remote's KEY_UP code is the second's KEY_DOWN, so it has none.
TEST_F(VirtualRemoteTest, SendsTheSecondRemotesCodes) {
    ASSERT_TRUE(start("-r 2 -k " VREMOTE_FIXTURE_DIR "/two_remotes.xml -d " + bench_));
    EXPECT_NE(screen().find("sending the codes of remote 2, second"), std::string::npos)
        << screen();
    keys({"Up"});
    ASSERT_TRUE(wait_screen("sent: UP KEY_UP 0x20"));
    keys({"1"});
    ASSERT_TRUE(wait_screen("remote 2 of the key map has no KEY_1"));
}

TEST_F(VirtualRemoteTest, SendsTheFirstRemotesCodes) {
    ASSERT_TRUE(start("-r 1 -k " VREMOTE_FIXTURE_DIR "/two_remotes.xml -d " + bench_));
    keys({"1"});
    ASSERT_TRUE(wait_screen("sent: UP KEY_1 0x11"));
    keys({"Up"});
    ASSERT_TRUE(wait_screen("remote 1 of the key map has no KEY_UP"));
}

TEST_F(VirtualRemoteTest, DigitIsPressedReleasedAndShown) {
    ASSERT_TRUE(start("-k " KEYMAP_SAMPLE " -d " + bench_));
    EXPECT_NE(screen().find("p      power    KEY_POWER"), std::string::npos) << screen();
    keys({"1"});
    ASSERT_TRUE(wait_screen("KEY_1 release"));
    std::string shown = screen();
    EXPECT_NE(shown.find("KEY_1 press"), std::string::npos) << shown;
    EXPECT_NE(shown.find("sent: UP KEY_1 0xfe01ff00"), std::string::npos) << shown;
    EXPECT_EQ(bench_file(BENCH_VINPUT_LOG), start_releases() +
                                                "0x40046901 key code=2 value=1 reserved=0,0\n"
                                                "0x40046901 key code=2 value=0 reserved=0,0\n");
    // One tap: no HOLD in between.
    EXPECT_EQ(key_statuses(bench_file("stdout"), 2), (std::vector<int>{0, 2}));
}

// The power key's broadcast shows among what rckeyd did, before the key's press.
TEST_F(VirtualRemoteTest, PowerKeyShowsItsBroadcastBeforeItsPress) {
    ASSERT_TRUE(start("-k " KEYMAP_SAMPLE " -d " + bench_));
    keys({"p"});
    ASSERT_TRUE(wait_screen("KEY_POWER press"));
    std::string shown = screen();
    size_t broadcast = shown.find(" broadcast ledcmd data=TURNOFF");
    EXPECT_NE(broadcast, std::string::npos) << shown;
    EXPECT_LT(broadcast, shown.find("KEY_POWER press")) << shown;
}

TEST_F(VirtualRemoteTest, ArrowsInMouseModeMoveThePointerFartherWhileHeld) {
    ASSERT_TRUE(start("-k " KEYMAP_SAMPLE " -d " + bench_));
    EXPECT_EQ(pointer_cell(screen()), std::make_pair(20, 6));
    keys({"f"});
    ASSERT_TRUE(wait_screen("mouse mode: on"));
    keys({"Right"});
    ASSERT_TRUE(wait_screen("pointer: 315,180"));
    EXPECT_EQ(pointer_cell(screen()), std::make_pair(21, 6));
    // Until its release window has passed, a second press would be the terminal repeating it.
    ASSERT_TRUE(wait_screen("sent: UP KEY_RIGHT"));

    constexpr int kRepeats = 20;
    hold("Right", kRepeats);
    ASSERT_TRUE(wait_until([&] {
        std::vector<int> s = key_statuses(bench_file("stdout"), 106);
        return s.size() > 3 && s.back() == 2;
    }));
    // The tap, then DOWN, HOLD at the driver's cadence, and UP once the repeats stopped.
    std::vector<int> statuses = key_statuses(bench_file("stdout"), 106);
    ASSERT_GE(statuses.size(), 5u);
    EXPECT_EQ(std::vector<int>(statuses.begin(), statuses.begin() + 4),
              (std::vector<int>{0, 2, 0, 1}));
    EXPECT_EQ(statuses.back(), 2);
    long holds = std::count(statuses.begin(), statuses.end(), 1);
    EXPECT_LT(holds, kRepeats) << "a HOLD per repeat, not at the driver's cadence";
    std::string log = bench_file(BENCH_VINPUT_LOG);
    // The move of the tap, then the held key's: 15 on DOWN, 25 on the first HOLD.
    size_t first = log.find("pointer button=0 dx=15 dy=0", log.find("dx=15 dy=0") + 1);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("pointer button=0 dx=25 dy=0", first), std::string::npos) << log;
    ASSERT_TRUE(wait_screen("pointer moves +25,+0"));
    EXPECT_GT(pointer_cell(screen()).first, 22);

    keys({"Enter"});
    ASSERT_TRUE(wait_screen("pointer button up"));
    log = bench_file(BENCH_VINPUT_LOG);
    EXPECT_NE(log.find("pointer button=1 dx=0 dy=0 reserved=0\n"
                       "0x40046900 pointer button=0 dx=0 dy=0"),
              std::string::npos)
        << log;

    keys({"f"});
    ASSERT_TRUE(wait_screen("mouse mode: off"));
}

TEST_F(VirtualRemoteTest, BrowserModeTogglesThroughTheService) {
    ASSERT_TRUE(start("-k " KEYMAP_SAMPLE " -d " + bench_));
    EXPECT_NE(screen().find("browser mode: off"), std::string::npos) << screen();
    keys({"b"});
    ASSERT_TRUE(wait_screen("browser mode: set 1, the service now gives 1"));
    EXPECT_NE(screen().find("browser mode: on"), std::string::npos) << screen();
    ProcessResult get = run_command(
        {std::string(bench_command_dir()) + "/service", "call", "service.infrared", "2"},
        {{"HOST_BINDER_DIR", bench_ + "/binder"}});
    EXPECT_NE(get.out.find("Result: Parcel(00000001 "), std::string::npos) << get.out;

    // Browser mode moves the pointer with mouse mode off.
    keys({"Up"});
    ASSERT_TRUE(wait_screen("pointer: 300,165"));
    EXPECT_NE(bench_file(BENCH_VINPUT_LOG).find("pointer button=0 dx=0 dy=-15"), std::string::npos);
    EXPECT_NE(screen().find("mouse mode: off"), std::string::npos);

    keys({"b"});
    ASSERT_TRUE(wait_screen("browser mode: set 0, the service now gives 0"));
    EXPECT_NE(screen().find("browser mode: off"), std::string::npos) << screen();
}

TEST_F(VirtualRemoteTest, AnotherKeyReleasesTheHeldOneFirst) {
    ASSERT_TRUE(start("-k " KEYMAP_SAMPLE " -d " + bench_));
    keys({"1", "2"});
    const std::string events =
        start_releases() + key_event(2, 1) + key_event(2, 0) + key_event(3, 1) + key_event(3, 0);
    ASSERT_TRUE(wait_file(BENCH_VINPUT_LOG, events));
    EXPECT_EQ(bench_file(BENCH_VINPUT_LOG), events);
}

TEST_F(VirtualRemoteTest, SaysWhenTheDaemonEndsAndSendsNoMore) {
    ASSERT_TRUE(start("-k " KEYMAP_SAMPLE " -d " + bench_));
    std::string remote = std::to_string(remote_pid());
    std::istringstream children(read_file("/proc/" + remote + "/task/" + remote + "/children"));
    pid_t daemon = -1;
    children >> daemon;
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(kill(daemon, SIGKILL), 0);
    ASSERT_TRUE(wait_screen("rckeyd has ENDED"));
    keys({"1"});
    ASSERT_TRUE(wait_screen("not sent, rckeyd has ended: DOWN KEY_1 0xfe01ff00"));
    keys({"q"});
    ASSERT_TRUE(ended());
    EXPECT_EQ(read_file(dir_ + "/after"), read_file(dir_ + "/before"));
    EXPECT_NE(screen().find("sent 0 records; rckeyd had ended by signal 9"), std::string::npos)
        << screen();
}

// q, or Ctrl-C, which comes as a byte.
class VirtualRemoteQuitKey : public VirtualRemoteTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(VirtualRemoteQuitKey, ReleasesTheKeyRestoresTheTerminalAndStopsTheDaemon) {
    ASSERT_TRUE(start("-k " KEYMAP_SAMPLE " -d " + bench_));
    keys({"5", GetParam()});
    ASSERT_TRUE(ended());
    EXPECT_EQ(read_file(dir_ + "/status"), "0\n");
    EXPECT_EQ(read_file(dir_ + "/after"), read_file(dir_ + "/before"));
    EXPECT_EQ(pane("#{alternate_on} #{cursor_flag}"), "0 1");
    std::string shown = screen();
    EXPECT_NE(shown.find("sent 2 records; rckeyd stopped; the bench stays in"), std::string::npos)
        << shown;
    EXPECT_EQ(bench_file(BENCH_VINPUT_LOG), start_releases() +
                                                "0x40046901 key code=6 value=1 reserved=0,0\n"
                                                "0x40046901 key code=6 value=0 reserved=0,0\n");
    EXPECT_TRUE(ir_node_unread(bench_));
}

INSTANTIATE_TEST_SUITE_P(Keys, VirtualRemoteQuitKey, ::testing::Values("q", "C-c"));

class VirtualRemoteSignal : public VirtualRemoteTest, public ::testing::WithParamInterface<int> {};

TEST_P(VirtualRemoteSignal, RestoresTheTerminalAndStopsTheDaemon) {
    ASSERT_TRUE(start("-k " KEYMAP_SAMPLE " -d " + bench_));
    pid_t pid = remote_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, GetParam()), 0);
    ASSERT_TRUE(ended());
    EXPECT_EQ(read_file(dir_ + "/after"), read_file(dir_ + "/before"));
    EXPECT_EQ(pane("#{alternate_on} #{cursor_flag}"), "0 1");
    EXPECT_NE(screen().find("rckeyd stopped"), std::string::npos) << screen();
    EXPECT_TRUE(ir_node_unread(bench_));
}

INSTANTIATE_TEST_SUITE_P(Signals, VirtualRemoteSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST_F(VirtualRemoteTest, ButtonsSendTheCodesTheDaemonTranslatesToThem) {
    ASSERT_TRUE(start("-k " VREMOTE_FIXTURE_DIR "/two_remotes.xml -d " + bench_));
    std::string shown = screen();
    EXPECT_NE(shown.find("arrows arrows   absent: LEFT RIGHT"), std::string::npos) << shown;
    EXPECT_NE(shown.find("0-9    digits   absent: 9 of 10"), std::string::npos) << shown;
    EXPECT_NE(shown.find("p      power    absent"), std::string::npos) << shown;
    EXPECT_NE(shown.find("f      mouse    absent"), std::string::npos) << shown;

    keys({"Up"});
    ASSERT_TRUE(wait_screen("sent: UP KEY_UP 0x20"));
    keys({"Down"});
    ASSERT_TRUE(wait_screen("sent: UP KEY_DOWN 0x10"));
    keys({"1"});
    ASSERT_TRUE(wait_screen("sent: UP KEY_1 0x11"));
    // The status line is the daemon's own count, from its dump.
    EXPECT_TRUE(wait_screen(
        "rckeyd: read 6, unmapped 0, injected 6 keys + 0 pointer, failures 0, step 15"));
    keys({"p"});
    ASSERT_TRUE(wait_screen("the key map has no KEY_POWER"));
    // The second remote's 0x10 shadows the first's KEY_UP, which 0x20 still gives.
    const std::string events = start_releases() + key_event(103, 1) +
                               key_event(103, 0) + key_event(108, 1) + key_event(108, 0) +
                               key_event(2, 1) + key_event(2, 0);
    ASSERT_TRUE(wait_file(BENCH_VINPUT_LOG, events));
    EXPECT_EQ(bench_file(BENCH_VINPUT_LOG), events);
}

TEST_F(VirtualRemoteTest, DrivesARunningBenchAndLeavesItRunning) {
    Bench bench;
    BenchSetup setup;
    setup.dir = bench_;
    setup.has_key_map = true;
    setup.key_map = read_file(KEYMAP_SAMPLE);
    ASSERT_TRUE(bench_create(&bench, setup));
    ASSERT_TRUE(bench_start(&bench, {}));
    ASSERT_TRUE(bench_sync(&bench));
    // Mouse mode is on already: the remote reads it from what the daemon did.
    ASSERT_TRUE(bench_feed(&bench, "down 0xb34cff00\nup 0xb34cff00\n"));
    ASSERT_TRUE(bench_sync(&bench));

    ASSERT_TRUE(start("-b " + bench_));
    EXPECT_NE(screen().find("mouse mode: on"), std::string::npos) << screen();
    EXPECT_NE(screen().find("KEY_FN_S release"), std::string::npos) << screen();
    keys({"Left"});
    ASSERT_TRUE(wait_screen("pointer: 285,180"));
    ASSERT_TRUE(wait_screen("sent: UP KEY_LEFT"));

    // Whoever presses the keys, the screen follows what the daemon injects; the pointer stops
    // at the left edge (the moves add up to 495).
    std::string held = "down 0xae51ff00\n";
    for (int i = 0; i < 8; i++) held += "hold 0xae51ff00\n";
    ASSERT_TRUE(bench_feed(&bench, held + "up 0xae51ff00\n"));
    ASSERT_TRUE(wait_screen("pointer: 0,180"));
    EXPECT_EQ(pointer_cell(screen()), std::make_pair(0, 6));
    keys({"Right"});
    ASSERT_TRUE(wait_screen("pointer: 15,180"));
    EXPECT_EQ(pointer_cell(screen()), std::make_pair(1, 6));

    keys({"q"});
    ASSERT_TRUE(ended());
    EXPECT_NE(screen().find("sent 4 records; rckeyd still runs on " + bench_), std::string::npos)
        << screen();
    EXPECT_TRUE(bench_running(&bench));
    EXPECT_TRUE(bench_sync(&bench));
    bench_stop(&bench);
    if (bench.ir_fd >= 0) close(bench.ir_fd);
}

// What goes wrong before any screen: a message and a status, no terminal needed.
TEST(VirtualRemoteCommandLine, RefusesWhatItCannotRun) {
    char pattern[] = "/tmp/rckeyd-vremote.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    std::ofstream(dir + "/empty.xml") << "<key_xml></key_xml>\n";
    mkfifo((dir + "/" BENCH_IR_NODE).c_str(), 0600);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{}, 2, "-k KEYMAP or -b DIR is needed"},
        {{"-b", dir, "-d", dir}, 2, "-b drives a running daemon: no -d and no daemon options"},
        {{"-k", dir + "/missing.xml"}, 1, "cannot read " + dir + "/missing.xml"},
        {{"-k", dir + "/empty.xml"}, 1, dir + "/empty.xml gives no key"},
        {{"-b", dir, "-k", KEYMAP_SAMPLE}, 1, "no daemon has " + dir + "/zq_ir open"},
        {{"-k", KEYMAP_SAMPLE}, 2, "needs a terminal on standard input and output"},
        {{"-h"}, 0, "f          KEY_FN_S, the mouse-mode key"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {REMOTE_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult run = run_command(args);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
