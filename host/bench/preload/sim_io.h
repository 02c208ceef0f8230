// SPDX-License-Identifier: Apache-2.0
// Plumbing of the simulated drivers: raw system calls that never come back into the
// interposer, bench file paths and log lines, and copies from and to the caller's memory that
// fail with EFAULT where a driver would, instead of faulting.
//
// Functions here return a negative errno on failure; none of them changes errno.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Longest bench file path, NUL included.
constexpr size_t SIM_PATH_MAX = 4096;

int sim_open(const char* path, int flags, mode_t mode);
ssize_t sim_read(int fd, void* buf, size_t count);
void sim_close(int fd);

// The bench directory named by the environment, or null when none is set.
const char* sim_bench_dir();
// dir/name into out; -ENAMETOOLONG when it does not fit.
int sim_bench_path(char* out, const char* dir, const char* name);

// Appends one line (the line end is added) to the bench file with one write, so lines of
// several processes never interleave.
void sim_log(const char* dir, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Appends raw bytes to the bench file with one write.
void sim_append(const char* dir, const char* name, const void* data, size_t size);
// As sim_append, but while the process is out of descriptors it tries again for up to
// patience_ms, for a record the bench waits for (a sync).
void sim_append_patiently(const char* dir, const char* name, const void* data, size_t size,
                          int patience_ms);
// The whole bench file, NUL-terminated and cut to size - 1 bytes; its length, or a negative
// errno (-ENOENT when it does not exist).
ssize_t sim_read_file(const char* dir, const char* name, char* buf, size_t size);

// Writes the bytes as a C string literal, quotes included, so that no byte of them can break
// a log line. out must hold 4 * size + 3 bytes.
void sim_escape(char* out, const char* text, size_t size);
constexpr size_t sim_escaped_size(size_t size) { return 4 * size + 3; }

// The errno that a failure file of the bench (lines "<call> <errno>") asks this call to fail
// with, or 0. A call is named by call, or, when call is null, by its request code in hex.
int sim_failure(const char* dir, const char* file, const char* call, unsigned long request);

// Copies between the caller's memory and ours; -EFAULT when the caller's is not there.
int sim_copy_in(void* dst, const void* user_src, size_t size);
int sim_copy_out(void* user_dst, const void* src, size_t size);
// Copies a caller's string of at most max bytes, NUL included, one byte at a time and never
// past its NUL. The length (max when no NUL came within max bytes), or -EFAULT.
int sim_copy_name(char* dst, const void* user_src, size_t max);
