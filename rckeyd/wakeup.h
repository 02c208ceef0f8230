// SPDX-License-Identifier: Apache-2.0
// Start-up programming of the power-management wake-up controller and of GPIO line 42.
// Neither stops start-up: each failure is printed and start-up goes on.
#pragma once

#include "keymap/keymap.h"
#include "rckeyd_devices.h"

constexpr int WAKEUP_MAX_KEYS = 6;  // the controller takes this many keys, both remotes together

struct WakeupKey {
    int table;
    unsigned index;
};

// The key map entries that wake the box, KEY_POWER's and KEY_DOT's, in the order start-up takes
// them: first table before second, each in file order. Fills keys with up to max of them and
// returns how many there are; start-up programs the first WAKEUP_MAX_KEYS. Inline, so that
// rckeymap check reads the rule without the vendor libraries.
inline unsigned wakeup_find_keys(const KeyMapTable tables[KEY_MAP_TABLE_COUNT], WakeupKey* keys,
                                 unsigned max) {
    unsigned n = 0;
    for (int t = 0; t < KEY_MAP_TABLE_COUNT; t++) {
        unsigned count =
            tables[t].count < KEY_MAP_MAX_ENTRIES ? tables[t].count : KEY_MAP_MAX_ENTRIES;
        for (unsigned i = 0; i < count; i++) {
            int32_t code = tables[t].entries[i].linux_keycode;
            if (code != KEY_CODE_POWER && code != KEY_CODE_DOT) continue;
            if (n < max) keys[n] = {t, i};
            n++;
        }
    }
    return n;
}

void wakeup_setup();
int gpio_setup();
