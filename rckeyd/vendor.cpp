// SPDX-License-Identifier: Apache-2.0
#define LOG_TAG "rckeyd"  // before the platform headers, which default it

#include "vendor.h"

#include <android/dlext.h>
#include <android/log.h>
#include <dlfcn.h>

#include <cstdio>

#include "messages.h"
#include "state/status.h"

namespace {

enum VendorLibrary { VENDOR_COMMON, VENDOR_MSP };

enum VendorEntry {
    VENDOR_SYS_INIT,
    VENDOR_GPIO_INIT,
    VENDOR_GPIO_SET_DIR_BIT,
    VENDOR_GPIO_WRITE_BIT,
    VENDOR_PMOC_INIT,
    VENDOR_PMOC_DEINIT,
    VENDOR_PMOC_SET_DEV_TYPE,
    VENDOR_PMOC_SET_WAKEUP_ATTR,
};

const char* const VENDOR_LIBRARIES[STATUS_VENDOR_LIBRARIES] = {VENDOR_COMMON_LIBRARY,
                                                               VENDOR_MSP_LIBRARY};

struct VendorEntryPoint {
    VendorLibrary library;
    const char* name;
};

// In VendorEntry's order.
const VendorEntryPoint VENDOR_ENTRY_POINTS[STATUS_VENDOR_ENTRY_POINTS] = {
    {VENDOR_COMMON, "ZQ_SYS_Init"},         {VENDOR_MSP, "ZQ_UNF_GPIO_Init"},
    {VENDOR_MSP, "ZQ_UNF_GPIO_SetDirBit"},  {VENDOR_MSP, "ZQ_UNF_GPIO_WriteBit"},
    {VENDOR_MSP, "ZQ_UNF_PMOC_Init"},       {VENDOR_MSP, "ZQ_UNF_PMOC_DeInit"},
    {VENDOR_MSP, "ZQ_UNF_PMOC_SetDevType"}, {VENDOR_MSP, "ZQ_UNF_PMOC_SetWakeUpAttr"},
};

// Written by vendor_load before any other thread exists, read only afterwards.
void* g_vendor_entries[STATUS_VENDOR_ENTRY_POINTS];

// The entry points' types, as vendor.h gives the calls.
using VendorNoArguments = int32_t();
using VendorLineCall = int32_t(uint32_t, uint32_t);

// Calls the entry point, or fails as a call does when it is missing.
template <VendorEntry E, typename F, typename... Args>
int32_t vendor_invoke(Args... args) {
    F* call = reinterpret_cast<F*>(g_vendor_entries[E]);
    return call != nullptr ? call(args...) : VENDOR_CALL_MISSING;
}

// The linker's same-process HAL namespace, which libvndksupport's loader uses too. The daemon
// loads into it itself: that loader logs dlerror() on a failure, and the C library then has no
// reason left for the daemon's own message. Both calls are looked up at run time, so the build
// names nothing the platform keeps private; where the linker has no such namespace (a PC),
// plain dlopen does what that loader does without one.
using VendorGetNamespace = android_namespace_t* (*)(const char*);
using VendorOpenIn = void* (*)(const char*, int, const android_dlextinfo*);

struct VendorLoader {
    VendorOpenIn open_in;
    android_namespace_t* sphal;
};

VendorLoader vendor_sphal_loader() {
    auto get = reinterpret_cast<VendorGetNamespace>(dlsym(RTLD_DEFAULT, VENDOR_GET_NAMESPACE));
    auto open_in = reinterpret_cast<VendorOpenIn>(dlsym(RTLD_DEFAULT, VENDOR_OPEN_IN_NAMESPACE));
    android_namespace_t* sphal =
        get != nullptr && open_in != nullptr ? get(VENDOR_NAMESPACE) : nullptr;
    return {open_in, sphal};
}

void* vendor_open(const VendorLoader& loader, const char* library, int flags) {
    if (loader.sphal == nullptr) return dlopen(library, flags);
    android_dlextinfo info = {};
    info.flags = ANDROID_DLEXT_USE_NAMESPACE;
    info.library_namespace = loader.sphal;
    return loader.open_in(library, flags, &info);
}

const char* vendor_error() {
    const char* error = dlerror();
    return error != nullptr ? error : "no reason given";
}

}  // namespace

int vendor_load() {
    void* handles[STATUS_VENDOR_LIBRARIES];
    VendorLoader loader = vendor_sphal_loader();
    for (int l = 0; l < STATUS_VENDOR_LIBRARIES; l++) {
        StatusVendorLibrary& status = g_status_startup.vendor_libraries[l];
        status.name = VENDOR_LIBRARIES[l];
        dlerror();
        // Bound at once: a dependency missing inside the library shows here, not mid-call.
        handles[l] = vendor_open(loader, VENDOR_LIBRARIES[l], RTLD_NOW | RTLD_LOCAL);
        status.loaded = handles[l] != nullptr;
        if (!status.loaded) {
            const char* reason = vendor_error();
            snprintf(status.error, sizeof status.error, "%s", reason);
            // In the log too: on the box standard error goes nowhere.
            fprintf(stderr, MSG_VENDOR_LIBRARY_FAILED, status.name, reason);
            fputc('\n', stderr);
            __android_log_print(ANDROID_LOG_WARN, LOG_TAG, MSG_VENDOR_LIBRARY_FAILED, status.name,
                                reason);
        }
    }
    unsigned missing = 0;
    for (int e = 0; e < STATUS_VENDOR_ENTRY_POINTS; e++) {
        const VendorEntryPoint& entry = VENDOR_ENTRY_POINTS[e];
        void* handle = handles[entry.library];
        void* address = nullptr;
        if (handle != nullptr) {
            dlerror();
            address = dlsym(handle, entry.name);
            if (address == nullptr) {
                const char* library = VENDOR_LIBRARIES[entry.library];
                const char* reason = vendor_error();
                fprintf(stderr, MSG_VENDOR_ENTRY_FAILED, entry.name, library, reason);
                fputc('\n', stderr);
                __android_log_print(ANDROID_LOG_WARN, LOG_TAG, MSG_VENDOR_ENTRY_FAILED, entry.name,
                                    library, reason);
            }
        }
        g_vendor_entries[e] = address;
        if (address == nullptr) g_status_startup.vendor_missing[missing++] = entry.name;
    }
    g_status_startup.vendor_missing_count = missing;
    return static_cast<int>(missing);
}

int32_t vendor_sys_init() { return vendor_invoke<VENDOR_SYS_INIT, VendorNoArguments>(); }

int32_t vendor_gpio_init() { return vendor_invoke<VENDOR_GPIO_INIT, VendorNoArguments>(); }

int32_t vendor_gpio_set_dir_bit(uint32_t line, uint32_t direction) {
    return vendor_invoke<VENDOR_GPIO_SET_DIR_BIT, VendorLineCall>(line, direction);
}

int32_t vendor_gpio_write_bit(uint32_t line, uint32_t level) {
    return vendor_invoke<VENDOR_GPIO_WRITE_BIT, VendorLineCall>(line, level);
}

int32_t vendor_pmoc_init() { return vendor_invoke<VENDOR_PMOC_INIT, VendorNoArguments>(); }

int32_t vendor_pmoc_deinit() {
    return vendor_invoke<VENDOR_PMOC_DEINIT, VendorNoArguments>();
}

int32_t vendor_pmoc_set_dev_type(const struct PmocDevType* dev_type) {
    return vendor_invoke<VENDOR_PMOC_SET_DEV_TYPE, int32_t(const PmocDevType*)>(dev_type);
}

int32_t vendor_pmoc_set_wakeup_attr(const struct PmocWakeupAttr* attr) {
    return vendor_invoke<VENDOR_PMOC_SET_WAKEUP_ATTR, int32_t(const PmocWakeupAttr*)>(attr);
}
