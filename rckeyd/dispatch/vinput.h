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
int vinput_send_key(int32_t linux_key, int32_t value);
int vinput_send_pointer(int32_t button, int32_t dx, int32_t dy);

// What the driver has been told is pressed and not released since: keys by code, and the
// pointer button (pressed by a record with button 1, released by one with button 0 and no
// motion). Dispatch thread only.
bool vinput_key_down(int32_t linux_key);
bool vinput_button_down();
// Releases every key still pressed, in code order, then the pointer button if it is.
void vinput_release_all();
