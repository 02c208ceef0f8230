// SPDX-License-Identifier: Apache-2.0
// The virtual input driver on /dev/vinput: key and pointer injection.
#pragma once

#include <cstdint>

// The driver's requests and their records.
#include "rckeyd_devices.h"

struct KeyMapTable;

// Descriptor of the device; -1 until opened. Never closed.
extern int g_vinput_fd;

// The descriptor, or -1 after printing why.
int vinput_open();
// One request each: 0 once it is made, whatever the driver answers; -1, after printing why,
// when the device is not open.
int vinput_send_key(int32_t linux_key, int32_t value);
int vinput_send_pointer(int32_t button, int32_t dx, int32_t dy);
// Before the first read: releases what an earlier run may have left pressed when it was killed,
// every key a look-up in the tables can give, in code order, then the pointer button. The
// driver drops the release of a key that is not down. Not counted as injections.
void vinput_release_at_start(const KeyMapTable* tables, int table_count);
