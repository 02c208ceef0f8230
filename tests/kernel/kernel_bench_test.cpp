// SPDX-License-Identifier: Apache-2.0
// The unmodified daemon on a real Linux kernel under qemu (the kernel bench): its devices are
// character devices served from user space, its keys real input events. Each scenario runs on
// the kernel bench and, where the host bench can run it too, on the host bench, and the records
// must agree; the events the kernel delivered must be the ones the injected requests ask for,
// event by event, and nothing may be left pressed in the kernel's key state.
//
// Without the machine (scripts/kernel-image) the tests are skipped, saying what is missing;
// with RCKEYD_KERNEL_REQUIRED set (scripts/test --kernel under CI) they fail instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "bench_records.h"
#include "process.h"
#include "test_files.h"
#include "vm.h"
#include "vm_protocol.h"

namespace {

struct Outcome {
    std::map<std::string, std::string> files;
    BenchEnd end = BENCH_END_RUNNING;
    std::string end_text;
    bool synced = false;
};

struct Scenario {
    const char* name;
    std::vector<std::string> args;
    std::string keys;
    bool ends_by_itself = false;  // a one-shot command: no keys, no stop
    std::map<std::string, std::string> files;
    bool every_read = false;  // the reads' own lines agree too, as timing cannot move them
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

const char* const RECORDS[] = {BENCH_STDOUT, BENCH_STDERR,   BENCH_IR_LOG,    BENCH_VINPUT_LOG,
                               BENCH_AM_LOG, BENCH_EXEC_LOG, BENCH_EVDEV_LOG, BENCH_AVC_LOG,
                               VM_PRESSED,   VM_CONSOLE,     VM_KERNEL_LOG};

Outcome run(const Scenario& s, bool kernel) {
    BenchSetup setup;
    setup.kernel = kernel;
    setup.has_key_map = true;
    setup.key_map = read_file(SAMPLE_KEY_MAP);
    setup.files = s.files;
    Bench bench;
    Outcome o;
    if (!bench_create(&bench, setup) || !bench_start(&bench, s.args)) {
        ADD_FAILURE() << "cannot set up the bench";
        bench_remove(&bench);
        return o;
    }
    if (s.ends_by_itself) {
        bench_wait(&bench, 120000);
    } else {
        o.synced = bench_feed(&bench, s.keys) && bench_sync(&bench, 120000);
        bench_stop(&bench);
    }
    o.end = bench_end(&bench);
    o.end_text = bench_end_text(&bench);
    for (const char* name : RECORDS) o.files[name] = bench_read(&bench, name);
    bench_remove(&bench);
    return o;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Standard error without Debian's liblog, which writes the Android log there where the host
// bench takes it into android.log.
std::string without_liblog(const std::string& err) {
    std::vector<std::string> kept;
    for (const std::string& line : lines_of(err)) {
        if (!bench_liblog_line(line.c_str())) kept.push_back(line);
    }
    return joined(kept);
}

// The kernel also closes the node when the daemon ends without closing it, which no C library
// call shows the host bench: the kernel's log without that last close, where the host's has none.
const char EXIT_CLOSE[] = "close -> 0\n";

bool ends_in_close(const std::string& log) {
    size_t n = strlen(EXIT_CLOSE);
    return log.size() >= n && log.compare(log.size() - n, n, EXIT_CLOSE) == 0;
}

size_t closes(const std::string& log) {
    size_t n = 0;
    for (const std::string& line : lines_of(log)) n += line + "\n" == EXIT_CLOSE;
    return n;
}

// A close of the daemon's own (a dump's query of the decoders) may end the host's log too.
std::string without_exit_close(std::string kernel_log, const std::string& host_log) {
    if (ends_in_close(kernel_log) && closes(kernel_log) > closes(host_log)) {
        kernel_log.erase(kernel_log.size() - strlen(EXIT_CLOSE));
    }
    return kernel_log;
}

std::string key_name(unsigned code) {
    const char* name = libevdev_event_code_get_name(EV_KEY, code);
    return name != nullptr ? name : std::to_string(code);
}

// The events a kernel input device delivers for the injected requests: a key's change of
// state, a move that is not zero, a change of the button, each batch ended by a report.
std::string expected_events(const std::string& vinput_log) {
    std::map<int, bool> down;
    std::string events;
    for (const std::string& line : lines_of(vinput_log)) {
        BenchVinputEvent e;
        if (!bench_vinput_parse(line.c_str(), &e) || !bench_vinput_injected(e)) continue;
        std::string batch;
        auto key = [&](int code, bool pressed) {
            if (down[code] == pressed) return;
            down[code] = pressed;
            batch += "EV_KEY " + key_name(code) + " " + (pressed ? "1" : "0") + "\n";
        };
        if (e.request == VINPUT_IOC_KEY) {
            key(e.words[0], e.words[1] != 0);
        } else {
            if (e.words[1] != 0) batch += "EV_REL REL_X " + std::to_string(e.words[1]) + "\n";
            if (e.words[2] != 0) batch += "EV_REL REL_Y " + std::to_string(e.words[2]) + "\n";
            key(BTN_LEFT, e.words[0] != 0);
        }
        if (!batch.empty()) events += batch + "EV_SYN SYN_REPORT 0\n";
    }
    return events;
}

class KernelBench : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string missing = vm_missing();
        if (missing.empty()) return;
        if (getenv("RCKEYD_KERNEL_REQUIRED") != nullptr) FAIL() << missing;
        GTEST_SKIP() << missing;
    }

    // The machine's and the daemon's logs, when the scenario failed.
    void TearDown() override {
        if (!HasFailure() || kernel_.files.empty()) return;
        for (const char* name : {VM_CONSOLE, VM_KERNEL_LOG, BENCH_STDOUT, BENCH_STDERR}) {
            std::string text = kernel_.files[name];
            if (text.size() > 6000) text = "...\n" + text.substr(text.size() - 6000);
            std::cout << "==== kernel bench " << name << "\n" << text;
        }
    }

    // The kernel's events are those the requests ask for, and nothing is left pressed.
    void expect_kernel_events() {
        EXPECT_EQ(kernel_.files[BENCH_EVDEV_LOG], expected_events(kernel_.files[BENCH_VINPUT_LOG]));
        std::vector<std::string> pressed = lines_of(kernel_.files[VM_PRESSED]);
        ASSERT_FALSE(pressed.empty());
        EXPECT_EQ(pressed.back(), "pressed: none");
    }

    Outcome kernel_;
};

class KernelMatchesHost : public KernelBench, public ::testing::WithParamInterface<Scenario> {};

TEST_P(KernelMatchesHost, RecordsAgreeAndTheKernelDeliversTheEvents) {
    const Scenario& s = GetParam();
    Outcome host = run(s, false);
    kernel_ = run(s, true);
    EXPECT_EQ(kernel_.end, host.end) << kernel_.end_text << " / " << host.end_text;
    EXPECT_EQ(kernel_.synced, host.synced);
    EXPECT_EQ(kernel_.files[BENCH_STDOUT], host.files[BENCH_STDOUT]);
    EXPECT_EQ(without_liblog(kernel_.files[BENCH_STDERR]), host.files[BENCH_STDERR]);
    std::string host_requests = bench_config_requests(host.files[BENCH_IR_LOG]);
    EXPECT_EQ(without_exit_close(bench_config_requests(kernel_.files[BENCH_IR_LOG]), host_requests),
              host_requests);
    if (s.every_read) {
        EXPECT_EQ(without_exit_close(kernel_.files[BENCH_IR_LOG], host.files[BENCH_IR_LOG]),
                  host.files[BENCH_IR_LOG]);
    }
    EXPECT_EQ(kernel_.files[BENCH_VINPUT_LOG], host.files[BENCH_VINPUT_LOG]);
    EXPECT_EQ(kernel_.files[BENCH_AM_LOG], host.files[BENCH_AM_LOG]);
    EXPECT_EQ(kernel_.files[BENCH_EXEC_LOG], host.files[BENCH_EXEC_LOG]);
    if (!s.ends_by_itself) expect_kernel_events();
}

std::string read_demo_keys() { return read_file(SAMPLE_KEYS); }

INSTANTIATE_TEST_SUITE_P(
    Scenarios, KernelMatchesHost,
    ::testing::Values(
        // Keys, mouse mode from the remote, the power key's broadcast (the bench's am in the
        // machine) and browser mode through `service call`.
        Scenario{"Demo", {}, read_demo_keys(), false, {}, false},
        // The box's service and dumpsys print what the host's print: a reply of more than one
        // row, a refused call's error, the list, a lone service's dump asked with -a.
        Scenario{"BinderTools",
                 {},
                 "exec service call service.infrared 1598968902\n"
                 "exec service call service.infrared 7 s16 abc\n"
                 "exec service call service.infrared 1\n"
                 "exec service call service.infrared 2\n"
                 "exec service list\n"
                 "exec service check service.infrared\n"
                 "exec service check service.none\n"
                 "exec dumpsys -l\n"
                 "exec dumpsys | head -n 2\n"
                 "press 0xfe01ff00\n",
                 false,
                 {},
                 false},
        // A key held when SIGTERM comes is released before the daemon ends.
        Scenario{"SigtermWithAKeyHeld", {}, "down 0xe916ff00\n", false, {}, false},
        // SIGTERM while a read waits out a long time-out: the driver's read ends with EINTR.
        Scenario{"SigtermInAWaitingRead", {"-T", "10000"}, "down 0xe916ff00\n", false, {}, true},
        // The one-shot commands; a set lets start-up go on.
        Scenario{"ListProtocols", {"-l"}, "", true, {}, false},
        Scenario{
            "GetProtocol", {"-g", "credit"}, "", true, {{BENCH_IR_PROTOCOLS, "1 credit\n"}}, false},
        Scenario{"SetProtocol",
                 {"-s", "credit", "-e", "1", "-s", "tc9012", "-e", "0"},
                 "press 0xfe01ff00\n",
                 false,
                 {{BENCH_IR_PROTOCOLS, "1 tc9012\n"}},
                 false},
        Scenario{"SetProtocolRefused",
                 {"-s", "credit", "-e", "1"},
                 "press 0xfe01ff00\n",
                 false,
                 {{BENCH_IR_FAIL, "0x4004510b EIO\n"}},
                 false}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// SIGKILL leaves the held key pressed in the kernel, where no user-space stand-in can see it;
// the restarted daemon's start-up releases it.
TEST_F(KernelBench, SigkillLeavesAKeyPressedThatTheRestartReleases) {
    Scenario s{"SigkillRestart",
               {},
               "down 0xe916ff00\n"
               "exec touch \"$RCKEYD_BENCH/" VM_RESTART
               "\" && kill -KILL \"$RCKEYD_PID\"\n"
               "press 0xfe01ff00\n",
               false,
               {},
               false};
    kernel_ = run(s, true);
    EXPECT_TRUE(kernel_.synced);
    std::vector<std::string> pressed = lines_of(kernel_.files[VM_PRESSED]);
    EXPECT_EQ(pressed, (std::vector<std::string>{"pressed: KEY_UP", "pressed: none"}));
    std::string events = kernel_.files[BENCH_EVDEV_LOG];
    EXPECT_EQ(events,
              "EV_KEY KEY_UP 1\nEV_SYN SYN_REPORT 0\n"  // held, then the SIGKILL
              "EV_KEY KEY_UP 0\nEV_SYN SYN_REPORT 0\n"  // the restart's release
              "EV_KEY KEY_1 1\nEV_SYN SYN_REPORT 0\nEV_KEY KEY_1 0\nEV_SYN SYN_REPORT 0\n");
}

// A dump to a reader that never reads costs only that dump: keys go on meanwhile, and so do
// dumps while keys flow.
TEST_F(KernelBench, DumpsNeverHoldTheKeys) {
    Scenario s{"Dumps",
               {},
               "press 0xfe01ff00\n"
               "exec mkfifo /tmp/stuck && (exec 3<>/tmp/stuck; dd if=/dev/zero bs=4096 count=16 "
               ">&3 2>/dev/null; dumpsys service.infrared >&3 2>&1) >/dev/null 2>&1 &\n"
               "exec (for i in 1 2 3; do dumpsys service.infrared >/dev/null; done) "
               ">/dev/null 2>&1 &\n"
               "press 0xfd02ff00\npress 0xfc03ff00\npress 0xfb04ff00\n"
               "exec dumpsys service.infrared | grep -E '^  (keys read|keys injected):'\n",
               false,
               {},
               false};
    kernel_ = run(s, true);
    EXPECT_TRUE(kernel_.synced);
    std::string log = kernel_.files[BENCH_EXEC_LOG];
    EXPECT_NE(log.find("  keys read: 8\n"), std::string::npos) << log;
    expect_kernel_events();
}

// A person's virtual box: rckeyd-bench --kernel -l, driven by rckeyd-key -b DIR, with the
// dump asked in the machine as rckeyd-remote -b DIR asks it; Ctrl-C ends it with the record.
TEST_F(KernelBench, LiveBenchIsDrivenByTheBenchTools) {
    std::string dir = make_test_dir("rckeyd-kernel-live");
    ASSERT_FALSE(dir.empty());
    std::string bench_dir = dir + "/bench";
    pid_t tool = fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        execl(BENCH_TOOL, BENCH_TOOL, "--kernel", "-l", "-d", bench_dir.c_str(), "-k",
              SAMPLE_KEY_MAP, static_cast<char*>(nullptr));
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!vm_bench_running(bench_dir) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(vm_bench_running(bench_dir)) << read_file(dir + "/out");
    ProcessResult key = process_run({KEY_TOOL, "-b", bench_dir, "press", "0xed12ff00"});
    EXPECT_EQ(key.status, 0) << key.err;
    std::string dump;
    for (int i = 0; i < 100 && dump.find("  keys read: 2\n") == std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Until the service has registered, the machine's dumpsys finds none.
        vm_command(bench_dir, "dumpsys service.infrared", &dump);
    }
    EXPECT_NE(dump.find("  keys read: 2\n"), std::string::npos) << dump;
    kill(tool, SIGINT);
    int status = -1;
    waitpid(tool, &status, 0);
    std::string record = read_file(dir + "/out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << record;
    EXPECT_NE(record.find("==== input events as the kernel delivered them (evdev.log)\n"
                          "EV_KEY KEY_POWER 1\nEV_SYN SYN_REPORT 0\n"
                          "EV_KEY KEY_POWER 0\nEV_SYN SYN_REPORT 0\n"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("broadcast -a "), std::string::npos) << record;
    kernel_.files[BENCH_STDOUT] = read_file(bench_dir + "/" BENCH_STDOUT);
    kernel_.files[VM_CONSOLE] = read_file(bench_dir + "/" VM_CONSOLE);
    process_run({"/bin/rm", "-rf", dir});
}

// The record as rckeyd-bench prints it, by section title.
std::map<std::string, std::string> record_sections(const std::string& record) {
    std::map<std::string, std::string> sections;
    std::string title;
    for (const std::string& line : lines_of(record)) {
        if (line.rfind("==== ", 0) == 0) {
            title = line;
            sections[title];
        } else {
            sections[title] += line + "\n";
        }
    }
    return sections;
}

// rckeyd-bench --kernel prints the host bench's record, and the kernel's own two records.
TEST_F(KernelBench, RecordOfTheDemoIsTheHostBenchs) {
    auto record = [](bool kernel) {
        std::vector<std::string> argv = {BENCH_TOOL, "-k", SAMPLE_KEY_MAP, "-s", SAMPLE_KEYS};
        if (kernel) argv.insert(argv.begin() + 1, "--kernel");
        ProcessOptions options;
        options.timeout_ms = 120000;
        ProcessResult run = process_run(argv, options);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        return record_sections(run.out);
    };
    std::map<std::string, std::string> host = record(false);
    std::map<std::string, std::string> kernel = record(true);
    const std::string evdev = "==== input events as the kernel delivered them (evdev.log)";
    const std::string avc = "==== SELinux denials (avc.log)";
    EXPECT_NE(kernel[evdev].find("EV_KEY KEY_POWER 1\n"), std::string::npos);
    EXPECT_EQ(kernel.count(avc), 1u);
    const std::string requests = "==== IR driver requests (without the per-read ones)";
    kernel[requests] = without_exit_close(kernel[requests], host[requests]);
    for (auto& [title, text] : host) {
        if (title.rfind("==== Android log", 0) == 0) continue;
        EXPECT_EQ(kernel[title], text) << title;
    }
}

}  // namespace
