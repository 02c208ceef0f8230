// SPDX-License-Identifier: Apache-2.0
// The linker's exported namespaces, as the box's C library offers them to system programs: the
// same-process HAL namespace "sphal", which searches its own folders. Here its folders are
// HOST_SPHAL_PATH (colon-separated); without it the linker has no such namespace, as on a
// device without one. A failed load leaves its reason to dlerror(), once, as the box's does.
#include <android/dlext.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Never dereferenced: only its address stands for the namespace.
char g_sphal_namespace;

android_namespace_t* sphal() { return reinterpret_cast<android_namespace_t*>(&g_sphal_namespace); }

}  // namespace

extern "C" __attribute__((visibility("default"))) android_namespace_t*
android_get_exported_namespace(const char* name) {
    if (name == nullptr || strcmp(name, "sphal") != 0 || getenv("HOST_SPHAL_PATH") == nullptr) {
        return nullptr;
    }
    return sphal();
}

extern "C" __attribute__((visibility("default"))) void* android_dlopen_ext(
    const char* name, int flags, const android_dlextinfo* info) {
    if (info == nullptr || (info->flags & ANDROID_DLEXT_USE_NAMESPACE) == 0 ||
        info->library_namespace != sphal() || name == nullptr || strchr(name, '/') != nullptr) {
        return dlopen(name, flags);
    }
    const char* path = getenv("HOST_SPHAL_PATH");
    std::string folders = path != nullptr ? path : "";
    void* handle = nullptr;
    // The last folder's failure is the one dlerror() gives.
    for (size_t at = 0; handle == nullptr && at <= folders.size();) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        std::string file = folders.substr(at, end - at) + "/" + name;
        handle = dlopen(file.c_str(), flags);
        at = end + 1;
    }
    return handle;
}
