// SPDX-License-Identifier: Apache-2.0
// Stand-in for the box's libvndksupport: where there is no vendor namespace, plain dlopen.
#include <dlfcn.h>
#include <vndksupport/linker.h>

void* android_load_sphal_library(const char* name, int flag) { return dlopen(name, flag); }

int android_unload_sphal_library(void* handle) { return dlclose(handle); }
