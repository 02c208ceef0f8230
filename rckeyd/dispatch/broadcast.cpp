// SPDX-License-Identifier: Apache-2.0
#include "broadcast.h"

#include <paths.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "console.h"
#include "messages.h"
#include "monotonic.h"
#include "state/status.h"
#include "stop.h"

extern char** environ;

// The command that outlived its wait and has not been reaped, 0 when none; whether a press has
// been refused since it was left. Dispatch thread only.
static pid_t g_broadcast_running = 0;
static bool g_broadcast_refused = false;
// Whether a thread of its own waits for that command (else the key loop looks each pass); set
// by that thread once it has reaped it, with how it ended.
static bool g_broadcast_reaper = false;
static std::atomic<bool> g_broadcast_reaped{false};
static std::atomic<int> g_broadcast_reaped_status{0};

// The shortest and longest pause between two looks at a running command, in ms.
static const int BROADCAST_POLL_FIRST_MS = 1;
static const int BROADCAST_POLL_MAX_MS = 16;

static long long broadcast_now_ms() { return monotonic_now_ns() / 1000000; }

// The shell with the command, as system() would run it, but with the signals the daemon
// ignores back at their defaults: the command must not inherit that. -1 when it cannot start.
static pid_t broadcast_spawn() {
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return -1;
    sigset_t mask;
    sigset_t defaults;
    sigemptyset(&mask);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, STOP_IGNORED_SIGNAL);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A process group of its own, so that what it leaves behind can be ended with it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // posix_spawn does not write to the arguments.
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>(BROADCAST_COMMAND), nullptr};
    pid_t pid = -1;
    int err = posix_spawn(&pid, _PATH_BSHELL, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return err == 0 ? pid : -1;
}

// Once the command has ended (waiting for that when options lack WNOHANG): ends what it left
// running in its group, while the unreaped command still holds the group's number, then reaps
// it. 1 with its wait status, 0 while it runs, -1 when it is no child to reap.
static int broadcast_collect(pid_t pid, int options, int* status) {
    siginfo_t info = {};
    int r;
    do {
        r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | options);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (info.si_pid == 0) return 0;
    kill(-pid, SIGKILL);
    pid_t reaped;
    do {
        reaped = waitpid(pid, status, 0);
    } while (reaped < 0 && errno == EINTR);
    return reaped == pid ? 1 : -1;
}

// True once pid has ended and is reaped (or is no child to reap); how it ended counts for the
// dump.
static bool broadcast_ended(pid_t pid) {
    int status;
    int r = broadcast_collect(pid, WNOHANG, &status);
    if (r == 1) status_note_broadcast(status);
    return r != 0;
}

// Reaps the command the moment it ends, not at the key loop's next pass (a read may last 10 s).
static void* broadcast_reaper(void* arg) {
    int status = -1;
    if (broadcast_collect(static_cast<pid_t>(reinterpret_cast<intptr_t>(arg)), 0, &status) != 1) {
        status = -1;
    }
    g_broadcast_reaped_status.store(status, std::memory_order_relaxed);
    g_broadcast_reaped.store(true, std::memory_order_release);
    return nullptr;
}

// Hands the command that outlived its wait to a thread of its own, with every signal blocked
// there so that the stop signals still come to the key thread.
static void broadcast_leave(pid_t pid) {
    g_broadcast_running = pid;
    g_broadcast_refused = false;
    g_broadcast_reaped.store(false, std::memory_order_relaxed);
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_t thread;
    bool started = pthread_attr_init(&attr) == 0;
    if (started) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&thread, &attr, broadcast_reaper,
                                 reinterpret_cast<void*>(static_cast<intptr_t>(pid))) == 0;
        pthread_attr_destroy(&attr);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    g_broadcast_reaper = started;
}

void broadcast_power() {
    // Reaped first, so that an earlier command's end is not taken for this press's.
    broadcast_reap();
    status_note_broadcast_asked();
    // The press must not wait again, nor pile up commands behind a hung one: said once.
    if (g_broadcast_running != 0) {
        if (!g_broadcast_refused) console_printf(MSG_BROADCAST_BUSY);
        g_broadcast_refused = true;
        status_note_broadcast_outcome(STATUS_BROADCAST_SKIPPED);
        return;
    }
    pid_t pid = broadcast_spawn();
    // Not looked at, as system()'s result was not: the key goes on.
    if (pid < 0) {
        status_note_broadcast(-1);
        return;
    }
    long long deadline = broadcast_now_ms() + BROADCAST_WAIT_MS;
    int pause_ms = BROADCAST_POLL_FIRST_MS;
    while (!broadcast_ended(pid)) {
        // Stopping: the command is left to end by itself.
        if (g_stop_signal != 0) return;
        long long left = deadline - broadcast_now_ms();
        if (left <= 0) {
            console_printf(MSG_BROADCAST_LATE, BROADCAST_WAIT_MS);
            status_note_broadcast_outcome(STATUS_BROADCAST_LATE);
            broadcast_leave(pid);
            return;
        }
        int pause = left < pause_ms ? static_cast<int>(left) : pause_ms;
        struct timespec wait = {pause / 1000, (pause % 1000) * 1000000L};
        nanosleep(&wait, nullptr);
        if (pause_ms < BROADCAST_POLL_MAX_MS) pause_ms *= 2;
    }
}

void broadcast_reap() {
    if (g_broadcast_running == 0) return;
    if (g_broadcast_reaper) {
        if (!g_broadcast_reaped.load(std::memory_order_acquire)) return;
        status_note_broadcast(g_broadcast_reaped_status.load(std::memory_order_relaxed));
        g_broadcast_reaper = false;
        g_broadcast_running = 0;
    } else if (broadcast_ended(g_broadcast_running)) {
        g_broadcast_running = 0;
    }
}
