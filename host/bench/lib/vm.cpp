// SPDX-License-Identifier: Apache-2.0
#include "vm.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "../vm/vm_protocol.h"
#include "bench.h"

// Runs the daemon inside a qemu virtual machine and controls it through small files in a bench
// directory shared with the guest. A start clears the control files of an earlier run, writes the
// daemon's arguments and forks qemu, whose process id the Bench then holds. Commands and signals
// go in as files renamed into place; readiness, exit status and command output come back as files
// that are polled. Whether the daemon runs is told by the ready and status files alone, so stale
// ones must be gone before a boot.
static const char QEMU[] = "qemu-system-x86_64";

// The build's own machine, or another build's (RCKEYD_KERNEL_MACHINE=BUILD/kernel): the kernel
// stage runs the scenarios on the android-binder build's, with the box's binder tools in it.
static const char* vm_machine_override() {
    const char* dir = getenv("RCKEYD_KERNEL_MACHINE");
    // An empty variable counts as unset.
    return dir != nullptr && *dir != '\0' ? dir : nullptr;
}
static std::string vm_dir() {
    const char* dir = vm_machine_override();
    return dir != nullptr ? dir : RCKEYD_KERNEL_DIR;
}
static std::string vm_kernel() { return vm_dir() + "/vmlinux"; }
static std::string vm_initramfs() { return vm_dir() + "/initramfs.img"; }
// The daemon the machine was made from.
static std::string vm_daemon() {
    // With RCKEYD_KERNEL_MACHINE=/b/kernel this is /b/kernel/../bin/rckeyd, so the age check
    // compares the image with the daemon of the same build.
    return vm_machine_override() != nullptr ? vm_dir() + "/../bin/rckeyd" : bench_daemon_path();
}

static std::string vm_find_program(const char* name) {
    const char* path = getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry means the working directory: with "/a::/b" the second candidate is
        // "./NAME".
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

static bool vm_mtime(const std::string& path, struct timespec* when) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *when = st.st_mtim;
    return true;
}

std::string vm_missing() {
    std::string missing;
    if (vm_find_program(QEMU).empty()) {
        missing += std::string(QEMU) + " is not on PATH (Debian's qemu-system-x86)\n";
    }
    struct timespec image, daemon;
    // The age check needs the image's time, so it runs only when both image files are there.
    // Nanoseconds decide within one second: a daemon of 100 s 5 ns is newer than an image of 100 s
    // 0 ns, while equal times pass. A daemon that cannot be looked at is not reported.
    if (access(vm_kernel().c_str(), R_OK) != 0 || !vm_mtime(vm_initramfs(), &image)) {
        missing += "no kernel bench machine in " + vm_dir() + ": run scripts/kernel-image\n";
    } else if (vm_mtime(vm_daemon(), &daemon) &&
               (daemon.tv_sec > image.tv_sec ||
                (daemon.tv_sec == image.tv_sec && daemon.tv_nsec > image.tv_nsec))) {
        missing +=
            "the kernel bench machine is older than the build's rckeyd: run "
            "scripts/kernel-image\n";
    }
    return missing;
}

static std::string vm_path(const Bench* bench, const char* name) { return bench->dir + "/" + name; }

// Written whole under a temporary name, so the machine never reads half of it.
static bool vm_put(const Bench* bench, const std::string& name, const std::string& text) {
    std::string path = vm_path(bench, name.c_str());
    std::string tmp = path + ".tmp";
    if (!bench_write_file(tmp, text)) return false;
    // Both names are in the same directory, so the rename replaces an older file in one step.
    return rename(tmp.c_str(), path.c_str()) == 0;
}

// False only when the file cannot be opened; an empty file gives true and an empty text, which
// callers must check for.
static bool vm_read(const Bench* bench, const char* name, std::string* text) {
    std::ifstream in(vm_path(bench, name), std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    *text = buf.str();
    return true;
}

bool vm_start(Bench* bench, const std::vector<std::string>& args) {
    std::string qemu = vm_find_program(QEMU);
    if (qemu.empty()) return false;
    // The result is ignored because the directory may exist from an earlier run.
    mkdir(vm_path(bench, VM_DIR).c_str(), 0755);
    for (const char* name : {VM_PID, VM_RESTART, VM_STOP, VM_STATUS, VM_READY, VM_CONSOLE,
                             VM_PRESSED, VM_KERNEL_LOG, BENCH_EVDEV_LOG, BENCH_AVC_LOG}) {
        unlink(vm_path(bench, name).c_str());
    }
    std::string arg_lines;
    // One argument per line, the last one ended too: {"a", "b"} becomes "a\nb\n".
    for (const std::string& a : args) arg_lines += a + "\n";
    if (!vm_put(bench, VM_ARGS, arg_lines)) return false;
    // Without an IR node the port is fed from a FIFO that nothing writes.
    std::string frames = vm_path(bench, BENCH_IR_NODE);
    if (access(frames.c_str(), F_OK) != 0) {
        frames = vm_path(bench, VM_DIR "/no-ir");
        // mkfifo fails on an existing name, so the one of an earlier run goes first.
        unlink(frames.c_str());
        if (mkfifo(frames.c_str(), 0600) != 0) return false;
    }
    // A kernel panic ends the run: panic=-1 makes the guest reboot at once, and -no-reboot turns
    // that into qemu's exit.
    std::vector<std::string> argv = {
        qemu,
        "-accel",
        "tcg",
        "-m",
        "512",
        "-smp",
        "2",
        "-display",
        "none",
        "-no-reboot",
        "-nodefaults",
        "-monitor",
        "none",
        "-serial",
        "file:" + vm_path(bench, VM_CONSOLE),
        "-kernel",
        vm_kernel(),
        "-initrd",
        vm_initramfs(),
        "-append",
        "console=ttyS0 panic=-1 rdinit=/init security=selinux loglevel=4 "
        "audit_backlog_limit=8192 log_buf_len=4M",
        "-virtfs",
        "local,path=" + bench->dir + ",mount_tag=" VM_BENCH_TAG ",security_model=none",
        "-device",
        "virtio-serial-pci",
        "-chardev",
        "pipe,id=ir,path=" + frames,
        "-device",
        "virtserialport,chardev=ir,name=" VM_IR_PORT};
    std::vector<char*> cargv;
    // These pointers lead into argv's strings, so argv must stay unchanged until the exec.
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::string log = vm_path(bench, VM_DIR "/qemu.log");
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Parent and child both set the group, so it exists whichever of them runs first.
        setpgid(0, 0);
        // A parent that died before the prctl call would send no signal any more; the changed
        // parent id shows that case.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0) _exit(127);
        // The copies made by dup2 lack close-on-exec, so qemu keeps 0, 1 and 2 while the
        // descriptors opened above close at the exec.
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    bench->pid = pid;
    bench->ended = false;
    bench->stopped = false;
    bench->killed = false;
    bench->vm_lost = false;
    return true;
}

bool vm_bench_running(const std::string& dir) {
    return access((dir + "/" VM_READY).c_str(), F_OK) == 0 &&
           access((dir + "/" VM_STATUS).c_str(), F_OK) != 0;
}

int vm_command(const std::string& dir, const std::string& command, std::string* output,
               int timeout_ms) {
    static std::atomic<int> count{0};
    // The process id keeps callers in different processes apart, the atomic counter those in one
    // process: process 412's second command ends in "412-2".
    std::string name = dir + "/" VM_EXEC + std::to_string(getpid()) + "-" + std::to_string(++count);
    std::string status_path = name + VM_EXEC_STATUS;
    std::string tmp = name + ".tmp";
    if (!bench_write_file(tmp, command) || rename(tmp.c_str(), name.c_str()) != 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = -1;
    for (;;) {
        std::ifstream in(status_path);
        std::string text;
        // A status file without text yet counts as no answer. It is looked at before the machine's
        // state, so an answer already there is taken even if the daemon has just ended.
        if (in && std::getline(in, text) && !text.empty()) {
            status = atoi(text.c_str());
            break;
        }
        if (!vm_bench_running(dir) || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream out(name + VM_EXEC_OUTPUT, std::ios::binary);
    std::ostringstream text;
    text << out.rdbuf();
    *output = text.str();
    // Done after a time-out too, so the request does not stay behind in the directory.
    for (const std::string& file : {name, status_path, name + VM_EXEC_OUTPUT}) {
        unlink(file.c_str());
    }
    return status;
}

int vm_exec(Bench* bench, const std::string& command) {
    std::string output;
    int status = vm_command(bench->dir, command, &output);
    bench_write_file(vm_path(bench, BENCH_EXEC_LOG), "$ " + command + "\n" + output, true);
    return status;
}

bool vm_signal(const Bench* bench, const char* signal_name) {
    // There is one signal file, so a later signal replaces an earlier one.
    return vm_put(bench, VM_STOP, std::string(signal_name) + "\n");
}

bool vm_daemon_status(const Bench* bench, int* wait_status) {
    std::string text;
    // The number is a raw wait status, not an exit code: on Linux 256 means exit status 1, and 9
    // means killed by SIGKILL.
    if (!vm_read(bench, VM_STATUS, &text) || text.empty()) return false;
    *wait_status = atoi(text.c_str());
    return true;
}

void vm_stop(Bench* bench) {
    if (!bench_running(bench)) return;
    bench->stopped = true;
    vm_signal(bench, "TERM");
    auto waited = [&](int ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (bench_running(bench)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    if (waited(5000)) return;
    bench->killed = true;
    vm_signal(bench, "KILL");
    if (waited(10000)) return;
    // The earlier signals were for the daemon inside the guest; this one ends qemu itself. The
    // process has not been reaped yet, so its id cannot belong to another. With the three waits, a
    // stop takes about 25 s at most.
    kill(bench->pid, SIGKILL);
    waited(10000);
}
