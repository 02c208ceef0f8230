// SPDX-License-Identifier: Apache-2.0
// The virtual input driver on /dev/vinput: key and pointer injection.
#pragma once

#include <cstdint>

// The driver's requests and their records.
#include "rckeyd_devices.h"

// Descriptor of the device; -1 until opened. Never closed.
extern int g_vinput_fd;

// The descriptor, or -1 after printing why.
int vinput_open();
// One request each: 0 once it is made, whatever the driver answers; -1, after printing why,
// when the device is not open.
int vinput_send_key(int32_t linux_key, int32_t value);
int vinput_send_pointer(int32_t button, int32_t dx, int32_t dy);
// Releases every key code a key map could name (each row of the key-name table, once, in code
// order), then the pointer button: what an earlier run may have left pressed when it was
// killed, whatever the key map says now. The driver drops the release of a key that is not
// down. Straight to the driver, not counted as injections, and async-signal-safe (a fault
// handler calls it). Nothing when the device is not open.
void vinput_release_every_key();
