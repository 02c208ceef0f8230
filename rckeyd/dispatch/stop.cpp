// SPDX-License-Identifier: Apache-2.0
#include "stop.h"

#include <pthread.h>
#include <unistd.h>

#include "console.h"
#include "vinput.h"

volatile sig_atomic_t g_stop_signal = 0;

// Every signal whose default action ends the process, that the daemon has no use of and that is
// no fault: each would otherwise end it with a key held. The real-time ones from SIGRTMIN up
// join them, all but the daemon's own timer signal.
static const int STOP_SIGNALS[] = {SIGTERM,   SIGINT,  SIGHUP, SIGQUIT, SIGUSR2,
                                   SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGXCPU};

// The faults: most come from the code itself, and may come again at once.
static const int STOP_FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL,  SIGFPE,
                                         SIGTRAP, SIGSYS, SIGABRT, SIGSTKFLT};

// The signal of stop_signals_catch's caller's own timer, 0 until it is given.
static int g_stop_timer_signal = 0;

// What each fault signal did before the daemon's handler took it: where the handler goes on.
static struct sigaction g_stop_fault_before[NSIG];

// A stop that comes between the loop's test and the start of its driver read would wait out the
// whole read time-out (10 s as shipped): an alarm a second later, and every second until the
// process ends, cuts that read short too.
static const unsigned STOP_RETRY_SECONDS = 1;

static void stop_on_signal(int sig) {
    g_stop_signal = sig;
    alarm(STOP_RETRY_SECONDS);
}

// From outside, before any stop, it does nothing.
static void stop_on_alarm(int) {
    if (g_stop_signal != 0) alarm(STOP_RETRY_SECONDS);
}

// Async-signal-safe calls only: the process may be in any state.
static void stop_on_fault(int sig, siginfo_t* info, void* context) {
    // A handler further down the chain that comes back here (one that saved ours as its own
    // predecessor) gets the default action: no loop.
    static volatile sig_atomic_t faulting = 0;
    if (faulting != 0) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    faulting = 1;
    vinput_release_every_key();
    struct sigaction before = g_stop_fault_before[sig];
    sigaction(sig, &before, nullptr);
    if ((before.sa_flags & SA_SIGINFO) != 0) {
        before.sa_sigaction(sig, info, context);
    } else if (before.sa_handler == SIG_DFL) {
        // Pending until this handler returns, then the default action, as without the daemon's.
        raise(sig);
    } else if (before.sa_handler != SIG_IGN) {
        before.sa_handler(sig);
    }
}

static bool stop_is_fault_handler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == stop_on_fault;
}

static void stop_faults_install() {
    struct sigaction action = {};
    action.sa_sigaction = stop_on_fault;
    // On the thread's alternate stack where it has one (the box's threads do): a stack overflow.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigfillset(&action.sa_mask);
    for (int sig : STOP_FAULT_SIGNALS) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) != 0) continue;
        // Called again, ours is kept as it was; one that vendor code put in its place is the
        // next in the chain.
        if (!stop_is_fault_handler(current)) g_stop_fault_before[sig] = current;
        sigaction(sig, &action, nullptr);
    }
}

static void stop_signal_set(sigset_t* set) {
    sigemptyset(set);
    for (int sig : STOP_SIGNALS) sigaddset(set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) {
        if (sig != g_stop_timer_signal) sigaddset(set, sig);
    }
    sigaddset(set, SIGALRM);
}

void stop_signals_setup() {
    // A console whose reader has gone, or a log at its size limit, must not end key handling:
    // its writes just fail.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // Shutdown sends it to the service thread: from outside it must not end the daemon.
    signal(STOP_IGNORED_SIGNAL, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = stop_on_alarm;
    sigfillset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    stop_faults_install();
}

void stop_signals_catch(int own_signal) {
    g_stop_timer_signal = own_signal;
    stop_signals_setup();
    console_stop_on(&g_stop_signal);
    sigset_t set;
    stop_signal_set(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction action = {};
    action.sa_handler = stop_on_signal;
    // No SA_RESTART: a driver read the signal comes into ends, so the loop sees it at once.
    action.sa_flags = 0;
    sigfillset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; sig++) {
        if (sig != SIGALRM && sigismember(&set, sig) == 1) sigaction(sig, &action, nullptr);
    }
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
    // A real-time signal is refused while the user's queue of them is full: end all the same.
    if (raise(sig) != 0) _exit(128 + sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
