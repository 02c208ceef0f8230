#include "bench.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

#include "../../../rckeyd/ir/ir.h"

static const char* const DEFAULT_PROTOCOL = "nec full 2headers";

const char* bench_daemon_path() { return RCKEYD_BINARY_PATH; }
const char* bench_preload_path() { return RCKEYD_PRELOAD_PATH; }
const char* bench_command_dir() { return RCKEYD_COMMAND_DIR; }

static bool bench_write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

bool bench_create(Bench* bench, const BenchSetup& setup) {
    if (setup.dir.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rckeyd-bench.XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return false;
        bench->dir = buf.data();
    } else {
        if (mkdir(setup.dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
        bench->dir = setup.dir;
        // What an earlier run left there would mix with this one's records.
        for (const char* name :
             {BENCH_IR_NODE, BENCH_VINPUT_NODE, BENCH_KEY_MAP, BENCH_IR_LOG, BENCH_VINPUT_LOG,
              BENCH_ANDROID_LOG, BENCH_AM_LOG, BENCH_SYNC, BENCH_VENDOR_LOG, BENCH_EXEC_LOG,
              BENCH_PROPERTIES_LOG, "stdout", "stderr"}) {
            unlink((bench->dir + "/" + name).c_str());
        }
    }
    if (setup.ir_node) {
        std::string node = bench->dir + "/" BENCH_IR_NODE;
        if (mkfifo(node.c_str(), 0600) != 0) return false;
        bench->ir_fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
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
    return bench_write_file(bench->dir + "/.env", env_file);
}

// What the daemon and the commands of a key script see: the bench, its commands first on PATH.
static void bench_child_environment(const Bench* bench) {
    const char* path = getenv("PATH");
    std::string search = std::string(bench_command_dir()) + ":" + (path ? path : "/usr/bin:/bin");
    setenv("PATH", search.c_str(), 1);
    setenv(BENCH_ENV, bench->dir.c_str(), 1);
    setenv("HOST_BINDER_DIR", (bench->dir + "/binder").c_str(), 1);
}

bool bench_start(Bench* bench, const std::vector<std::string>& args) {
    return bench_start_program(bench, bench_daemon_path(), args);
}

bool bench_start_program(Bench* bench, const std::string& program,
                         const std::vector<std::string>& args, int* stdin_fd) {
    std::vector<std::pair<std::string, std::string>> env;
    std::ifstream env_in(bench->dir + "/.env");
    for (std::string line; std::getline(env_in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) env.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    std::string out_path = bench->dir + "/stdout";
    std::string err_path = bench->dir + "/stderr";
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int input[2] = {-1, -1};
    if (stdin_fd != nullptr && pipe2(input, O_CLOEXEC) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        if (stdin_fd != nullptr) {
            close(input[0]);
            close(input[1]);
        }
        return false;
    }
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = stdin_fd != nullptr ? input[0] : open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        bench_child_environment(bench);
        setenv("LD_PRELOAD", bench_preload_path(), 1);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (stdin_fd != nullptr) {
        close(input[0]);
        *stdin_fd = input[1];
    }
    bench->pid = pid;
    bench->ended = false;
    return true;
}

static bool bench_parse_number(const std::string& text, uint64_t* value) {
    if (text.empty()) return false;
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
    size_t split = text.size() > 16 ? text.size() - 16 : 0;
    *high = split ? strtoull(text.substr(0, split).c_str(), nullptr, 16) : 0;
    *low = strtoull(text.substr(split).c_str(), nullptr, 16);
    return true;
}

static bool bench_write_frame(int fd, uint32_t type, const void* payload, uint32_t length) {
    char frame[sizeof(BenchFrameHeader) + BENCH_FRAME_MAX_PAYLOAD];
    if (length > BENCH_FRAME_MAX_PAYLOAD) return false;
    BenchFrameHeader header = {type, length};
    memcpy(frame, &header, sizeof(header));
    if (length) memcpy(frame + sizeof(header), payload, length);
    size_t size = sizeof(header) + length;
    ssize_t n;
    do {
        n = write(fd, frame, size);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

// The protocol name is cut to leave the field's NUL, as the driver does.
static BenchRecord bench_key_record(int status, uint64_t high, uint64_t low,
                                    const std::string& protocol) {
    return bench_record(status, high, low, protocol.substr(0, BENCH_RECORD_NAME_SIZE - 1).c_str());
}

bool bench_feed_fd(int fd, const std::string& script) {
    std::istringstream in(script);
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
        line_number++;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string verb;
        if (!(words >> verb)) continue;
        auto fail = [&](const char* why) {
            fprintf(stderr, "key script line %d: %s: %s\n", line_number, why, line.c_str());
            return false;
        };
        auto rest = [&]() {
            std::string text;
            std::getline(words >> std::ws, text);
            while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) {
                text.pop_back();
            }
            return text.empty() ? std::string(DEFAULT_PROTOCOL) : text;
        };
        bool ok;
        if (verb == "down" || verb == "hold" || verb == "up" || verb == "key") {
            uint64_t status = verb == "down" ? 0 : verb == "hold" ? 1 : 2;
            std::string code_text;
            if (verb == "key") {
                std::string status_text;
                words >> status_text;
                errno = 0;
                char* end = nullptr;
                long long s = strtoll(status_text.c_str(), &end, 0);
                if (status_text.empty() || *end || errno) return fail("bad status");
                status = static_cast<uint64_t>(s);
            }
            uint64_t high, low;
            if (!(words >> code_text) || !bench_parse_code(code_text, &high, &low)) {
                return fail("bad code");
            }
            BenchRecord record = bench_key_record(static_cast<int>(status), high, low, rest());
            ok = bench_write_frame(fd, BENCH_FRAME_RECORD, record.bytes, sizeof(record.bytes));
        } else if (verb == "symbol") {
            std::string a, b;
            uint64_t first, second;
            if (!(words >> a >> b) || !bench_parse_number(a, &first) ||
                !bench_parse_number(b, &second)) {
                return fail("bad symbol");
            }
            BenchRecord record = bench_key_record(0, second, first, "");
            ok = bench_write_frame(fd, BENCH_FRAME_RECORD, record.bytes, sizeof(record.bytes));
        } else if (verb == "short") {
            std::string n_text;
            uint64_t n;
            if (!(words >> n_text) || !bench_parse_number(n_text, &n) || n >= BENCH_RECORD_SIZE) {
                return fail("bad length");
            }
            BenchRecord record = bench_key_record(0, 0, 0, DEFAULT_PROTOCOL);
            ok = bench_write_frame(fd, BENCH_FRAME_RECORD, record.bytes, static_cast<uint32_t>(n));
        } else if (verb == "timeout") {
            ok = bench_write_frame(fd, BENCH_FRAME_TIMEOUT, nullptr, 0);
        } else if (verb == "fail") {
            ok = bench_write_frame(fd, BENCH_FRAME_FAIL, nullptr, 0);
        } else if (verb == "wait") {
            std::string ms_text;
            uint64_t ms;
            if (!(words >> ms_text) || !bench_parse_number(ms_text, &ms)) return fail("bad wait");
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            ok = true;
        } else {
            return fail("unknown item");
        }
        if (!ok) {
            fprintf(stderr, "key script line %d: cannot write to the IR node: %s\n", line_number,
                    strerror(errno));
            return false;
        }
    }
    return true;
}

// Runs one exec item; false when it could not be run or did not succeed.
static bool bench_exec(const Bench* bench, const std::string& command) {
    std::string log_path = bench->dir + "/" BENCH_EXEC_LOG;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (log < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(log, 1);
        dup2(log, 2);
        std::string shown = "$ " + command + "\n";
        if (write(log, shown.data(), shown.size()) < 0) _exit(127);
        bench_child_environment(bench);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "key script: exec %s: failed (see %s)\n", command.c_str(),
                log_path.c_str());
        return false;
    }
    return true;
}

bool bench_feed(Bench* bench, const std::string& script) {
    if (bench->ir_fd < 0) return false;
    std::istringstream in(script);
    std::string chunk;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb != "exec") {
            chunk += line + "\n";
            continue;
        }
        std::string command;
        std::getline(words >> std::ws, command);
        if (!bench_feed_fd(bench->ir_fd, chunk) || !bench_sync(bench) ||
            !bench_exec(bench, command)) {
            return false;
        }
        chunk.clear();
    }
    return bench_feed_fd(bench->ir_fd, chunk);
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
    }
    return bench->ended;
}

bool bench_running(Bench* bench) { return !bench_reap(bench, false); }

bool bench_sync(Bench* bench, int timeout_ms) {
    if (bench->ir_fd < 0) return false;
    std::string id = "sync-" + std::to_string(++bench->next_sync);
    if (!bench_write_frame(bench->ir_fd, BENCH_FRAME_SYNC, id.data(),
                           static_cast<uint32_t>(id.size()))) {
        return false;
    }
    std::string wanted = id + "\n";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (bench_read(bench, BENCH_SYNC).find(wanted) != std::string::npos) return true;
        if (bench_reap(bench, false)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

static int bench_exit_status(const Bench* bench) {
    return WIFEXITED(bench->wait_status) ? WEXITSTATUS(bench->wait_status) : -1;
}

int bench_wait(Bench* bench, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!bench_reap(bench, false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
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
    kill(bench->pid, SIGTERM);
    if (bench_wait(bench, 5000) < 0 && !bench->ended) kill(bench->pid, SIGKILL);
    bench_reap(bench, true);
}

std::string bench_read(const Bench* bench, const std::string& name) {
    std::ifstream in(bench->dir + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

static void bench_remove_tree(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                bench_remove_tree(child);
            } else {
                unlink(child.c_str());
            }
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

void bench_remove(Bench* bench) {
    if (bench->pid > 0 && !bench->ended) bench_stop(bench);
    if (bench->ir_fd >= 0) close(bench->ir_fd);
    bench->ir_fd = -1;
    if (!bench->dir.empty() && !getenv("RCKEYD_BENCH_KEEP")) bench_remove_tree(bench->dir);
}

BenchResult bench_run(const BenchCase& c) {
    BenchResult result;
    Bench bench;
    if (!bench_create(&bench, c.setup) || !bench_start(&bench, c.args)) {
        result.err = "bench: cannot set up the bench\n";
        bench_remove(&bench);
        return result;
    }
    if (bench.ir_fd >= 0 && bench_feed(&bench, c.keys)) {
        result.synced = bench_sync(&bench);
    }
    if (result.synced) {
        bench_stop(&bench);
    } else {
        // It ended by itself, or will: without an IR node start-up cannot get far.
        result.exit_status = bench_wait(&bench);
    }
    result.out = bench_read(&bench, "stdout");
    result.err = bench_read(&bench, "stderr");
    result.ir_log = bench_read(&bench, BENCH_IR_LOG);
    result.vinput_log = bench_read(&bench, BENCH_VINPUT_LOG);
    result.android_log = bench_read(&bench, BENCH_ANDROID_LOG);
    result.am_log = bench_read(&bench, BENCH_AM_LOG);
    DIR* dir = opendir(bench.dir.c_str());
    for (dirent* entry; dir != nullptr && (entry = readdir(dir)) != nullptr;) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && entry->d_type == DT_REG) {
            result.files[name] = bench_read(&bench, name);
        }
    }
    if (dir) closedir(dir);
    bench_remove(&bench);
    return result;
}

std::string bench_config_requests(const std::string& ir_log) {
    std::istringstream in(ir_log);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("read ", 0) == 0 || line.rfind("ioctl 0x40045106 ", 0) == 0) continue;
        kept += line + "\n";
    }
    return kept;
}
