// SPDX-License-Identifier: Apache-2.0
#include "vinput.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include "console.h"
#include "messages.h"
#include "status.h"

static const char VINPUT_PATH[] = "/dev/vinput";

int g_vinput_fd = -1;

// Key codes whose press is tracked: every code a key name gives, and more.
static const int VINPUT_TRACKED_KEYS = 1024;
static const int VINPUT_WORD_BITS = 64;

// The keys and the button the driver was told are pressed. Dispatch thread only.
static uint64_t g_vinput_keys_down[VINPUT_TRACKED_KEYS / VINPUT_WORD_BITS];
static bool g_vinput_button_down = false;

static bool vinput_tracked(int32_t linux_key) {
    return linux_key >= 0 && linux_key < VINPUT_TRACKED_KEYS;
}

bool vinput_key_down(int32_t linux_key) {
    return vinput_tracked(linux_key) &&
           (g_vinput_keys_down[linux_key / VINPUT_WORD_BITS] >> (linux_key % VINPUT_WORD_BITS) &
            1) != 0;
}

bool vinput_button_down() { return g_vinput_button_down; }

void vinput_release_all() {
    for (int32_t key = 0; key < VINPUT_TRACKED_KEYS; key++) {
        if (vinput_key_down(key)) vinput_send_key(key, 0);
    }
    if (g_vinput_button_down) vinput_send_pointer(0, 0, 0);
}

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
    // Whether the driver took it or not: one release too many does no harm, one too few leaves
    // the key pressed.
    if (vinput_tracked(linux_key)) {
        uint64_t bit = uint64_t{1} << (linux_key % VINPUT_WORD_BITS);
        uint64_t& word = g_vinput_keys_down[linux_key / VINPUT_WORD_BITS];
        word = value != 0 ? word | bit : word & ~bit;
    }
    return 0;
}

int vinput_send_pointer(int32_t button, int32_t dx, int32_t dy) {
    if (g_vinput_fd < 0) {
        console_puts(MSG_VINPUT_POINTER_NO_DEVICE);
        return -1;
    }
    VinputPointerRecord record = {button, dx, dy, 0};
    status_note_sent_pointer(button, dx, dy,
                             ioctl(g_vinput_fd, VINPUT_IOC_POINTER, &record) == 0);
    // A move carries button 0 too; only the click's own release is taken as one.
    if (button != 0) {
        g_vinput_button_down = true;
    } else if (dx == 0 && dy == 0) {
        g_vinput_button_down = false;
    }
    return 0;
}
