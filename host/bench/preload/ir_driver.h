// SPDX-License-Identifier: Apache-2.0
// The simulated IR driver behind /dev/zq_ir. Its node is a FIFO in the bench directory: each
// read takes one frame from it (bench_protocol.h), waiting at most the programmed time-out.
// Every call is logged to the bench's ir.log. Results are the driver's: a count or 0, or a
// negative errno. One reader at a time: two threads reading the node at once could split a
// frame between them.
#pragma once

#include <sys/types.h>

// Logs an open of the node: its flags and the open's result (a descriptor or a negative errno).
void ir_driver_log_open(const char* dir, int flags, int result);

ssize_t ir_driver_read(const char* dir, int fd, void* buf, size_t count);
int ir_driver_ioctl(const char* dir, unsigned long request, void* arg);

// 0, or the errno that the bench's ir.fail asks a close to fail with. As with the kernel's
// close, the descriptor is released all the same.
int ir_driver_close_failure(const char* dir);
void ir_driver_log_close(const char* dir, int result);
