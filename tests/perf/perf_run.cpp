// SPDX-License-Identifier: Apache-2.0
// Runs the real rckeyd binary (or the floor) on the host bench and measures it from outside:
// the key path over many keys, start-up to the first key read, and private memory. Prints one
// "name=value" line per figure; scripts/bench makes the table.
//
//   perf_run keys daemon|floor KEYS [CALLGRIND_OUT]  time per key; under callgrind with a file
//   perf_run matrix KEYS DIR                          instructions per key under callgrind
//                                                     (profiles in DIR), of the daemon for
//                                                     each table size and place of the code,
//                                                     and of the floor beside them
//   perf_run startup RUNS [CALLGRIND_PREFIX]          median and fastest of each kind of start
//                                                     (below), or one of each under callgrind
//   perf_run memory KEYS                              Private_Dirty after start-up and keys
//   perf_run idle SECONDS [OPTION...]                 wake-ups, CPU time and driver requests
//                                                     while no key comes, with these options
//   perf_run failing SECONDS read|request|zero        CPU time and passes while every pass
//                                                     fails at once: the driver's read fails,
//                                                     its read time-out request fails, or -T 0
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "ir/ir.h"
#include "perf_fixture.h"
#include "service/infrared_client.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* PROTOCOL = "nec full 2headers";
// How long a daemon under callgrind may take to come up or to work through its keys.
constexpr int READY_TIMEOUT_MS = 120000;
constexpr int KEYS_TIMEOUT_MS = 3600 * 1000;

std::string g_floor_path;  // next to this program

struct Frame {
    BenchFrameHeader header;
    IrKeyRecordBytes record;
};
static_assert(sizeof(Frame) == 64 && PIPE_BUF % sizeof(Frame) == 0,
              "whole frames fill each write of PIPE_BUF bytes");

Frame frame_of(int status, uint64_t code) {
    Frame f;
    f.header = {BENCH_FRAME_RECORD, IR_KEY_RECORD_SIZE};
    f.record = ir_key_record_pack(status, 0, code, PROTOCOL);
    return f;
}

// Every code pressed and released in turn: the dispatch benchmark's round.
std::vector<Frame> round_of_presses() {
    std::vector<Frame> frames;
    for (uint64_t code : perf_pressed_codes()) {
        frames.push_back(frame_of(KEY_STATUS_DOWN, code));
        frames.push_back(frame_of(KEY_STATUS_UP, code));
    }
    return frames;
}

// Writes count frames, going round frames, in writes of at most PIPE_BUF bytes: each arrives
// whole and the driver never waits for the feeder.
bool feed_frames(int fd, const std::vector<Frame>& frames, long count) {
    constexpr size_t BATCH = PIPE_BUF / sizeof(Frame);
    Frame batch[BATCH];
    size_t next = 0;
    while (count > 0) {
        size_t n = std::min<long>(count, BATCH);
        for (size_t i = 0; i < n; i++) {
            batch[i] = frames[next];
            next = (next + 1) % frames.size();
        }
        const char* p = reinterpret_cast<const char*>(batch);
        size_t size = n * sizeof(Frame);
        ssize_t w;
        do {
            w = write(fd, p, size);
        } while (w < 0 && errno == EINTR);
        if (w != static_cast<ssize_t>(size)) return false;
        count -= n;
    }
    return true;
}

bool feed_sync_frame(int fd, const char* id) {
    char frame[sizeof(BenchFrameHeader) + 64];
    BenchFrameHeader header = {BENCH_FRAME_SYNC, static_cast<uint32_t>(strlen(id))};
    memcpy(frame, &header, sizeof header);
    memcpy(frame + sizeof header, id, header.length);
    size_t size = sizeof header + header.length;
    return write(fd, frame, size) == static_cast<ssize_t>(size);
}

BenchSetup setup_with_map(bool key_map) {
    BenchSetup setup;
    setup.has_key_map = key_map;
    if (key_map) setup.key_map = perf_key_map_xml();
    return setup;
}

// As bench_start, for any program: argv[0] is its path.
bool spawn(Bench* bench, const std::vector<std::string>& args) {
    std::vector<std::string> text = args;
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string out = bench->dir + "/stdout", err = bench->dir + "/stderr";
    std::string path = std::string(bench_command_dir()) + ":" + getenv("PATH");
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int i = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || i < 0) _exit(127);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        setenv("PATH", path.c_str(), 1);
        setenv(BENCH_ENV, bench->dir.c_str(), 1);
        setenv("HOST_BINDER_DIR", (bench->dir + "/binder").c_str(), 1);
        setenv("LD_PRELOAD", bench_preload_path(), 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    bench->pid = pid;
    bench->ended = false;
    return true;
}

// The program, under callgrind when out is given; collect names the function whose calls
// are counted, empty for the whole run.
std::vector<std::string> command_of(const std::string& program, const std::string& out,
                                    const std::string& collect) {
    std::vector<std::string> args;
    if (!out.empty()) {
        args = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out};
        if (!collect.empty()) args.push_back("--toggle-collect=" + collect);
    }
    args.push_back(program);
    return args;
}

// SIGTERM, then waits as long as it takes: callgrind writes its counts on the way out.
void stop(Bench* bench) {
    if (bench->pid <= 0 || bench->ended) return;
    kill(bench->pid, SIGTERM);  // nothing when it has ended already; the wait reaps it
    waitpid(bench->pid, &bench->wait_status, 0);
    bench->ended = true;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int fail(const char* what, Bench* bench) {
    fprintf(stderr, "perf_run: %s\n", what);
    if (bench != nullptr) {
        fprintf(stderr, "%s", bench_read(bench, "stderr").c_str());
        bench_remove(bench);
    }
    return 1;
}

// Runs the daemon or the floor (with its arguments) on a bench of setup, feeds it count frames
// going round frames and stops it; the seconds the keys took, or a negative figure.
double key_run(bool floor, const std::vector<std::string>& args, const BenchSetup& setup,
               const std::vector<Frame>& frames, long count, const std::string& callgrind_out) {
    std::string program = floor ? g_floor_path : bench_daemon_path();
    Bench bench;
    if (!bench_create(&bench, setup)) return fail("cannot make a bench", nullptr), -1;
    // A deep pipe, so the feeder runs far ahead of the reader.
    fcntl(bench.ir_fd, F_SETPIPE_SZ, 1 << 20);
    std::string collect = floor ? "floor_loop*" : "ir_sample_thread*";
    std::vector<std::string> command = command_of(program, callgrind_out, collect);
    command.insert(command.end(), args.begin(), args.end());
    if (!spawn(&bench, command) || !bench_sync(&bench, READY_TIMEOUT_MS)) {
        return fail("the program did not come up on the bench", &bench), -1;
    }
    auto start = Clock::now();
    if (!feed_frames(bench.ir_fd, frames, count) || !bench_sync(&bench, KEYS_TIMEOUT_MS)) {
        return fail("the program did not handle every key", &bench), -1;
    }
    double seconds = seconds_since(start);
    stop(&bench);
    bench_remove(&bench);
    return seconds;
}

int run_keys(const std::string& target, long keys, const std::string& callgrind_out) {
    double seconds = key_run(target == "floor", {}, setup_with_map(true), round_of_presses(), keys,
                             callgrind_out);
    if (seconds < 0) return 1;
    printf("keys=%ld\nseconds=%.3f\nper_key_us=%.3f\n", keys, seconds, seconds * 1e6 / keys);
    return 0;
}

// The code the matrix presses: at one index of both remotes (the second's entry answers), or on
// neither. It translates to the floor's key.
constexpr uint64_t MATRIX_CODE = 0x7f80c03f;
constexpr int MATRIX_SIZES[] = {10, 50, 150, 300};
const char* const MATRIX_PLACES[] = {"start", "middle", "end", "miss"};

// Two remotes of size entries each, the code at index at of both; at -1: on neither.
std::string matrix_key_map(int size, int at) {
    std::string xml = "<key_xml>\n";
    char line[128];
    for (int table = 0; table < KEY_MAP_TABLE_COUNT; table++) {
        xml += table == 0 ? "<remote_first>\n" : "<remote_second>\n";
        uint64_t base = table == 0 ? PERF_FIRST_REMOTE_BASE : PERF_SECOND_REMOTE_BASE;
        for (int i = 0; i < size; i++) {
            uint64_t code = i == at ? MATRIX_CODE : base + static_cast<uint64_t>(i);
            const char* name = i == at ? "KEY_UP" : LinuxKeyNameTable[1 + i].name;
            snprintf(line, sizeof line, "<key value=\"0x%llx\" name=\"%s\"/>\n",
                     static_cast<unsigned long long>(code), name);
            xml += line;
        }
        xml += table == 0 ? "</remote_first>\n" : "</remote_second>\n";
    }
    return xml + "</key_xml>\n";
}

// The instructions callgrind counted in the loop of a profile, or -1.
double callgrind_summary(const std::string& path) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("summary:", 0) == 0) return atof(line.c_str() + 8);
    }
    return -1;
}

// Each cell's daemon and floor, side by side: the floor's line and injection for a found code,
// and its line alone (key 0, nothing injected) for the miss.
int run_matrix(long keys, const std::string& dir) {
    std::vector<Frame> frames = {frame_of(KEY_STATUS_DOWN, MATRIX_CODE),
                                 frame_of(KEY_STATUS_UP, MATRIX_CODE)};
    double floor_ir[2];
    for (int miss = 0; miss < 2; miss++) {
        std::string out = dir + (miss ? "/cg.floor.miss" : "/cg.floor");
        if (key_run(true, miss ? std::vector<std::string>{"miss"} : std::vector<std::string>{},
                    setup_with_map(false), frames, keys, out) < 0) {
            return 1;
        }
        floor_ir[miss] = callgrind_summary(out) / keys;
        printf("floor%s=%.0f\n", miss ? "_miss" : "", floor_ir[miss]);
    }
    for (int size : MATRIX_SIZES) {
        for (int place = 0; place < 4; place++) {
            int at = place == 0 ? 0 : place == 1 ? size / 2 : place == 2 ? size - 1 : -1;
            BenchSetup setup;
            setup.has_key_map = true;
            setup.key_map = matrix_key_map(size, at);
            std::string name = std::to_string(size) + "_" + MATRIX_PLACES[place];
            std::string out = dir + "/cg.daemon." + name;
            if (key_run(false, {}, setup, frames, keys, out) < 0) return 1;
            double daemon_ir = callgrind_summary(out) / keys;
            printf("daemon_%s=%.0f\nratio_%s=%.3f\n", name.c_str(), daemon_ir, name.c_str(),
                   daemon_ir / floor_ir[at < 0 ? 1 : 0]);
        }
    }
    return 0;
}

// The starts compared: `rckeyd -h` is exec and library loading alone; `-m 2` ends at the check
// of the settings, after the virtual input node, the key map and the wake-up set-up; the full
// start ends at its first key read.
struct StartVariant {
    const char* name;
    std::vector<std::string> args;
    bool key_map;
    bool ends;
};
const StartVariant START_VARIANTS[] = {
    {"help", {"-h"}, false, true},
    {"check_no_map", {"-m", "2"}, false, true},
    {"check_two_maps", {"-m", "2"}, true, true},
    {"start_no_map", {}, false, false},
    {"start_two_maps", {}, true, false},
};

struct StartFigures {
    double wall_s = -1;  // from fork to the first key read, or to the last line it wrote
};

// Waits for the end of a start: a full start's first key read, when it writes the sync file;
// for a program that ends by itself, its last write to standard output before it ended, which
// leaves out the tearing down of the process.
bool wait_start_end(int inotify_fd, pid_t pid, bool ends, StartFigures* figures,
                    Clock::time_point start) {
    int pid_fd = ends ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (ends && pid_fd < 0) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(READY_TIMEOUT_MS);
    bool written = false;
    alignas(inotify_event) char buf[4096];
    while (Clock::now() < deadline) {
        struct pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {pid_fd, POLLIN, 0}};
        if (poll(fds, ends ? 2 : 1, 100) <= 0) continue;
        // Every event before the program's end is taken before its end is.
        if ((fds[0].revents & POLLIN) != 0) {
            ssize_t n = read(inotify_fd, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                auto* event = reinterpret_cast<inotify_event*>(buf + at);
                at += sizeof(inotify_event) + event->len;
                if (event->len == 0) continue;
                bool end = ends ? strcmp(event->name, "stdout") == 0 && (event->mask & IN_MODIFY)
                                : strcmp(event->name, BENCH_SYNC) == 0;
                if (!end) continue;
                figures->wall_s = seconds_since(start);
                if (!ends) return true;
                written = true;
            }
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) break;
    }
    if (pid_fd >= 0) close(pid_fd);
    return written;
}

StartFigures start_once(const StartVariant& variant, const std::string& callgrind_out) {
    StartFigures figures;
    Bench bench;
    if (!bench_create(&bench, setup_with_map(variant.key_map))) return figures;
    // The first read finds a sync frame waiting and answers it at once.
    int inotify_fd = inotify_init1(IN_CLOEXEC);
    if (inotify_fd < 0 ||
        inotify_add_watch(inotify_fd, bench.dir.c_str(), IN_CLOSE_WRITE | IN_MODIFY) < 0 ||
        !feed_sync_frame(bench.ir_fd, "first")) {
        if (inotify_fd >= 0) close(inotify_fd);
        bench_remove(&bench);
        return figures;
    }
    std::vector<std::string> args = command_of(bench_daemon_path(), callgrind_out, "");
    args.insert(args.end(), variant.args.begin(), variant.args.end());
    auto start = Clock::now();
    if (spawn(&bench, args) &&
        !wait_start_end(inotify_fd, bench.pid, variant.ends, &figures, start)) {
        figures = StartFigures();
    }
    close(inotify_fd);
    stop(&bench);
    bench_remove(&bench);
    return figures;
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int run_startup(int runs, const std::string& callgrind_prefix) {
    if (!callgrind_prefix.empty()) {
        for (const StartVariant& variant : START_VARIANTS) {
            std::string out = callgrind_prefix + "." + variant.name;
            if (start_once(variant, out).wall_s < 0) {
                return fail("a start under callgrind did not get to its end", nullptr);
            }
            printf("callgrind_%s=%s\n", variant.name, out.c_str());
        }
        return 0;
    }
    constexpr size_t VARIANTS = sizeof START_VARIANTS / sizeof START_VARIANTS[0];
    std::vector<double> wall[VARIANTS];
    // Interleaved, so a change of the machine's load touches every variant alike.
    for (int r = 0; r < runs; r++) {
        for (size_t v = 0; v < VARIANTS; v++) {
            StartFigures f = start_once(START_VARIANTS[v], "");
            if (f.wall_s < 0) return fail("a start did not get to its end", nullptr);
            wall[v].push_back(f.wall_s);
        }
    }
    printf("runs=%d\n", runs);
    for (size_t v = 0; v < VARIANTS; v++) {
        printf("%s_ms=%.3f\n%s_min_ms=%.3f\n", START_VARIANTS[v].name, median_of(wall[v]) * 1e3,
               START_VARIANTS[v].name, *std::min_element(wall[v].begin(), wall[v].end()) * 1e3);
    }
    return 0;
}

long private_dirty_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Private_Dirty:", 0) == 0) return atol(line.c_str() + 14);
    }
    return -1;
}

// Private_Dirty split by what the pages hold: the writable copies of mapped files (the
// libraries' relocated data), the heap, and anonymous memory (thread stacks, malloc arenas).
struct DirtySplit {
    long files_kb = 0, heap_kb = 0, anonymous_kb = 0;
};

DirtySplit private_dirty_split(pid_t pid) {
    DirtySplit split;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string mapping;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') < line.find(' ')) {
            // "start-end perms offset dev inode [path]"
            std::istringstream words(line);
            std::string skip;
            for (int i = 0; i < 5; i++) words >> skip;
            mapping.clear();
            words >> mapping;
        } else if (line.rfind("Private_Dirty:", 0) == 0) {
            long kb = atol(line.c_str() + 14);
            if (mapping == "[heap]") {
                split.heap_kb += kb;
            } else if (mapping.empty() || mapping[0] == '[') {
                split.anonymous_kb += kb;
            } else {
                split.files_kb += kb;
            }
        }
    }
    return split;
}

bool set_browser_mode(const android::sp<android::IBinder>& service, int32_t state) {
    return infrared_client_set(service, state) == android::OK;
}

// One round of the memory run: every key pressed and released, an arrow held, ENTER clicked,
// and the mouse-mode key toggling mouse mode.
std::vector<Frame> round_with_pointer() {
    std::vector<Frame> frames = round_of_presses();
    uint64_t up = perf_code_of(103), enter = perf_code_of(28), fn_s = perf_code_of(483);
    for (int status : {KEY_STATUS_DOWN, KEY_STATUS_HOLD, KEY_STATUS_HOLD, KEY_STATUS_UP}) {
        frames.push_back(frame_of(status, up));
    }
    frames.push_back(frame_of(KEY_STATUS_DOWN, enter));
    frames.push_back(frame_of(KEY_STATUS_UP, enter));
    frames.push_back(frame_of(KEY_STATUS_DOWN, fn_s));
    frames.push_back(frame_of(KEY_STATUS_UP, fn_s));
    return frames;
}

int run_memory(long keys) {
    Bench bench;
    if (!bench_create(&bench, setup_with_map(true))) return fail("cannot make a bench", nullptr);
    fcntl(bench.ir_fd, F_SETPIPE_SZ, 1 << 20);
    if (!spawn(&bench, {bench_daemon_path()}) || !bench_sync(&bench, READY_TIMEOUT_MS)) {
        return fail("the daemon did not come up on the bench", &bench);
    }
    setenv("HOST_BINDER_DIR", (bench.dir + "/binder").c_str(), 1);
    android::sp<android::IBinder> service = infrared_client_find(4000);
    if (service == nullptr) return fail("service.infrared did not appear", &bench);
    long start_kb = private_dirty_kb(bench.pid);
    DirtySplit start_split = private_dirty_split(bench.pid);

    std::vector<Frame> frames = round_with_pointer();
    long fed = 0, rounds = 0, early_kb = -1, early_keys = keys / 10;
    while (fed < keys) {
        long n = std::min<long>(frames.size(), keys - fed);
        if (!feed_frames(bench.ir_fd, frames, n)) return fail("cannot feed keys", &bench);
        fed += n;
        // Browser mode on for one round in three.
        if (!set_browser_mode(service, ++rounds % 3 == 0 ? 1 : 0)) {
            return fail("a set of the infrared state failed", &bench);
        }
        if (early_kb < 0 && fed >= early_keys) {
            if (!bench_sync(&bench, KEYS_TIMEOUT_MS)) return fail("keys lost", &bench);
            early_kb = private_dirty_kb(bench.pid);
        }
    }
    if (!bench_sync(&bench, KEYS_TIMEOUT_MS)) return fail("the daemon did not keep up", &bench);
    long end_kb = private_dirty_kb(bench.pid);
    service.clear();
    stop(&bench);
    printf("keys=%ld\nbrowser_mode_sets=%ld\n", keys, rounds);
    printf("private_dirty_start_kb=%ld\nprivate_dirty_early_kb=%ld\nearly_keys=%ld\n", start_kb,
           early_kb, early_keys);
    printf("private_dirty_end_kb=%ld\n", end_kb);
    printf(
        "private_dirty_start_files_kb=%ld\nprivate_dirty_start_heap_kb=%ld\n"
        "private_dirty_start_anonymous_kb=%ld\n",
        start_split.files_kb, start_split.heap_kb, start_split.anonymous_kb);
    bench_remove(&bench);
    return 0;
}

// What the daemon's threads have done so far: voluntary context switches (each one a sleep
// after a wake-up), and time on a CPU.
struct ThreadTotals {
    long wakeups = 0;
    long long cpu_ns = 0;
    int threads = 0;
};

ThreadTotals thread_totals(pid_t pid) {
    ThreadTotals totals;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return totals;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string task = tasks + "/" + entry->d_name;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                totals.wakeups += atol(line.c_str() + 24);
        }
        long long ns = 0;
        std::ifstream(task + "/schedstat") >> ns;
        totals.cpu_ns += ns;
        totals.threads++;
    }
    closedir(dir);
    return totals;
}

long line_count(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// What the daemon's threads and the driver's log show over one window of watching from outside.
struct Window {
    double seconds;
    int threads;
    long wakeups;
    long long cpu_ns;
    long requests;
};

Window measure_window(Bench* bench, int seconds) {
    ThreadTotals before = thread_totals(bench->pid);
    long requests_before = line_count(bench_read(bench, BENCH_IR_LOG));
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    ThreadTotals after = thread_totals(bench->pid);
    long requests_after = line_count(bench_read(bench, BENCH_IR_LOG));
    return {seconds_since(start), after.threads, after.wakeups - before.wakeups,
            after.cpu_ns - before.cpu_ns, requests_after - requests_before};
}

// The daemon on a bench with the two remotes and no key: after its first read and the
// service's registration, it is left alone for the window and watched from outside.
int run_idle(int seconds, const std::vector<std::string>& options) {
    Bench bench;
    if (!bench_create(&bench, setup_with_map(true))) return fail("cannot make a bench", nullptr);
    std::vector<std::string> args = {bench_daemon_path()};
    args.insert(args.end(), options.begin(), options.end());
    if (!spawn(&bench, args) || !bench_sync(&bench, READY_TIMEOUT_MS)) {
        return fail("the daemon did not come up on the bench", &bench);
    }
    setenv("HOST_BINDER_DIR", (bench.dir + "/binder").c_str(), 1);
    android::sp<android::IBinder> service = infrared_client_find(4000);
    if (service == nullptr) return fail("service.infrared did not appear", &bench);
    service.clear();
    std::this_thread::sleep_for(std::chrono::seconds(1));

    Window w = measure_window(&bench, seconds);
    if (!bench_running(&bench)) return fail("the daemon ended while idle", &bench);
    stop(&bench);

    std::string joined;
    for (const std::string& o : options) joined += (joined.empty() ? "" : " ") + o;
    printf("options=%s\nseconds=%.1f\nthreads=%d\n", joined.c_str(), w.seconds, w.threads);
    printf("wakeups=%ld\nwakeups_per_s=%.2f\n", w.wakeups, w.wakeups / w.seconds);
    printf("cpu_ms_per_hour=%.2f\n", w.cpu_ns / 1e6 / w.seconds * 3600);
    printf("driver_requests_per_s=%.2f\n", w.requests / w.seconds);
    bench_remove(&bench);
    return 0;
}

// The daemon on a bench whose driver fails every pass at once, watched over the window: a loop
// that spun would take a whole CPU.
int run_failing(int seconds, const std::string& kind) {
    std::vector<std::string> args = {bench_daemon_path()};
    BenchSetup setup = setup_with_map(true);
    if (kind == "read") {
        setup.files[BENCH_IR_FAIL] = "read EIO\n";
    } else if (kind == "request") {
        setup.files[BENCH_IR_FAIL] = "0x40045106 EIO\n";
    } else if (kind == "zero") {
        args.insert(args.end(), {"-T", "0"});
    } else {
        return fail("the kind of failure is read, request or zero", nullptr);
    }
    Bench bench;
    if (!bench_create(&bench, setup) || !spawn(&bench, args)) {
        return fail("cannot start the daemon on a bench", &bench);
    }
    // Up once its key loop has made its first requests; then past the first pauses.
    for (int i = 0; i < 6000 && line_count(bench_read(&bench, BENCH_IR_LOG)) < 20; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (line_count(bench_read(&bench, BENCH_IR_LOG)) < 20) {
        return fail("the daemon did not reach its key loop", &bench);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    Window w = measure_window(&bench, seconds);
    if (!bench_running(&bench)) return fail("the daemon ended while its driver failed", &bench);
    stop(&bench);

    // Every pass makes the time-out request; a pass whose request works also reads.
    double per_pass = kind == "request" ? 1 : 2;
    printf("kind=%s\nseconds=%.1f\n", kind.c_str(), w.seconds);
    printf("cpu_ms_per_s=%.2f\n", w.cpu_ns / 1e6 / w.seconds);
    printf("passes_per_s=%.1f\n", w.requests / per_pass / w.seconds);
    bench_remove(&bench);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string self = argv[0];
    g_floor_path = self.substr(0, self.rfind('/') + 1) + "perf_floor";
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "keys" && argc >= 4) {
        return run_keys(argv[2], atol(argv[3]), argc > 4 ? argv[4] : "");
    }
    if (mode == "matrix" && argc >= 4) return run_matrix(atol(argv[2]), argv[3]);
    if (mode == "startup" && argc >= 3) return run_startup(atoi(argv[2]), argc > 3 ? argv[3] : "");
    if (mode == "memory" && argc >= 3) return run_memory(atol(argv[2]));
    if (mode == "idle" && argc >= 3) {
        return run_idle(atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    }
    if (mode == "failing" && argc >= 4) return run_failing(atoi(argv[2]), argv[3]);
    fprintf(stderr,
            "usage: perf_run keys daemon|floor KEYS [CALLGRIND_OUT]\n"
            "       perf_run matrix KEYS DIR\n"
            "       perf_run startup RUNS [CALLGRIND_PREFIX]\n"
            "       perf_run memory KEYS\n"
            "       perf_run idle SECONDS [OPTION...]\n"
            "       perf_run failing SECONDS read|request|zero\n");
    return 2;
}
