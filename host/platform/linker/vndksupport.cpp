// SPDX-License-Identifier: Apache-2.0
// libvndksupport's loader as Android 10's behaves: into the "sphal" namespace where the linker
// has one, else plain dlopen; a failure is logged here (tag vndksupport) by reading dlerror(),
// which leaves the caller nothing to read, and the caller gets NULL.
#include <android/dlext.h>
#include <android/log.h>
#include <dlfcn.h>

namespace {

using GetNamespace = android_namespace_t* (*)(const char*);
using OpenExt = void* (*)(const char*, int, const android_dlextinfo*);

}  // namespace

extern "C" __attribute__((visibility("default"))) void* android_load_sphal_library(const char* name,
                                                                                   int flag) {
    auto get =
        reinterpret_cast<GetNamespace>(dlsym(RTLD_DEFAULT, "android_get_exported_namespace"));
    auto open = reinterpret_cast<OpenExt>(dlsym(RTLD_DEFAULT, "android_dlopen_ext"));
    android_namespace_t* sphal = get != nullptr && open != nullptr ? get("sphal") : nullptr;
    void* handle;
    if (sphal != nullptr) {
        android_dlextinfo info = {};
        info.flags = ANDROID_DLEXT_USE_NAMESPACE;
        info.library_namespace = sphal;
        handle = open(name, flag, &info);
    } else {
        handle = dlopen(name, flag);
    }
    if (handle == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, "vndksupport", "Could not load %s: %s", name,
                            dlerror());
    }
    return handle;
}

extern "C" __attribute__((visibility("default"))) int android_unload_sphal_library(void* handle) {
    return dlclose(handle);
}
