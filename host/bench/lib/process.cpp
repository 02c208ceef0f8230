// SPDX-License-Identifier: Apache-2.0
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

// Runs a child program to its end under a time limit, gathering its output through non-blocking
// pipes, and puts the outcome into words. The run loop alternates between draining the pipes and
// checking whether the child can be reaped; the reaping, not the closing of the pipes, ends a
// normal run. The text functions then work from the filled result alone, plus the options for the
// time limit.
extern char** environ;

namespace {

long long process_now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Takes what a pipe holds now; false once it is closed.
bool process_take(int fd, std::string* text) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
            text->append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

// How often a child that may have left its pipes to another process is looked at.
constexpr int PROCESS_REAP_POLL_MS = 20;

}  // namespace

ProcessResult process_run(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    int out[2], err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) return result;
    if (!options.merge_output && pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool unset = std::find(options.unset_env.begin(), options.unset_env.end(), name) !=
                     options.unset_env.end();
        // Names set in options.env are dropped here and appended below, so the child sees one
        // value for each; a name both unset and set ends up set.
        if (options.env.count(name) == 0 && !unset) env_text.push_back(entry);
    }
    for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once env_text is complete, as a growing vector would move its
    // strings and leave them dangling.
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args_text = argv;
    std::vector<char*> args;
    for (std::string& a : args_text) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, options.merge_output ? out[1] : err[1], 2);
    pid_t pid = -1;
    int rc = args.size() > 1
                 ? posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data())
                 : EINVAL;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends, or the pipes would never report end of file.
    close(out[1]);
    if (err[1] >= 0) close(err[1]);
    if (rc != 0) {
        close(out[0]);
        if (err[0] >= 0) close(err[0]);
        return result;
    }
    result.pid = pid;

    long long deadline = process_now_ms() + options.timeout_ms;
    // With merged output err[0] is -1, an entry poll skips.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.err};
    int wstatus = 0;
    bool reaped = false;
    while (!reaped) {
        long long left = deadline - process_now_ms();
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        // Bounds each wait so that the child's end is noticed even if another process keeps the
        // pipes open: with 5000 ms left it waits up to 20, with 7 left up to 7.
        int wait_ms = left < PROCESS_REAP_POLL_MS ? int(left) : PROCESS_REAP_POLL_MS;
        bool open_pipe = fds[0].fd >= 0 || fds[1].fd >= 0;
        if (open_pipe) {
            if (poll(fds, 2, wait_ms) < 0 && errno != EINTR) break;
        } else {
            poll(nullptr, 0, wait_ms);
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd >= 0 && fds[i].revents != 0 && !process_take(fds[i].fd, texts[i])) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        reaped = waitpid(pid, &wstatus, WNOHANG) == pid;
    }
    if (!reaped) {
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
    }
    // What it wrote before it ended.
    for (int i = 0; i < 2; i++) {
        if (fds[i].fd < 0) continue;
        // Takes only what is buffered now, so a surviving holder of the write end cannot block the
        // return.
        process_take(fds[i].fd, texts[i]);
        close(fds[i].fd);
    }
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    if (!result.timed_out && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    return result;
}

std::string process_signal_text(int sig) {
    const char* name = sigabbrev_np(sig);
    return "killed by signal " + std::to_string(sig) +
           (name != nullptr ? " (SIG" + std::string(name) + ")" : std::string());
}

std::string process_end_text(const ProcessResult& result, const ProcessOptions& options) {
    if (result.pid < 0) return "cannot start";
    // Tested before the signal, since a timed-out child normally also carries the SIGKILL sent to
    // it.
    if (result.timed_out) {
        return "no answer within " + std::to_string(options.timeout_ms) + " ms";
    }
    if (result.signal != 0) return process_signal_text(result.signal);
    return "exit status " + std::to_string(result.status);
}
