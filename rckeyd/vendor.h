// SPDX-License-Identifier: Apache-2.0
// The SoC vendor's system, GPIO and wake-up controller libraries, loaded at start-up instead of
// linked: a system program may not link vendor libraries on a Treble box, and a library or entry
// point that is missing must cost a message, not the daemon.
#pragma once

#include <cstdint>

// The calls are declared here, not taken from the vendor's headers: each entry point is found by
// its name at run time, so a header would check nothing the call relies on, and the system build
// would need the vendor's tree. Each returns 0 or the vendor's error code, a 32-bit word; line
// numbers and levels are 32-bit words; the two records are laid out by the caller, byte for byte.
constexpr int32_t VENDOR_SUCCESS = 0;

// The records, of the wake-up set-up's own layout.
struct PmocDevType;
struct PmocWakeupAttr;

// What a call returns whose entry point could not be resolved, so that it takes the path of a
// failing call.
constexpr int32_t VENDOR_CALL_MISSING = -1;

// The libraries, as the loader is asked for them.
constexpr const char* VENDOR_COMMON_LIBRARY = "libzq_common.so";
constexpr const char* VENDOR_MSP_LIBRARY = "libzq_msp.so";
// The linker namespace they load into, and the linker's calls that reach it.
constexpr const char* VENDOR_NAMESPACE = "sphal";
constexpr const char* VENDOR_GET_NAMESPACE = "android_get_exported_namespace";
constexpr const char* VENDOR_OPEN_IN_NAMESPACE = "android_dlopen_ext";

// Loads both libraries and resolves every entry point on its own library's handle. Each library
// or entry point that fails is reported once, on standard error and in the Android log, and
// noted for the dump. Returns how many entry points are missing. Main thread, once, before any
// vendor call.
int vendor_load();

// The vendor's calls, each VENDOR_CALL_MISSING when its entry point is missing.
int32_t vendor_sys_init();
int32_t vendor_gpio_init();
int32_t vendor_gpio_set_dir_bit(uint32_t line, uint32_t direction);
int32_t vendor_gpio_write_bit(uint32_t line, uint32_t level);
int32_t vendor_pmoc_init();
int32_t vendor_pmoc_deinit();
int32_t vendor_pmoc_set_dev_type(const struct PmocDevType* dev_type);
int32_t vendor_pmoc_set_wakeup_attr(const struct PmocWakeupAttr* attr);
