// SPDX-License-Identifier: Apache-2.0
// One in-process stand-in for the IR and virtual input drivers, for the tests and fuzzers that
// run the daemon's own code in their own process instead of on the bench. It takes over the C
// library's ioctl and read: on its two nodes they go to the driver the program installs, and on
// every other descriptor to the kernel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

// The IR driver, as the program plays it. A null function leaves the call to the kernel.
struct FakeIrDriver {
    // A request on the IR node, with its argument as the caller passed it; 0, or -1 with errno.
    int (*request)(unsigned long request, unsigned long arg) = nullptr;
    // A read of the IR node: a count, or -1 with errno.
    ssize_t (*read)(void* buffer, size_t count) = nullptr;
};

// One virtual input request: its code and the record's four words.
struct FakeVinputEvent {
    unsigned long request;
    int32_t words[4];
};

// Installs the driver. The IR node is ir_node when given (a pipe the program writes records to,
// say), else a descriptor of /dev/null; the virtual input node is always one of /dev/null.
void fake_driver_install(const FakeIrDriver& ir, int ir_node = -1);
int fake_ir_node();
int fake_vinput_node();

// The virtual input requests made since the last take, in order. Any thread may make them.
std::vector<FakeVinputEvent> fake_vinput_take();
