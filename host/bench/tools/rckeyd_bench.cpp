// SPDX-License-Identifier: Apache-2.0
// Runs rckeyd on a bench of simulated drivers, feeds it a key script, and prints a readable
// record of what it printed, sent to the IR driver, injected, broadcast and logged.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_records.h"
#include "event_notes.h"
#include "tool_options.h"
#include "vm.h"
#include "vm_protocol.h"

static volatile sig_atomic_t g_interrupted = 0;
static volatile pid_t g_daemon_pid = -1;
static volatile sig_atomic_t g_live = 0;
// On the kernel bench, the file that asks the machine to stop the daemon (vm_protocol.h).
static char g_vm_stop[4096];

// Ctrl-C or a stop: the live loop stops the daemon itself; a scripted run has it stopped now,
// so the feed and the sync end and the record still comes.
static void runner_on_signal(int) {
    g_interrupted = 1;
    if (g_live) return;
    if (g_vm_stop[0] != '\0') {
        int fd = open(g_vm_stop, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t written = write(fd, "TERM\n", 5);
            (void)written;
            close(fd);
        }
    } else if (g_daemon_pid > 0) {
        kill(g_daemon_pid, SIGTERM);
    }
}

static void runner_usage(FILE* out, const char* program) {
    fprintf(out,
            "usage: %s [--kernel] [-k KEYMAP] [-s KEYS] [-d DIR] [-l] [-m NODE]... [-F NAME=FILE]..."
            " [-E NAME=VALUE]... [-- RCKEYD-OPTIONS]\n"
            "       %s -h|--help\n"
            "  -k KEYMAP     key map standing for /etc/key.xml (none: the daemon finds no map)\n"
            "  -s KEYS       key script fed once the daemon runs (see rckeyd-key -h)\n"
            "  -d DIR        bench directory, kept afterwards (default: a temporary one): a new or\n"
            "                empty folder (mktemp -d) or one a bench made, that no other user can\n"
            "                change\n"
            "  -l            live: keep the daemon running until Ctrl-C, for rckeyd-key; each key\n"
            "                read (mapped or not) and each injected event shows as it comes\n"
            "  -m NODE       leave the device node NODE out (zq_ir or vinput), as on a box\n"
            "                whose driver is not loaded: opening it fails with ENOENT\n"
            "  -F NAME=FILE  put FILE into the bench as NAME (ir.fail, ir.protocols, ...)\n"
            "  -E NAME=VALUE environment of the daemon (not with --kernel)\n"
            "  --kernel      run the daemon on a real Linux kernel under qemu, its devices served\n"
            "                from user space (CUSE), its events read back from the kernel; the\n"
            "                record adds evdev.log and avc.log, and key script commands run in\n"
            "                the machine (scripts/kernel-image makes it)\n"
            "Exit status: 0 when rckeyd handled every key or ended by itself with status 0;\n"
            "1 when it crashed, ended by itself with another status, did not handle every key,\n"
            "did not end when stopped, or a command of the key script failed; 2 for a bad\n"
            "option or key script line.\n",
            program, program);
}

// A usage error: its reason, then the usage; exit status 2.
static int runner_usage_error(const char* program, const std::string& why) {
    fprintf(stderr, "%s: %s\n", program, why.c_str());
    runner_usage(stderr, program);
    return 2;
}

// A word the shell reads back as it is.
static std::string runner_shell_word(const std::string& text) {
    if (!text.empty() &&
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                               "_./+,:=@%-") == std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

static bool runner_slurp(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    *text = buf.str();
    return true;
}

static void runner_section(const char* title, const std::string& text) {
    printf("==== %s\n", title);
    if (text.empty()) {
        printf("(none)\n");
    } else {
        fwrite(text.data(), 1, text.size(), stdout);
        if (text.back() != '\n') printf("\n(no line end)\n");
    }
}

// What a line of the log is to the releases start-up makes before any key, of what an earlier
// run may have left pressed: every key a key name gives, then the pointer button.
enum RunnerStartLine { RUNNER_OTHER, RUNNER_KEY_RELEASE, RUNNER_BUTTON_RELEASE };
static RunnerStartLine runner_start_line(const std::string& line) {
    BenchVinputEvent e;
    if (!bench_vinput_parse(line.c_str(), &e) || e.bad_address) return RUNNER_OTHER;
    const int32_t* w = e.words;
    if (e.request == VINPUT_IOC_POINTER && w[0] == 0 && w[1] == 0 && w[2] == 0) {
        return RUNNER_BUTTON_RELEASE;
    }
    return e.request == VINPUT_IOC_KEY && w[1] == 0 ? RUNNER_KEY_RELEASE : RUNNER_OTHER;
}

// How many of the log's first lines are those releases.
static size_t runner_start_releases(const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); i++) {
        RunnerStartLine kind = runner_start_line(lines[i]);
        if (kind == RUNNER_BUTTON_RELEASE) return i + 1;
        if (kind != RUNNER_KEY_RELEASE) return 0;
    }
    return 0;
}

// One line for the start's key releases, some hundreds.
static std::string runner_start_summary(size_t keys) {
    return "(" + std::to_string(keys) +
           " key releases at start, one for each code a key name gives, in code order)";
}

// The injected events as recorded, each with what it means beside it.
static std::string runner_explain_events(const std::string& log) {
    std::istringstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    size_t at_start = runner_start_releases(lines);
    std::string out;
    if (at_start > 0) out += runner_start_summary(at_start - 1) + "\n";
    for (size_t i = at_start > 0 ? at_start - 1 : 0; i < lines.size(); i++) {
        out += event_annotated(lines[i]) + (i < at_start ? ", at start" : "") + "\n";
    }
    return out;
}

// The tools beside this one, in the one folder of the build's programs.
static std::string runner_tool(const char* name) { return std::string(RCKEYD_BIN_DIR "/") + name; }

// The start's releases, held back until they turn out to be them: one line stands for them.
struct RunnerStart {
    bool open = true;
    std::vector<std::string> held;
};

static void runner_show_event(RunnerStart* start, const std::string& line) {
    if (start->open) {
        RunnerStartLine kind = runner_start_line(line);
        if (kind == RUNNER_KEY_RELEASE) {
            start->held.push_back(line);
            return;
        }
        start->open = false;
        if (kind == RUNNER_BUTTON_RELEASE) {
            fprintf(stderr, "%s\n%s, at start\n", runner_start_summary(start->held.size()).c_str(),
                    event_annotated(line).c_str());
            return;
        }
        for (const std::string& h : start->held)
            fprintf(stderr, "%s\n", event_annotated(h).c_str());
    }
    fprintf(stderr, "%s\n", event_annotated(line).c_str());
}

// Prints what the bench's records gained since the last look: each key read with what the key
// map makes of it, each key dropped, each injected event and each broadcast, annotated.
static void runner_show_records(BenchFollow* reads, BenchFollow* events, BenchFollow* broadcasts,
                                BenchFollow* requests, const KeyMapTable* tables,
                                RunnerStart* start) {
    for (const std::string& line : bench_follow_lines(reads)) {
        fprintf(stderr, "%s\n", event_key_read_annotated(line, tables).c_str());
    }
    // A key the driver dropped, as its decoder is off, never reaches the daemon.
    for (const std::string& line : bench_follow_lines(requests)) {
        std::string dropped = event_key_dropped_annotated(line);
        if (!dropped.empty()) fprintf(stderr, "%s\n", dropped.c_str());
    }
    // A broadcast goes before the press of its key is injected.
    for (const std::string& line : bench_follow_lines(broadcasts)) {
        fprintf(stderr, "%s\n", event_broadcast_annotated(line).c_str());
    }
    for (const std::string& line : bench_follow_lines(events)) runner_show_event(start, line);
}

// -l: what the key script and the start did, then the hints, each runnable as printed, last so
// that they stay on the screen; then every key read, event injected and broadcast as they
// come, until Ctrl-C or the daemon's end.
static void runner_live(Bench* bench) {
    const KeyMapTable* tables = g_key_map_tables;
    std::string key_map = bench->dir + "/" BENCH_KEY_MAP;
    uint64_t code = 0x807f00ff;
    bool mapped = access(key_map.c_str(), F_OK) == 0 && event_key_map_load(key_map) &&
                  event_key_map_sample(tables, &code);
    if (!mapped) key_map_load_remotes(nullptr, 0);
    BenchFollow reads, events, broadcasts, requests;
    reads.path = bench->dir + "/" BENCH_IR_KEYS;
    events.path = bench->dir + "/" BENCH_VINPUT_LOG;
    broadcasts.path = bench->dir + "/" BENCH_AM_LOG;
    requests.path = bench->dir + "/" BENCH_IR_LOG;
    RunnerStart start;
    runner_show_records(&reads, &events, &broadcasts, &requests, tables, &start);
    std::string dir = runner_shell_word(bench->dir);
    char code_text[32];
    snprintf(code_text, sizeof code_text, "0x%llx", static_cast<unsigned long long>(code));
    fprintf(stderr, "rckeyd runs on the %s %s\npress keys:     %s -b %s press %s%s\n",
            bench->kernel ? "kernel bench" : "bench", bench->dir.c_str(),
            runner_shell_word(runner_tool("rckeyd-key")).c_str(), dir.c_str(), code_text,
            mapped ? "" : "   (the bench has no key map: no code is mapped)");
    if (bench->kernel) {
        // The service is the machine's: the remote asks it through the machine's dumpsys.
        fprintf(stderr,
                "its remote:     %s -b %s (its bottom line is the dump's count)\n"
                "kernel events:  tail -f %s/%s\n",
                runner_shell_word(runner_tool("rckeyd-remote")).c_str(), dir.c_str(), dir.c_str(),
                BENCH_EVDEV_LOG);
    } else {
        fprintf(stderr,
                "the remote:     %s -b %s   (the PC keyboard as the remote)\n"
                "its dump:       %s -b %s service.infrared\n",
                runner_shell_word(runner_tool("rckeyd-remote")).c_str(), dir.c_str(),
                runner_shell_word(runner_tool("rckeyd-dumpsys")).c_str(), dir.c_str());
    }
    fprintf(stderr,
            "watch it:       tail -f %s/stdout; each key read, injected event and broadcast"
            " follows here\n"
            "Ctrl-C stops it and prints the record.\n",
            dir.c_str());
    for (bool running = true; running;) {
        running = !g_interrupted && bench_running(bench);
        runner_show_records(&reads, &events, &broadcasts, &requests, tables, &start);
        if (running) usleep(50 * 1000);
    }
}

int main(int argc, char* argv[]) {
    BenchSetup setup;
    std::string keys;
    bool live = false;
    opterr = 0;
    int opt;
    static const option long_options[] = {{"help", no_argument, nullptr, 'h'},
                                          {"kernel", no_argument, nullptr, 'K'},
                                          {"version", no_argument, nullptr, TOOL_VERSION_OPTION},
                                          {nullptr, 0, nullptr, 0}};
    while ((opt = getopt_long(argc, argv, ":k:s:d:lm:F:E:h", long_options, nullptr)) != -1) {
        std::string arg = optarg ? optarg : "";
        size_t eq = arg.find('=');
        switch (opt) {
            case 'k':
                if (!runner_slurp(arg, &setup.key_map)) {
                    fprintf(stderr, "%s: cannot read %s\n", argv[0], optarg);
                    return 1;
                }
                setup.has_key_map = true;
                break;
            case 's':
                if (!runner_slurp(arg, &keys)) {
                    fprintf(stderr, "%s: cannot read %s\n", argv[0], optarg);
                    return 1;
                }
                break;
            case 'd':
                setup.dir = arg;
                break;
            case 'l':
                live = true;
                break;
            case 'm':
                if (arg == BENCH_IR_NODE) {
                    setup.ir_node = false;
                } else if (arg == BENCH_VINPUT_NODE) {
                    setup.vinput_node = false;
                } else {
                    return runner_usage_error(
                        argv[0], "-m wants " BENCH_IR_NODE " or " BENCH_VINPUT_NODE ", not " + arg);
                }
                break;
            case 'K':
                setup.kernel = true;
                break;
            case 'F': {
                // NAME is a file of the bench: with a '/' it would land outside it, and stay.
                std::string name = eq == std::string::npos ? "" : arg.substr(0, eq);
                if (name.find('/') != std::string::npos || name == "." || name == "..") {
                    return runner_usage_error(
                        argv[0], "-F wants NAME=FILE, NAME a file of the bench, not " + name);
                }
                if (name.empty()) return runner_usage_error(argv[0], "-F wants NAME=FILE");
                if (const char* made = bench_file_made(name)) {
                    return runner_usage_error(argv[0], "-F " + name + ": " + made);
                }
                if (!runner_slurp(arg.substr(eq + 1), &setup.files[name])) {
                    fprintf(stderr, "%s: cannot read %s\n", argv[0], arg.substr(eq + 1).c_str());
                    return 1;
                }
                break;
            }
            case 'E':
                if (eq == std::string::npos || eq == 0) {
                    return runner_usage_error(argv[0], "-E wants NAME=VALUE");
                }
                setup.env[arg.substr(0, eq)] = arg.substr(eq + 1);
                break;
            case TOOL_VERSION_OPTION:
                return tool_version(argv[0]);
            case 'h':
                runner_usage(stdout, argv[0]);
                return 0;
            default:
                return runner_usage_error(argv[0], tool_option_error(opt, argv));
        }
    }
    if (!setup.ir_node && !keys.empty()) {
        return runner_usage_error(argv[0],
                                  "-m " BENCH_IR_NODE " leaves no node to feed -s KEYS to");
    }
    std::vector<std::string> args(argv + optind, argv + argc);
    // A bad line is found before anything runs, so a run never stops halfway through a script.
    std::vector<BenchScriptItem> items;
    std::string script_error;
    if (!bench_script_parse(keys, true, &items, &script_error)) {
        fprintf(stderr, "%s: %s\n", argv[0], script_error.c_str());
        return 2;
    }

    if (setup.kernel) {
        std::string missing = vm_missing();
        if (!missing.empty()) {
            fprintf(stderr, "%s: the kernel bench cannot run:\n%s", argv[0], missing.c_str());
            return 1;
        }
        if (!setup.env.empty()) return runner_usage_error(argv[0], "-E does not go with --kernel");
        if (!setup.ir_node || !setup.vinput_node) {
            return runner_usage_error(argv[0], "-m does not go with --kernel");
        }
    }
    Bench bench;
    bool keep = !setup.dir.empty();
    signal(SIGINT, runner_on_signal);
    signal(SIGTERM, runner_on_signal);
    signal(SIGHUP, runner_on_signal);
    if (!bench_create(&bench, setup)) {
        fprintf(stderr, "%s: %s\n", argv[0], bench.error.c_str());
        return 1;
    }
    if (!bench_start(&bench, args)) {
        fprintf(stderr, "%s: cannot set up the bench\n", argv[0]);
        return 1;
    }
    if (bench.kernel) {
        snprintf(g_vm_stop, sizeof g_vm_stop, "%s/%s", bench.dir.c_str(), VM_STOP);
        if (g_interrupted) vm_signal(&bench, "TERM");
    } else {
        g_daemon_pid = bench.pid;
        // A stop that came before the daemon's pid was known.
        if (g_interrupted) kill(bench.pid, SIGTERM);
    }
    bool fed = setup.ir_node && bench_feed(&bench, keys);
    // Without the IR node nothing can be fed: start-up and how the daemon ends are the run.
    for (int i = 0; !setup.ir_node && !live && i < 1000 && !g_interrupted && bench_running(&bench);
         i++) {
        usleep(10 * 1000);
    }
    // Live with nothing to feed, a daemon whose reads fail (ir.fail) is not waited for long.
    bool synced = fed && bench_sync(&bench, live && items.empty() ? 10000 : 60000);
    if (live && !g_interrupted) {
        g_live = 1;
        if (!synced && setup.ir_node && bench_running(&bench)) {
            fprintf(stderr,
                    "rckeyd has not read the bench's first frame: do its reads fail (%s)?\n",
                    BENCH_IR_FAIL);
        }
        runner_live(&bench);
        // Reads that failed may have come back meanwhile.
        if (!synced && bench_running(&bench)) synced = bench_sync(&bench, 2000);
    }
    g_daemon_pid = -1;
    bench_stop(&bench);
    // Asked for, from the terminal or by a signal to the bench: a stop, not a crash.
    if (g_interrupted) bench.stopped = true;

    runner_section("rckeyd standard output", bench_read(&bench, "stdout"));
    // On the kernel bench Debian's liblog writes the Android log to standard error.
    std::string err = bench_read(&bench, "stderr");
    std::string android_log = bench_read(&bench, BENCH_ANDROID_LOG);
    if (bench.kernel) {
        std::string rest;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) {
            (bench_liblog_line(line.c_str()) ? android_log : rest) += line + "\n";
        }
        err = rest;
    }
    runner_section("rckeyd standard error", err);
    runner_section("IR driver requests (without the per-read ones)",
                   bench_config_requests(bench_read(&bench, BENCH_IR_LOG)));
    runner_section("injected input events (vinput.log, with what each means)",
                   runner_explain_events(bench_read(&bench, BENCH_VINPUT_LOG)));
    runner_section("broadcasts", bench_read(&bench, BENCH_AM_LOG));
    runner_section(
        bench.kernel ? "Android log (Debian's liblog, from standard error)" : "Android log",
        android_log);
    std::string commands = bench_read(&bench, BENCH_EXEC_LOG);
    if (!commands.empty()) runner_section("commands the key script ran", commands);
    if (bench.kernel) {
        runner_section("input events as the kernel delivered them (evdev.log)",
                       bench_read(&bench, BENCH_EVDEV_LOG));
        runner_section("SELinux denials (avc.log)", bench_read(&bench, BENCH_AVC_LOG));
    }
    // Exit status: 0 when the daemon ran as asked, 1 when it crashed, failed or did not get
    // through the keys.
    int status = 0;
    BenchEnd end = bench_end(&bench);
    if (end == BENCH_END_STOPPED) {
        printf("==== rckeyd %s, stopped by the bench\n",
               synced ? "handled every key" : "did not handle every key");
        if (!synced) status = 1;
    } else {
        printf("==== rckeyd %s\n", bench_end_text(&bench).c_str());
        if (end != BENCH_END_EXITED) status = 1;
    }
    if (keep) {
        if (bench.ir_fd >= 0) close(bench.ir_fd);
    } else {
        bench_remove(&bench);
    }
    return status;
}
