// SPDX-License-Identifier: Apache-2.0
#include "vinput.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include "console.h"
#include "keymap/key_names.h"
#include "messages.h"
#include "state/status.h"

static const char VINPUT_PATH[] = "/dev/vinput";

int g_vinput_fd = -1;

// Key codes a release at start covers: above every code a key name gives (KEY_MAX is 0x2ff).
static const int32_t VINPUT_RELEASE_CODES = 1024;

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
    status_note_sent_key(linux_key, value, ioctl(g_vinput_fd, VINPUT_IOC_KEY, &record) == 0);
    return 0;
}

int vinput_send_pointer(int32_t button, int32_t dx, int32_t dy) {
    if (g_vinput_fd < 0) {
        console_puts(MSG_VINPUT_POINTER_NO_DEVICE);
        return -1;
    }
    VinputPointerRecord record = {button, dx, dy, 0};
    status_note_sent_pointer(button, dx, dy, ioctl(g_vinput_fd, VINPUT_IOC_POINTER, &record) == 0);
    return 0;
}

void vinput_release_every_key() {
    int fd = g_vinput_fd;
    if (fd < 0) return;
    // A bitmap on the stack, as a fault handler may be the caller: no allocation, no lock.
    uint64_t named[VINPUT_RELEASE_CODES / 64] = {};
    for (const LinuxKeyName& row : LinuxKeyNameTable) {
        if (row.code >= 0 && row.code < VINPUT_RELEASE_CODES) {
            named[row.code / 64] |= uint64_t(1) << (row.code % 64);
        }
    }
    for (int32_t code = 0; code < VINPUT_RELEASE_CODES; code++) {
        if ((named[code / 64] >> (code % 64) & 1) == 0) continue;
        VinputKeyRecord record = {code, 0, {0, 0}};
        ioctl(fd, VINPUT_IOC_KEY, &record);
    }
    VinputPointerRecord button = {0, 0, 0, 0};
    ioctl(fd, VINPUT_IOC_POINTER, &button);
}
