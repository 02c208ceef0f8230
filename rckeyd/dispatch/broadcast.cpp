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
#include "status.h"
#include "stop.h"

extern char** environ;

// The commands that outlived their wait, reaped by broadcast_reap. Dispatch thread only.
static pid_t g_broadcast_late[BROADCAST_MAX_LATE];
static int g_broadcast_late_count = 0;

// The shortest and longest pause between two looks at a running command, in ms.
static const int BROADCAST_POLL_FIRST_MS = 1;
static const int BROADCAST_POLL_MAX_MS = 16;

static long long broadcast_now_ms() { return monotonic_now_ns() / 1000000; }

// The shell with the command, as system() would run it, but with SIGPIPE back to its default:
// the daemon ignores it, and the command must not inherit that. -1 when it cannot start.
static pid_t broadcast_spawn() {
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return -1;
    sigset_t mask;
    sigset_t defaults;
    sigemptyset(&mask);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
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
    status_bump(g_status.broadcasts_asked);
    if (g_broadcast_late_count == BROADCAST_MAX_LATE) {
        console_printf(MSG_BROADCAST_SKIPPED, BROADCAST_MAX_LATE);
        status_bump(g_status.broadcasts[STATUS_BROADCAST_SKIPPED]);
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
            status_bump(g_status.broadcasts[STATUS_BROADCAST_LATE]);
            g_broadcast_late[g_broadcast_late_count++] = pid;
            return;
        }
        int pause = left < pause_ms ? static_cast<int>(left) : pause_ms;
        struct timespec wait = {pause / 1000, (pause % 1000) * 1000000L};
        nanosleep(&wait, nullptr);
        if (pause_ms < BROADCAST_POLL_MAX_MS) pause_ms *= 2;
    }
}

void broadcast_reap() {
    int kept = 0;
    for (int i = 0; i < g_broadcast_late_count; i++) {
        if (!broadcast_ended(g_broadcast_late[i])) g_broadcast_late[kept++] = g_broadcast_late[i];
    }
    g_broadcast_late_count = kept;
}
