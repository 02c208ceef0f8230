// SPDX-License-Identifier: Apache-2.0
// Daemon settings: one process-wide value per option, filled by the command line on the main
// thread before any other thread exists and only read afterwards.
#pragma once

#include <cstdint>

extern int g_fetch_mode;             // -m: 0 decoded keys, 1 raw symbols
extern int g_fetch_mode_count;       // uses of -m
extern int g_keyup_event;            // -u
extern int g_keyup_event_count;      // uses of -u
extern int g_keyup_timeout_count;    // uses of -U; the value itself is not kept
extern int g_repeat_event;           // -r
extern int g_repeat_event_count;     // uses of -r
extern uint32_t g_repeat_interval;   // -R, milliseconds
extern int g_repeat_interval_count;  // uses of -R
extern uint32_t g_read_timeout_ms;   // -T, the last one wins
extern int g_module_enable;          // -E with a valid value
extern int g_module_enable_set;      // 1 once -E carried a valid value
extern unsigned char g_debug_print;  // -D
