// SPDX-License-Identifier: Apache-2.0
#include "broadcast.h"

#include <paths.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
    sigaddset(&defaults, STOP_IGNORED_SIGNAL);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // posix_spawn does not write to the arguments.
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>(BROADCAST_COMMAND), nullptr};
    pid_t pid = -1;
    int err = posix_spawn(&pid, _PATH_BSHELL, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return err == 0 ? pid : -1;
}

// True once pid has ended and is reaped (or is no child to reap); how it ended counts for the
// dump.
static bool broadcast_ended(pid_t pid) {
    int status;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) status_note_broadcast(status);
    return r != 0;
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
            g_broadcast_running = pid;
            g_broadcast_refused = false;
            return;
        }
        int pause = left < pause_ms ? static_cast<int>(left) : pause_ms;
        struct timespec wait = {pause / 1000, (pause % 1000) * 1000000L};
        nanosleep(&wait, nullptr);
        if (pause_ms < BROADCAST_POLL_MAX_MS) pause_ms *= 2;
    }
}

void broadcast_reap() {
    if (g_broadcast_running != 0 && broadcast_ended(g_broadcast_running)) g_broadcast_running = 0;
}
