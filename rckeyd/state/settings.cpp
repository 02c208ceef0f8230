// SPDX-License-Identifier: Apache-2.0
#include "state/settings.h"

// The values that hold for options the command line leaves out: zero for each, except the read
// time-out.
int g_fetch_mode = 0;
int g_fetch_mode_count = 0;
int g_keyup_event = 0;
int g_keyup_event_count = 0;
int g_keyup_timeout_count = 0;
int g_repeat_event = 0;
int g_repeat_event_count = 0;
uint32_t g_repeat_interval = 0;
int g_repeat_interval_count = 0;
uint32_t g_read_timeout_ms = 200;
int g_module_enable = 0;
int g_module_enable_set = 0;
unsigned char g_debug_print = 0;
