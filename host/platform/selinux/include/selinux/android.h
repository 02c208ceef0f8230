// SPDX-License-Identifier: Apache-2.0
// The Android part of libselinux that servicemanager calls and Debian's libselinux lacks: the
// service_contexts handle and the platform's log callback. The rest is Debian's libselinux.
#pragma once

#include <selinux/label.h>
#include <selinux/selinux.h>

#ifdef __cplusplus
extern "C" {
#endif

// The service_contexts files of the partitions, as one handle for selabel_lookup; null when
// none could be read.
struct selabel_handle* selinux_android_service_context_handle(void);

// For selinux_set_callback(SELINUX_CB_LOG): each message to the Android log under "SELinux",
// and access decisions (SELINUX_AVC) to the kernel log as well, beside the kernel's own.
int selinux_log_callback(int type, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
