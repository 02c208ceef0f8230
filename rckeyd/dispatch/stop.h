// SPDX-License-Identifier: Apache-2.0
// The signals that end the daemon: SIGTERM (shutdown), SIGINT, SIGHUP, SIGQUIT and SIGUSR2.
// Their handler only records the signal; the key loop sees it after its pass, releases every key
// and the pointer button still pressed, and ends, and start-up's shutdown follows as after any
// end of the loop. SIGUSR1 is the daemon's own (shutdown sends it to the service thread, and its
// default action ends the process): it is ignored until then.
#pragma once

#include <csignal>

// Ignored from start-up on; a command the daemon starts gets it back at its default.
constexpr int STOP_IGNORED_SIGNAL = SIGUSR1;

// The signal that asked the daemon to stop, 0 until one has.
extern volatile sig_atomic_t g_stop_signal;

// Start-up, before any thread is created: installs the handler and blocks the signals in the
// calling thread, so that every thread created after has them blocked too; ignores
// STOP_IGNORED_SIGNAL.
void stop_signals_catch();

// The key thread, first: takes the signals (and the alarm that repeats a stop), so they come to
// it and cut its driver read short.
void stop_signals_accept();

// Start-up, after its shutdown messages: when a signal stopped the loop, ends the process by
// that signal, as its sender expects; otherwise returns, with STOP_IGNORED_SIGNAL back at its
// default for the shutdown to send.
void stop_signals_finish();
