// SPDX-License-Identifier: Apache-2.0
#include "bench.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench_dir.h"
#include "bench_records.h"
#include "process.h"
#include "vm.h"

// Runs a program against simulated devices in a bench directory, feeds it key frames from a script
// and collects the logs it leaves. The order is bench_create, bench_start, bench_feed and
// bench_sync, then bench_stop or bench_wait, and bench_remove at the end; bench_run takes one case
// through all of it. The Bench carries the state between the steps: the directory, the FIFO's
// descriptor, the child's pid and how it ended. The program's end is learnt in bench_reap alone,
// which keeps the wait status for bench_end and the exit status.
static const char* const DEFAULT_PROTOCOL = "nec full 2headers";

const char* bench_daemon_path() { return RCKEYD_BINARY_PATH; }
// A cross build names the interposer through the loader's $LIB (host/bench/preload): the
// target's loader finds it, the PC's own an empty library, and neither complains.
const char* bench_preload_path() {
#ifdef RCKEYD_PRELOAD_BASE
    return RCKEYD_PRELOAD_BASE "/$LIB/" RCKEYD_PRELOAD_NAME;
#else
    return RCKEYD_PRELOAD_PATH;
#endif
}
const char* bench_command_dir() { return RCKEYD_COMMAND_DIR; }
const char* bench_vendor_dir() { return RCKEYD_VENDOR_DIR; }

void bench_set_library_path() {
    const char* path = getenv("LD_LIBRARY_PATH");
    std::string search = bench_vendor_dir();
    if (path != nullptr && path[0] != '\0') search += std::string(":") + path;
    setenv("LD_LIBRARY_PATH", search.c_str(), 1);
}

bool bench_write_file(const std::string& path, const std::string& text, bool append) {
    int fd = open(path.c_str(),
                  O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0 && done == text.size();
}

const char* bench_file_made(const std::string& name) {
    if (name == BENCH_IR_NODE) return "the bench's IR node: its keys come from a key script (-s)";
    for (const char* record : {BENCH_IR_LOG, BENCH_IR_KEYS, BENCH_VINPUT_LOG, BENCH_ANDROID_LOG,
                               BENCH_AM_LOG, BENCH_SYNC, BENCH_EXEC_LOG, BENCH_STDOUT,
                               BENCH_STDERR, BENCH_VENDOR_LOG, BENCH_PROPERTIES_LOG}) {
        if (name == record) return "a record the bench writes";
    }
    if (name == BENCH_MARK || name == BENCH_ENV_FILE || name == BENCH_BINDER_DIR)
        return "the bench's own";
    return nullptr;
}

bool bench_create(Bench* bench, const BenchSetup& setup) {
    bench->error.clear();
    // A record may be made empty beforehand; the node and the mark are the bench's alone.
    for (const char* own : {BENCH_IR_NODE, BENCH_MARK}) {
        if (setup.files.count(own)) {
            bench->error = std::string(own) + ": " + bench_file_made(own);
            return false;
        }
    }
    if (setup.dir.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rckeyd-bench.XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            bench->error = pattern + ": " + strerror(errno);
            return false;
        }
        bench->dir = buf.data();
        if (!bench_dir_claim(bench->dir, &bench->error)) return false;
    } else {
        // Only a folder of the bench's own is emptied of what an earlier run left.
        if (!bench_dir_claim(setup.dir, &bench->error)) return false;
        bench->dir = setup.dir;
        // What an earlier run left there would mix with this one's records, and its fault and
        // state files would steer this one: each run starts from its own setup alone.
        for (const char* name :
             {BENCH_IR_NODE, BENCH_VINPUT_NODE, BENCH_KEY_MAP, BENCH_IR_LOG, BENCH_IR_KEYS, BENCH_VINPUT_LOG,
              BENCH_ANDROID_LOG, BENCH_AM_LOG, BENCH_SYNC, BENCH_VENDOR_LOG, BENCH_EXEC_LOG,
              BENCH_PROPERTIES_LOG, BENCH_STDOUT, BENCH_STDERR, BENCH_IR_FAIL, BENCH_VINPUT_FAIL,
              BENCH_VENDOR_FAIL, BENCH_IR_PROTOCOLS, BENCH_PROPERTIES, BENCH_ENV_FILE}) {
            unlink((bench->dir + "/" + name).c_str());
        }
    }
    bench->kernel = setup.kernel;
    if (setup.ir_node) {
        std::string node = bench->dir + "/" BENCH_IR_NODE;
        if (mkfifo(node.c_str(), 0600) != 0) return false;
        bench->ir_fd = open(node.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (bench->ir_fd < 0) return false;
    }
    if (setup.vinput_node && !bench_write_file(bench->dir + "/" BENCH_VINPUT_NODE, "")) {
        return false;
    }
    if (setup.has_key_map && !bench_write_file(bench->dir + "/" BENCH_KEY_MAP, setup.key_map)) {
        return false;
    }
    for (const auto& [name, text] : setup.files) {
        if (!bench_write_file(bench->dir + "/" + name, text)) return false;
    }
    // The daemon's environment, applied in the child.
    std::string env_file;
    for (const auto& [name, value] : setup.env) env_file += name + "=" + value + "\n";
    return bench_write_file(bench->dir + "/" BENCH_ENV_FILE, env_file);
}

// What the daemon and the commands of a key script see: the bench, its commands first on PATH.
static void bench_child_environment(const Bench* bench) {
    const char* path = getenv("PATH");
    std::string search = std::string(bench_command_dir()) + ":" + (path ? path : "/usr/bin:/bin");
    setenv("PATH", search.c_str(), 1);
    setenv(BENCH_ENV, bench->dir.c_str(), 1);
    setenv("HOST_BINDER_DIR", (bench->dir + "/" BENCH_BINDER_DIR).c_str(), 1);
}

bool bench_start(Bench* bench, const std::vector<std::string>& args) {
    if (bench->kernel) return vm_start(bench, args);
    return bench_start_program(bench, bench_daemon_path(), args);
}

bool bench_start_program(Bench* bench, const std::string& program,
                         const std::vector<std::string>& args, int* stdin_fd) {
    std::vector<std::pair<std::string, std::string>> env;
    {
        // Closed before the fork, so the program does not inherit it.
        std::ifstream env_in(bench->dir + "/" BENCH_ENV_FILE);
        for (std::string line; std::getline(env_in, line);) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) env.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    std::string out_path = bench->dir + "/" BENCH_STDOUT;
    std::string err_path = bench->dir + "/" BENCH_STDERR;
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int input[2] = {-1, -1};
    if (stdin_fd != nullptr && pipe2(input, O_CLOEXEC) != 0) return false;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        if (stdin_fd != nullptr) {
            close(input[0]);
            close(input[1]);
        }
        return false;
    }
    if (pid == 0) {
        // A group of its own: the terminal's Ctrl-C reaches the tool, which stops the daemon
        // in order, and never the daemon behind its back. A tool that dies without stopping it
        // (SIGKILL) stops it all the same, and one gone before the prctl took effect at once.
        setpgid(0, 0);
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
        // Close-on-exec: the program gets them as 0 to 2 only, not a second time above.
        int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
        int out = open(out_path.c_str(), flags, 0600);
        int err = open(err_path.c_str(), flags, 0600);
        int in = stdin_fd != nullptr ? input[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || err < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        bench_child_environment(bench);
        setenv("LD_PRELOAD", bench_preload_path(), 1);
        bench_set_library_path();
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid, pid);  // as the child does, whichever runs first
    if (stdin_fd != nullptr) {
        close(input[0]);
        *stdin_fd = input[1];
    }
    bench->pid = pid;
    bench->ended = false;
    bench->stopped = false;
    bench->killed = false;
    return true;
}

// An unsigned number as the script's forms give it: strtoull would take "-5" as 2^64 - 5.
static bool bench_parse_number(const std::string& text, uint64_t* value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    *value = strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

// Up to 32 hex digits, with or without 0x: the low 16 digits are the low word.
static bool bench_parse_code(std::string text, uint64_t* high, uint64_t* low) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
    if (text.empty() || text.size() > 32) return false;
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    }
    // Of 20 digits the first 4 form the high word and the last 16 the low one; up to 16 digits
    // leave the high word 0.
    size_t split = text.size() > 16 ? text.size() - 16 : 0;
    *high = split ? strtoull(text.substr(0, split).c_str(), nullptr, 16) : 0;
    *low = strtoull(text.substr(split).c_str(), nullptr, 16);
    return true;
}

// Header and payload are joined in one string so that a single write can send them.
static std::string bench_frame(uint32_t type, const void* payload, uint32_t length) {
    BenchFrameHeader header = {type, length};
    std::string frame(reinterpret_cast<const char*>(&header), sizeof(header));
    if (length) frame.append(static_cast<const char*>(payload), length);
    return frame;
}

static bool bench_write_frame(int fd, const std::string& frame) {
    ssize_t n;
    do {
        // Repeated after EINTR only. A partial write is not continued but counts as a failure,
        // since a frame has to go out in one piece.
        n = write(fd, frame.data(), frame.size());
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(frame.size());
}

// The callers have checked the name: it fits the field with its NUL.
static IrKeyRecordBytes bench_key_record(int status, uint64_t high, uint64_t low,
                                         const std::string& protocol) {
    return ir_key_record_pack(status, high, low, protocol.c_str());
}

bool bench_protocol_check(const std::string& name, std::string* why) {
    if (name.size() >= static_cast<size_t>(IR_PROTOCOL_NAME_SIZE)) {
        *why = "protocol name of " + std::to_string(name.size()) +
               " bytes: the record's field takes " + std::to_string(IR_PROTOCOL_NAME_SIZE - 1);
        return false;
    }
    for (const char* known : IR_BUILTIN_PROTOCOLS) {
        if (name == known) return true;
    }
    *why = "the driver has no decoder \"" + name + "\" (its decoders, as rckeyd -l lists them:";
    for (int i = 0; i < IR_BUILTIN_PROTOCOL_COUNT; i++) {
        *why += std::string(i > 0 ? ", \"" : " \"") + IR_BUILTIN_PROTOCOLS[i] + "\"";
    }
    *why += ")";
    return false;
}

static std::string bench_record_frame(const IrKeyRecordBytes& record,
                                      size_t length = IR_KEY_RECORD_SIZE) {
    // A length below the record's size sends just its first bytes, which is how "short" makes a
    // short read.
    return bench_frame(BENCH_FRAME_RECORD, record.bytes, static_cast<uint32_t>(length));
}

bool bench_script_parse(const std::string& script, bool allow_exec,
                        std::vector<BenchScriptItem>* items, std::string* error) {
    items->clear();
    std::istringstream in(script);
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
        line_number++;
        std::string text = line;
        auto fail = [&](const char* why) {
            *error = "key script line " + std::to_string(line_number) + ": " + why + ": " + text;
            return false;
        };
        BenchScriptItem item;
        item.line = line_number;
        std::istringstream first(line);
        std::string verb;
        first >> verb;
        // A command is handed to the shell whole, its '#' included.
        if (verb == "exec") {
            if (!allow_exec) return fail("exec needs the bench (rckeyd-bench)");
            std::getline(first >> std::ws, item.command);
            if (item.command.empty()) return fail("no command");
            item.kind = BenchScriptItem::EXEC;
            items->push_back(item);
            continue;
        }
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        if (!(words >> verb)) continue;
        auto rest = [&]() {
            std::string protocol;
            std::getline(words >> std::ws, protocol);
            while (!protocol.empty() && isspace(static_cast<unsigned char>(protocol.back()))) {
                protocol.pop_back();
            }
            return protocol.empty() ? std::string(DEFAULT_PROTOCOL) : protocol;
        };
        if (verb == "down" || verb == "hold" || verb == "up" || verb == "key" || verb == "press") {
            uint64_t status = verb == "down" || verb == "press" ? 0 : verb == "hold" ? 1 : 2;
            if (verb == "key") {
                std::string status_text;
                words >> status_text;
                errno = 0;
                char* end = nullptr;
                long long s = strtoll(status_text.c_str(), &end, 0);
                if (status_text.empty() || *end || errno) return fail("bad status");
                status = static_cast<uint64_t>(s);
            }
            std::string code_text;
            uint64_t high, low;
            if (!(words >> code_text) || !bench_parse_code(code_text, &high, &low)) {
                return fail("bad code");
            }
            std::string protocol = rest();
            std::string why;
            if (!bench_protocol_check(protocol, &why)) return fail(why.c_str());
            item.frames.push_back(bench_record_frame(
                bench_key_record(static_cast<int>(status), high, low, protocol)));
            if (verb == "press") {
                item.frames.push_back(
                    bench_record_frame(bench_key_record(KEY_STATUS_UP, high, low, protocol)));
            }
        } else if (verb == "symbol") {
            std::string a, b;
            uint64_t first_value, second_value;
            if (!(words >> a >> b) || !bench_parse_number(a, &first_value) ||
                !bench_parse_number(b, &second_value)) {
                return fail("bad symbol");
            }
            item.frames.push_back(
                bench_record_frame(bench_key_record(0, second_value, first_value, "")));
        } else if (verb == "short") {
            std::string n_text;
            uint64_t n;
            if (!(words >> n_text) || !bench_parse_number(n_text, &n) || n >= IR_KEY_RECORD_SIZE) {
                return fail("bad length");
            }
            item.frames.push_back(
                bench_record_frame(bench_key_record(0, 0, 0, DEFAULT_PROTOCOL), n));
        } else if (verb == "timeout") {
            item.frames.push_back(bench_frame(BENCH_FRAME_TIMEOUT, nullptr, 0));
        } else if (verb == "fail") {
            item.frames.push_back(bench_frame(BENCH_FRAME_FAIL, nullptr, 0));
        } else if (verb == "wait") {
            std::string ms_text;
            if (!(words >> ms_text) || !bench_parse_number(ms_text, &item.wait_ms) ||
                item.wait_ms > BENCH_WAIT_MAX_MS) {
                return fail("bad wait");
            }
            item.kind = BenchScriptItem::WAIT;
        } else {
            return fail("unknown item");
        }
        items->push_back(item);
    }
    return true;
}

int bench_open_ir_node(const std::string& dir, std::string* error) {
    std::string node = dir + "/" BENCH_IR_NODE;
    // Non-blocking, the open fails at once when no daemon holds the node open.
    int fd = open(node.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
        close(fd);
        *error = node + ": no FIFO, so no bench's IR node";
        return -1;
    }
    if (fd < 0) {
        if (errno == ENXIO) {
            *error = "no daemon has " + node + " open";
        } else if (errno == ELOOP) {
            *error = node + ": a symbolic link, so no bench's IR node";
        } else {
            *error = node + ": " + strerror(errno);
        }
        return -1;
    }
    return fd;
}

// Sends the frames and waits of items; false (printed) when the node takes no more.
static bool bench_send_item(int fd, const BenchScriptItem& item) {
    if (item.kind == BenchScriptItem::WAIT) {
        std::this_thread::sleep_for(std::chrono::milliseconds(item.wait_ms));
        return true;
    }
    for (const std::string& frame : item.frames) {
        if (!bench_write_frame(fd, frame)) {
            fprintf(stderr, "key script line %d: cannot write to the IR node: %s\n", item.line,
                    strerror(errno));
            return false;
        }
    }
    return true;
}

bool bench_feed_fd(int fd, const std::string& script, std::string* script_error) {
    std::vector<BenchScriptItem> items;
    // Cleared so the caller can tell two failures apart: text here means a bad script, while an
    // empty one with false means a failed write, already printed.
    script_error->clear();
    // exec is not allowed because there is just a descriptor here, with no bench to run a command
    // in.
    if (!bench_script_parse(script, false, &items, script_error)) return false;
    for (const BenchScriptItem& item : items) {
        if (!bench_send_item(fd, item)) return false;
    }
    return true;
}

bool bench_feed_fd(int fd, const std::string& script) {
    std::string error;
    bool ok = bench_feed_fd(fd, script, &error);
    if (!error.empty()) fprintf(stderr, "%s\n", error.c_str());
    return ok;
}

// Runs one exec item; false when it could not be run or did not succeed.
static bool bench_exec(Bench* bench, const std::string& command) {
    std::string log_path = bench->dir + "/" BENCH_EXEC_LOG;
    if (bench->kernel) {
        if (vm_exec(bench, command) == 0) return true;
        fprintf(stderr, "key script: exec %s: failed (see %s)\n", command.c_str(),
                log_path.c_str());
        return false;
    }
    std::string pid = std::to_string(bench->pid);
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (log < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(log, 1);
        dup2(log, 2);
        std::string shown = "$ " + command + "\n";
        if (write(log, shown.data(), shown.size()) < 0) _exit(127);
        bench_child_environment(bench);
        setenv("RCKEYD_PID", pid.c_str(), 1);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "key script: exec %s: failed (see %s)\n", command.c_str(),
                log_path.c_str());
        return false;
    }
    return true;
}

static bool bench_reap(Bench* bench, bool block);

bool bench_feed(Bench* bench, const std::string& script) {
    if (bench->ir_fd < 0) return false;
    std::vector<BenchScriptItem> items;
    std::string error;
    if (!bench_script_parse(script, true, &items, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    for (const BenchScriptItem& item : items) {
        // A daemon that has ended reads nothing more: the rest of the script is not waited out.
        if (bench_reap(bench, false)) return false;
        // A wait is slept in steps of 10 ms so that the daemon's end cuts it short. A command is
        // run after a bench_sync, so it finds every key before it handled.
        if (item.kind == BenchScriptItem::WAIT) {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(item.wait_ms);
            while (std::chrono::steady_clock::now() < until && !bench_reap(bench, false)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else if (item.kind != BenchScriptItem::EXEC) {
            if (!bench_send_item(bench->ir_fd, item)) return false;
        } else if (!bench_sync(bench) || !bench_exec(bench, item.command)) {
            return false;
        }
    }
    return true;
}

// Reaps the daemon if it has ended; true when it has.
static bool bench_reap(Bench* bench, bool block) {
    if (bench->ended) return true;
    if (bench->pid < 0) return true;
    int status;
    pid_t r = waitpid(bench->pid, &status, block ? 0 : WNOHANG);
    if (r == bench->pid) {
        bench->wait_status = status;
        bench->ended = true;
        // The machine's end stands for the daemon's, which the machine wrote down.
        if (bench->kernel && !vm_daemon_status(bench, &bench->wait_status)) bench->vm_lost = true;
    }
    return bench->ended;
}

bool bench_running(Bench* bench) { return !bench_reap(bench, false); }

bool bench_sync(Bench* bench, int timeout_ms) {
    if (bench->ir_fd < 0) return false;
    // A new number for each call, so a line left by an earlier sync cannot answer this one.
    std::string id = "sync-" + std::to_string(++bench->next_sync);
    if (!bench_write_frame(bench->ir_fd, bench_frame(BENCH_FRAME_SYNC, id.data(),
                                                     static_cast<uint32_t>(id.size())))) {
        return false;
    }
    // The line end is part of the search, or "sync-1" would be found in "sync-10".
    std::string wanted = id + "\n";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        // The file is looked at before the daemon, so one that handled the sync and then ended
        // still counts as synced.
        if (bench_read(bench, BENCH_SYNC).find(wanted) != std::string::npos) return true;
        if (bench_reap(bench, false)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

static int bench_exit_status(const Bench* bench) {
    // -1 stands for an end by a signal, which has no exit status.
    return WIFEXITED(bench->wait_status) ? WEXITSTATUS(bench->wait_status) : -1;
}

int bench_wait(Bench* bench, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!bench_reap(bench, false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            bench->killed = true;
            if (bench->kernel) {
                vm_stop(bench);
                return -1;
            }
            kill(bench->pid, SIGKILL);
            bench_reap(bench, true);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return bench_exit_status(bench);
}

void bench_stop(Bench* bench) {
    if (bench_reap(bench, false)) return;
    if (bench->kernel) {
        vm_stop(bench);
        return;
    }
    bench->stopped = true;
    kill(bench->pid, SIGTERM);
    if (bench_wait(bench, 5000) < 0 && !bench->ended) kill(bench->pid, SIGKILL);
    bench_reap(bench, true);
}

BenchEnd bench_end(const Bench* bench) {
    if (!bench->ended) return BENCH_END_RUNNING;
    if (bench->vm_lost) return BENCH_END_CRASHED;
    int status = bench->wait_status;
    if (bench->killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return BENCH_END_KILLED;
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        if (bench->stopped && sig == SIGTERM) return BENCH_END_STOPPED;
        return BENCH_END_CRASHED;
    }
    if (bench->stopped) return BENCH_END_STOPPED;
    return WEXITSTATUS(status) == 0 ? BENCH_END_EXITED : BENCH_END_FAILED;
}

std::string bench_end_text(const Bench* bench) {
    switch (bench_end(bench)) {
        case BENCH_END_RUNNING:
            return "still runs";
        case BENCH_END_STOPPED:
            return "stopped by the bench";
        case BENCH_END_EXITED:
        case BENCH_END_FAILED:
            return "ended by itself with status " + std::to_string(WEXITSTATUS(bench->wait_status));
        case BENCH_END_KILLED:
            return "did not end in time: killed by the bench";
        case BENCH_END_CRASHED:
            if (bench->vm_lost) {
                return "lost: the virtual machine ended without the daemon's status (" +
                       bench->dir + "/vm/console.log)";
            }
            break;
    }
    return "crashed: " + process_signal_text(WTERMSIG(bench->wait_status));
}

std::string bench_follow(BenchFollow* follow) {
    std::string text;
    int fd = open(follow->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[8192];
    for (ssize_t n; (n = pread(fd, buf, sizeof(buf), follow->offset)) > 0;) {
        text.append(buf, static_cast<size_t>(n));
        follow->offset += n;
    }
    close(fd);
    return text;
}

// Hands out whole lines and keeps an unfinished one for the next call: "ab\ncd" gives "ab" and
// keeps "cd", and a later "e\n" then gives "cde".
std::vector<std::string> bench_follow_lines(BenchFollow* follow) {
    follow->partial += bench_follow(follow);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = follow->partial.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(follow->partial.substr(start, nl - start));
    }
    follow->partial.erase(0, start);
    return lines;
}

// Not through a link, which would print another file as the bench's record.
std::string bench_read(const Bench* bench, const std::string& name) {
    std::string text;
    int fd = open((bench->dir + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[8192];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

static void bench_remove_tree(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            struct stat st;
            // lstat does not follow links, so a link to a directory is removed itself and the tree
            // behind it is left alone.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                bench_remove_tree(child);
            } else {
                unlink(child.c_str());
            }
        }
        closedir(dir);
    }
    // rmdir takes empty directories only, hence the content goes first.
    rmdir(path.c_str());
}

void bench_remove(Bench* bench) {
    // The program is stopped first, or it could go on writing into the directory while it is being
    // removed.
    if (bench->pid > 0 && !bench->ended) bench_stop(bench);
    if (bench->ir_fd >= 0) close(bench->ir_fd);
    bench->ir_fd = -1;
    // Set to any value, even an empty one, the variable keeps the directory for a look at its
    // files.
    if (!bench->dir.empty() && !getenv("RCKEYD_BENCH_KEEP")) bench_remove_tree(bench->dir);
}

BenchResult bench_run(const BenchCase& c) {
    BenchResult result;
    Bench bench;
    if (!bench_create(&bench, c.setup) || !bench_start(&bench, c.args)) {
        // The partly made bench is still removed, and the caller learns of the failure from err,
        // with synced left as it was.
        result.err = "bench: cannot set up the bench\n";
        bench_remove(&bench);
        return result;
    }
    if (bench.ir_fd >= 0 && bench_feed(&bench, c.keys)) {
        // True means the daemon has handled all keys and still has to be stopped. Otherwise the
        // wait below takes its exit status, or kills it after the time-out.
        result.synced = bench_sync(&bench);
    }
    // It ended by itself, or will: without an IR node start-up cannot get far.
    if (!result.synced) result.exit_status = bench_wait(&bench);
    result.out = bench_read(&bench, BENCH_STDOUT);
    result.err = bench_read(&bench, BENCH_STDERR);
    result.ir_log = bench_read(&bench, BENCH_IR_LOG);
    result.vinput_log = bench_read(&bench, BENCH_VINPUT_LOG);
    result.android_log = bench_read(&bench, BENCH_ANDROID_LOG);
    result.am_log = bench_read(&bench, BENCH_AM_LOG);
    DIR* dir = opendir(bench.dir.c_str());
    for (dirent* entry; dir != nullptr && (entry = readdir(dir)) != nullptr;) {
        std::string name = entry->d_name;
        // Regular files alone: a read of the FIFO would find no end of file, since the bench
        // itself holds it open for writing.
        if (name != "." && name != ".." && entry->d_type == DT_REG) {
            result.files[name] = bench_read(&bench, name);
        }
    }
    if (dir) closedir(dir);
    // Collected first: the stop's own work is not the keys'.
    if (result.synced) bench_stop(&bench);
    bench_remove(&bench);
    return result;
}

std::string bench_config_requests(const std::string& ir_log) {
    std::istringstream in(ir_log);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        // How often the key loop runs depends on timing, so its lines are dropped and the requests
        // left can be compared between runs.
        if (bench_ir_per_pass(line.c_str())) continue;
        kept += line + "\n";
    }
    return kept;
}
