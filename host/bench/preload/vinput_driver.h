// SPDX-License-Identifier: Apache-2.0
// The simulated virtual input driver behind /dev/vinput: it records every key and pointer
// request in the bench's vinput.log, in order, and fails those that vinput.fail names. Results
// are 0 or a negative errno.
#pragma once

int vinput_driver_ioctl(const char* dir, unsigned long request, void* arg);
