// SPDX-License-Identifier: Apache-2.0
#include "vinput.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>

#include "console.h"
#include "keymap/keymap.h"
#include "messages.h"
#include "state/status.h"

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

void vinput_release_at_start(const KeyMapTable* tables, int table_count) {
    if (g_vinput_fd < 0) return;
    if (table_count > KEY_MAP_TABLE_COUNT) table_count = KEY_MAP_TABLE_COUNT;
    // The key of each entry that a look-up gives: a code's shadowed entries inject nothing.
    int32_t keys[KEY_MAP_TABLE_COUNT * KEY_MAP_MAX_ENTRIES];
    int count = 0;
    for (int t = 0; t < table_count; t++) {
        unsigned entries = std::min(tables[t].count, static_cast<unsigned>(KEY_MAP_MAX_ENTRIES));
        for (unsigned i = 0; i < entries; i++) {
            const KeyMapEntry* entry = &tables[t].entries[i];
            if (key_map_lookup(tables, table_count, entry->ir_keycode) == entry) {
                keys[count++] = entry->linux_keycode;
            }
        }
    }
    std::sort(keys, keys + count);
    count = static_cast<int>(std::unique(keys, keys + count) - keys);
    // Straight to the driver: no key asked for them, and the dump does not count them.
    for (int i = 0; i < count; i++) {
        VinputKeyRecord record = {keys[i], 0, {0, 0}};
        ioctl(g_vinput_fd, VINPUT_IOC_KEY, &record);
    }
    VinputPointerRecord button = {0, 0, 0, 0};
    ioctl(g_vinput_fd, VINPUT_IOC_POINTER, &button);
}
