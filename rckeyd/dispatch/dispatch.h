// SPDX-License-Identifier: Apache-2.0
// The key dispatch thread: reads each key from the IR device and hands it to the key step
// (step.h), which translates it through the key map and injects it.
#pragma once

#include <cstdint>

// Asks the thread to stop; nothing in the daemon sets it. A stop signal (stop.h) does the same.
extern int g_sample_thread_exit;

void* ir_sample_thread(void* arg);
