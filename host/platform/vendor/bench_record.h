// SPDX-License-Identifier: Apache-2.0
// What each vendor stand-in does with a call. On a bench (RCKEYD_BENCH names its directory) the
// call returns the code that vendor.fail sets for it, else success, and appends one line to
// vendor.log. Off a bench it succeeds and records nothing. Formats: README.md.
#pragma once

#include <zq_common.h>

#include <cstddef>

// What vendor.fail names the loading of libzq_common.so by, for its constructor.
#define VENDOR_LOAD "load"

// libzq_common.so's constructor: does what vendor.fail asks of VENDOR_LOAD.
void vendor_loaded();

// A call whose arguments are given as text: "42 0", or empty for none.
ZQ_S32 vendor_call(const char* function, const char* args);

// A call handed the address of a record of size bytes, recorded in hex as they lie in memory.
ZQ_S32 vendor_call_record(const char* function, const void* record, size_t size);
