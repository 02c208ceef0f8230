// SPDX-License-Identifier: Apache-2.0
// The signals that end the daemon: SIGTERM (init's stop), SIGINT and SIGHUP. Their handler only
// records the signal; the key loop sees it after its pass, releases every key and the pointer
// button still pressed, and ends, and start-up's shutdown follows as after any end of the loop.
#pragma once

#include <csignal>

// The signal that asked the daemon to stop, 0 until one has.
extern volatile sig_atomic_t g_stop_signal;

// Start-up, before any thread is created: installs the handler and blocks the signals in the
// calling thread, so that every thread created after has them blocked too.
void stop_signals_catch();

// The key thread, first: takes the signals (and the alarm that repeats a stop), so they come to
// it and cut its driver read short.
void stop_signals_accept();

// Start-up, after its shutdown messages: when a signal stopped the loop, ends the process by
// that signal, as its sender expects; otherwise returns.
void stop_signals_finish();
