// SPDX-License-Identifier: Apache-2.0
#include "stop.h"

#include <pthread.h>
#include <unistd.h>

#include "console.h"

volatile sig_atomic_t g_stop_signal = 0;

// Every signal whose default action ends the process and that the daemon has no use of: each
// would otherwise end it with a key held.
static const int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR2};

// A stop that comes between the loop's test and the start of its driver read would wait out the
// whole read time-out (10 s as shipped): an alarm a second later, and every second until the
// process ends, cuts that read short too.
static const unsigned STOP_RETRY_SECONDS = 1;

static void stop_on_signal(int sig) {
    g_stop_signal = sig;
    alarm(STOP_RETRY_SECONDS);
}

static void stop_on_alarm(int) {
    if (g_stop_signal != 0) alarm(STOP_RETRY_SECONDS);
}

static void stop_signal_set(sigset_t* set) {
    sigemptyset(set);
    for (int sig : STOP_SIGNALS) sigaddset(set, sig);
    sigaddset(set, SIGALRM);
}

void stop_signals_catch() {
    console_stop_on(&g_stop_signal);
    sigset_t set;
    stop_signal_set(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction action = {};
    action.sa_handler = stop_on_signal;
    // No SA_RESTART: a driver read the signal comes into ends, so the loop sees it at once.
    action.sa_flags = 0;
    sigfillset(&action.sa_mask);
    for (int sig : STOP_SIGNALS) sigaction(sig, &action, nullptr);
    action.sa_handler = stop_on_alarm;
    sigaction(SIGALRM, &action, nullptr);
    // Shutdown sends it to the service thread: from outside it must not end the daemon.
    signal(STOP_IGNORED_SIGNAL, SIG_IGN);
}

void stop_signals_accept() {
    sigset_t set;
    stop_signal_set(&set);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void stop_signals_finish() {
    // The shutdown's own signal to the service thread ends the process again.
    signal(STOP_IGNORED_SIGNAL, SIG_DFL);
    int sig = g_stop_signal;
    if (sig == 0) return;
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
