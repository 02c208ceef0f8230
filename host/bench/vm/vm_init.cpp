// SPDX-License-Identifier: Apache-2.0
// The kernel bench machine's init, once /init has mounted the file systems, loaded the modules
// and mounted the bench at VM_MOUNT: it starts the two device servers and the input event
// recorder, runs the daemon as the host asked (vm_protocol.h), runs the host's commands, and
// powers the machine off once the daemon has ended for good.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/klog.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../bench_protocol.h"
#include "vm_protocol.h"

static const char* const TOOLS = "/usr/lib/rckeyd-vm";
static const char* const DAEMON = "/system/bin/rckeyd";
static const char* const KEY_MAP = "/etc/key.xml";
static const char* const PATH = "/system/bin:/usr/bin:/bin:/usr/sbin:/sbin";

static std::string bench_path(const char* name) { return std::string(VM_MOUNT "/") + name; }

static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

static void put(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

static void say(const char* format, const char* what) {
    fprintf(stderr, "rckeyd-vm-init: ");
    fprintf(stderr, format, what);
    fputc('\n', stderr);
}

// Starts argv with the environment, standard output and error on out and err (-1: the
// console's), standard input /dev/null.
static pid_t start(const std::vector<std::string>& args, int out, int err,
                   const std::map<std::string, std::string>& env = {}) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    if (err >= 0) dup2(err, 2);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

static bool wait_for(const std::string& path, int seconds) {
    for (int i = 0; i < seconds * 100; i++) {
        if (exists(path)) return true;
        usleep(10 * 1000);
    }
    say("%s did not appear", path.c_str());
    return false;
}

// The /dev node of the virtio serial port with this name.
static std::string port_node(const char* name) {
    DIR* dir = opendir("/sys/class/virtio-ports");
    std::string node;
    for (dirent* e; node.empty() && dir != nullptr && (e = readdir(dir)) != nullptr;) {
        if (e->d_name[0] == '.') continue;
        std::string text = slurp(std::string("/sys/class/virtio-ports/") + e->d_name + "/name");
        if (text == std::string(name) + "\n") node = std::string("/dev/") + e->d_name;
    }
    if (dir != nullptr) closedir(dir);
    return node;
}

static std::map<std::string, std::string> daemon_env() {
    // The stand-ins of the box's platform (vendor libraries, properties, am) keep their records
    // in the bench; the platform's binder runs over HOST_BINDER_DIR where the host's is used.
    return {{"PATH", PATH}, {BENCH_ENV, VM_MOUNT}, {"HOST_BINDER_DIR", "/run/binder"}};
}

// With the box's init script in the machine (the box's binder), the daemon starts as init
// starts it: the script's user and groups, init's limits, its domain by its executable's label.
static const char* const DAEMON_RC = "/system/etc/init/rckeyd.rc";
static const char* const POLICY_TOOL = "/usr/lib/rckeyd-vm/rckeyd-vm-policy";

static pid_t start_daemon(bool again) {
    std::vector<std::string> args = {DAEMON};
    if (exists(DAEMON_RC) && exists(POLICY_TOOL)) {
        args = {POLICY_TOOL, "start", DAEMON_RC, "rckeyd", "--", DAEMON};
    }
    std::istringstream in(slurp(bench_path(VM_ARGS)));
    for (std::string line; std::getline(in, line);) args.push_back(line);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (again ? O_APPEND : O_TRUNC);
    int out = open(bench_path(BENCH_STDOUT).c_str(), flags, 0644);
    int err = open(bench_path(BENCH_STDERR).c_str(), flags, 0644);
    pid_t pid = start(args, out, err, daemon_env());
    close(out);
    close(err);
    put(bench_path(VM_PID), std::to_string(pid) + "\n");
    return pid;
}

// A host command, with its output in its own file; the daemon's pid in RCKEYD_PID.
static pid_t start_command(const std::string& name, pid_t daemon) {
    std::string command = slurp(name);
    int log = open((name + VM_EXEC_OUTPUT).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto env = daemon_env();
    env["RCKEYD_PID"] = std::to_string(daemon);
    pid_t pid = start({"/bin/sh", "-c", command}, log, log, env);
    close(log);
    return pid;
}

static int signal_named(const std::string& text) {
    if (text.rfind("KILL", 0) == 0) return SIGKILL;
    if (text.rfind("INT", 0) == 0) return SIGINT;
    if (text.rfind("HUP", 0) == 0) return SIGHUP;
    return SIGTERM;
}

// The commands the host has left since the last look, by their files' paths.
static std::vector<std::string> new_commands(std::set<std::string>* seen) {
    std::vector<std::string> found;
    std::string prefix = std::string(VM_EXEC).substr(strlen(VM_DIR) + 1);
    DIR* dir = opendir(bench_path(VM_DIR).c_str());
    for (dirent* e; dir != nullptr && (e = readdir(dir)) != nullptr;) {
        std::string name = e->d_name;
        if (name.rfind(prefix, 0) != 0 || name.find('.', prefix.size()) != std::string::npos ||
            !seen->insert(name).second) {
            continue;
        }
        found.push_back(bench_path(VM_DIR) + "/" + name);
    }
    if (dir != nullptr) closedir(dir);
    return found;
}

// The kernel's log into vm/kernel.log, and its SELinux lines into the record's avc.log.
static void save_kernel_log() {
    int size = klogctl(10, nullptr, 0);  // SYSLOG_ACTION_SIZE_BUFFER
    if (size <= 0) return;
    std::string text(static_cast<size_t>(size), '\0');
    int n = klogctl(3, text.data(), size);  // SYSLOG_ACTION_READ_ALL
    if (n < 0) return;
    text.resize(static_cast<size_t>(n));
    put(bench_path(VM_KERNEL_LOG), text);
    std::istringstream in(text);
    std::string avc;
    for (std::string line; std::getline(in, line);) {
        if (line.find("avc:") != std::string::npos) avc += line + "\n";
    }
    put(bench_path(BENCH_AVC_LOG), avc);
}

// What the kernel holds pressed once the daemon has ended, a line each time.
static void note_pressed(const std::string& recorder) {
    int log = open(bench_path(VM_PRESSED).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_t pid = start({recorder, "keys"}, log, -1);
    close(log);
    int ignored;
    waitpid(pid, &ignored, 0);
}

static void power_off(int code) {
    if (code != 0) save_kernel_log();
    sync();
    reboot(RB_POWER_OFF);
    _exit(code);
}

int main() {
    setenv("PATH", PATH, 1);
    mkdir("/run/binder", 0755);
    std::string port = port_node(VM_IR_PORT);
    if (port.empty()) {
        say("no virtio serial port named %s", VM_IR_PORT);
        power_off(1);
    }
    std::string tool = std::string(TOOLS) + "/rckeyd-vm-device";
    std::string recorder = std::string(TOOLS) + "/rckeyd-vm-evdev";
    // A node the bench lacks is a device the machine lacks.
    bool vinput = exists(bench_path(BENCH_VINPUT_NODE));
    if (vinput) {
        start({tool, "vinput", VM_MOUNT}, -1, -1);
        if (!wait_for("/dev/vinput", 20)) power_off(1);
        start({recorder, "log", VM_MOUNT, "/run/evdev.ready"}, -1, -1);
        if (!wait_for("/run/evdev.ready", 20)) power_off(1);
    }
    if (exists(bench_path(BENCH_IR_NODE))) {
        start({tool, "ir", VM_MOUNT, port}, -1, -1);
        if (!wait_for("/dev/zq_ir", 20)) power_off(1);
    }

    // Steps of other parts for the device nodes, once they exist (the box's ownership, labels).
    std::string devices = "/etc/rckeyd-vm.d/devices";
    if (DIR* dir = opendir(devices.c_str())) {
        std::vector<std::string> steps;
        for (dirent* e; (e = readdir(dir)) != nullptr;) {
            if (e->d_name[0] != '.') steps.push_back(devices + "/" + e->d_name);
        }
        closedir(dir);
        std::sort(steps.begin(), steps.end());
        for (const std::string& step : steps) {
            int ignored;
            waitpid(start({"/bin/sh", step}, -1, -1), &ignored, 0);
        }
    }

    // The key map the host gave, at the box's path.
    unlink(KEY_MAP);
    if (exists(bench_path(BENCH_KEY_MAP))) put(KEY_MAP, slurp(bench_path(BENCH_KEY_MAP)));

    pid_t daemon = start_daemon(false);
    put(bench_path(VM_READY), "");
    std::map<pid_t, std::string> commands;  // running command -> its file
    std::set<std::string> seen;
    bool stop_sent = false;
    int status = 0;
    for (;;) {
        int child_status;
        for (pid_t pid; (pid = waitpid(-1, &child_status, WNOHANG)) > 0;) {
            if (pid == daemon) {
                daemon = -1;
                status = child_status;
                if (vinput) note_pressed(recorder);
            } else if (commands.count(pid) != 0) {
                int code = WIFEXITED(child_status) ? WEXITSTATUS(child_status) : 128;
                put(commands[pid] + VM_EXEC_STATUS, std::to_string(code) + "\n");
                commands.erase(pid);
            }
        }
        if (daemon < 0) {
            if (!exists(bench_path(VM_RESTART)) || stop_sent) break;
            unlink(bench_path(VM_RESTART).c_str());
            daemon = start_daemon(true);
        }
        std::string stop = bench_path(VM_STOP);
        if (exists(stop)) {
            kill(daemon, signal_named(slurp(stop)));
            unlink(stop.c_str());
            stop_sent = true;
        }
        for (const std::string& name : new_commands(&seen)) {
            commands[start_command(name, daemon)] = name;
        }
        usleep(5 * 1000);
    }
    unlink(bench_path(VM_PID).c_str());
    save_kernel_log();
    put(bench_path(VM_STATUS), std::to_string(status) + "\n");
    power_off(0);
}
