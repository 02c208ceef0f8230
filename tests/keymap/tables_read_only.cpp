// SPDX-License-Identifier: Apache-2.0
// Compiled, not run: with CASE 0 it must compile; every other case writes or makes a table
// outside the loader, which must not compile, so no table can disagree with its index.
#include "keymap/keymap.h"

int main() {
#if CASE == 0
    const KeyMapTable& table = g_key_map_tables[0];
    return key_map_lookup(g_key_map_tables, KEY_MAP_TABLE_COUNT, 1) != nullptr || table.count > 0 ||
           table.entries[0].ir_keycode != 0;
#elif CASE == 1
    g_key_map_tables[0].count = 1;
#elif CASE == 2
    g_key_map_tables[1].entries[0].ir_keycode = 1;
#elif CASE == 3
    KeyMapTable own;
    (void)own;
#elif CASE == 4
    KeyMapTable own{};
    (void)own;
#elif CASE == 5
    KeyMapTable copy = g_key_map_tables[0];
    copy.entries[0].linux_keycode = 1;
#elif CASE == 6
    static KeyMapTable* made = new KeyMapTable[2];
    (void)made;
#endif
    return 0;
}
