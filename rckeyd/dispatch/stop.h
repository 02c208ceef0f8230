// SPDX-License-Identifier: Apache-2.0
// The daemon's signal dispositions. No catchable signal whose default action ends the process
// ends it with a key held:
// - the stop signals (SIGTERM for shutdown, and every other one the daemon has no use of) only
//   record the signal; the key loop sees it after its pass, releases every key and the pointer
//   button still pressed, and ends, start-up's shutdown follows, and the process then ends by
//   that signal;
// - the faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT, SIGSTKFLT) release
//   every key a key map could name from the handler, then go on to the handler that was there
//   before (the platform's crash report) or to the default action;
// - SIGPIPE and SIGXFSZ are ignored, so that a console whose reader has gone or a full log is a
//   failed write; SIGUSR1 is the daemon's own (shutdown sends it to the service thread) and
//   ignored until then; SIGALRM repeats a stop.
#pragma once

#include <csignal>

// Ignored from start-up on; a command the daemon starts gets it back at its default.
constexpr int STOP_IGNORED_SIGNAL = SIGUSR1;

// The signal that asked the daemon to stop, 0 until one has.
extern volatile sig_atomic_t g_stop_signal;

// Start-up, first, and again once vendor code has run (a library's constructor may have reset
// one): the ignored signals, the fault handlers, and the alarm's handler. Until
// stop_signals_catch, a stop signal still ends the process at once: nothing is pressed yet.
void stop_signals_setup();

// Start-up, before any thread is created: stop_signals_setup again, the stop signals' handler,
// and those signals blocked in the calling thread, so that every thread created after has them
// blocked too. own_signal (0 for none) is a real-time signal of the caller's own, a timer's,
// with a handler of its own: no stop signal. It stays unblocked, so that a storm of it from
// outside is taken (each costs the key thread an interrupted read) instead of piling up.
void stop_signals_catch(int own_signal);

// The key thread, first: takes the stop signals (and the alarm that repeats a stop), so they come
// to it and cut its driver read short.
void stop_signals_accept();

// Start-up, after its shutdown messages: when a signal stopped the loop, ends the process by
// that signal, as its sender expects; otherwise returns, with STOP_IGNORED_SIGNAL back at its
// default for the shutdown to send.
void stop_signals_finish();
