// SPDX-License-Identifier: Apache-2.0
// Loading a vendor library from a system program, as the box's libvndksupport declares it. On
// the box the library goes into the linker namespace for same-process vendor libraries; a PC has
// no such namespace, so the stand-in loads it as dlopen does.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// name and flag as for dlopen; the handle, or null with the reason in dlerror().
void* android_load_sphal_library(const char* name, int flag);
// 0, or dlclose's error.
int android_unload_sphal_library(void* handle);

#ifdef __cplusplus
}
#endif
