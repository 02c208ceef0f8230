// SPDX-License-Identifier: Apache-2.0
#include "vinput.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include "console.h"
#include "messages.h"
#include "status.h"

static const char VINPUT_PATH[] = "/dev/vinput";

int g_vinput_fd = -1;

int vinput_open() {
    // Close-on-exec, as every descriptor of the daemon: the power broadcast must not get it.
    g_vinput_fd = open(VINPUT_PATH, O_RDONLY | O_CLOEXEC);
    if (g_vinput_fd < 0) {
        console_printf(MSG_VINPUT_OPEN_FAILED, VINPUT_PATH);
        return -1;
    }
    return g_vinput_fd;
}

// The driver's result only counts for the dump: the key path has no use for it.
int vinput_send_key(int32_t linux_key, int32_t value) {
    if (g_vinput_fd < 0) {
        console_puts(MSG_VINPUT_KEY_NO_DEVICE);
        return -1;
    }
    VinputKeyRecord record = {linux_key, value, {0, 0}};
    status_bump(ioctl(g_vinput_fd, VINPUT_IOC_KEY, &record) == 0 ? g_status.keys_injected
                                                                 : g_status.inject_failures);
    return 0;
}

int vinput_send_pointer(int32_t button, int32_t dx, int32_t dy) {
    if (g_vinput_fd < 0) {
        console_puts(MSG_VINPUT_POINTER_NO_DEVICE);
        return -1;
    }
    VinputPointerRecord record = {button, dx, dy, 0};
    status_bump(ioctl(g_vinput_fd, VINPUT_IOC_POINTER, &record) == 0 ? g_status.pointer_events
                                                                     : g_status.inject_failures);
    return 0;
}
