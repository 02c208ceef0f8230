// SPDX-License-Identifier: Apache-2.0
// The bench's record lines: the one place that writes them (the simulated drivers) and reads
// them back (the tools and the tests). Formats: bench_protocol.h.
//
// Plain C library calls only, no allocation: the simulated drivers run inside the daemon.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "rckeyd_devices.h"

// Errno names in records ----------------------------------------------------------------------

// "EIO" for EIO; the number, written into buf, for an errno without a name.
const char* bench_errno_name(int err, char* buf, size_t size);
// The errno that a name ("EIO") or a decimal number stands for, or 0.
int bench_errno_parse(const char* text);

// vinput.log ----------------------------------------------------------------------------------

// One request of the virtual input driver, as its line records it.
struct BenchVinputEvent {
    unsigned long request = 0;
    bool bad_address = false;                           // the record could not be read
    int32_t words[VINPUT_RECORD_WORDS] = {0, 0, 0, 0};  // the record, when it was read
    int failed = 0;  // the errno vinput.fail failed it with, else 0
};

// A longest line, NUL included.
constexpr size_t BENCH_VINPUT_LINE_MAX = 128;

// The line, without its end, into out (cut to size); its length.
size_t bench_vinput_format(char* out, size_t size, const BenchVinputEvent& event);
// A line of vinput.log, with or without its end; false for text of no such form.
bool bench_vinput_parse(const char* line, BenchVinputEvent* event);

// The request is one of the driver's two, its record read and not failed: an injected event.
bool bench_vinput_injected(const BenchVinputEvent& event);

// ir.log --------------------------------------------------------------------------------------

// "CALL -> RESULT" for a count or 0, "CALL -> -1 ERRNO" for a negative errno.
size_t bench_ir_format(char* out, size_t size, const char* call, long result);
// A line that every pass of the key loop makes: the read time-out request and the read.
bool bench_ir_per_pass(const char* line);
// A read's line: the count it asked for and its result (a count, or a negative errno).
bool bench_ir_parse_read(const char* line, size_t* count, long* result);

// ir.keys -------------------------------------------------------------------------------------

// One key record a read delivered whole, as its line records it.
struct BenchIrKey {
    uint64_t code_high = 0, code_low = 0;
    int32_t status = 0;
    char protocol[IR_PROTOCOL_NAME_SIZE] = {};  // a byte below 0x20 or above 0x7e reads '?'
};

// A longest line, NUL included.
constexpr size_t BENCH_IR_KEY_LINE_MAX = 96;

// The record's line, without its end, into out (cut to size); its length.
size_t bench_ir_key_format(char* out, size_t size, const IrKeyRecordBytes& record);
// A line of ir.keys, with or without its end; false for text of no such form.
bool bench_ir_key_parse(const char* line, BenchIrKey* key);
// "DOWN", "HOLD" or "UP"; another status, which the daemon takes as a hold, reads "HOLD(7)".
const char* bench_ir_key_status(int32_t status, char* buf, size_t size);

// Standard error on the kernel bench --------------------------------------------------------

// A line that Debian's liblog wrote to the daemon's standard error, where there is no bench to
// take the Android log into android.log: "TAG P MM-DD HH:MM:SS PID TID TEXT" (the kernel bench).
bool bench_liblog_line(const char* line);
