// SPDX-License-Identifier: Apache-2.0
// The part of the Android C library's extended loader interface the daemon uses: loading into a
// named linker namespace. The layout is the platform's, so the daemon's code is the box's.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct android_namespace_t;

enum {
    ANDROID_DLEXT_USE_NAMESPACE = 0x200,
};

typedef struct {
    uint64_t flags;
    void* reserved_addr;
    size_t reserved_size;
    int relro_fd;
    int library_fd;
    off64_t library_fd_offset;
    struct android_namespace_t* library_namespace;
} android_dlextinfo;

#ifdef __cplusplus
}
#endif
