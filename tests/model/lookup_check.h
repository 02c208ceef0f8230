// SPDX-License-Identifier: Apache-2.0
// The daemon's indexed look-up held to the model's scan: the tests and the fuzzers that make
// key maps check every one of them so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model_key_map.h"
#include "keymap/keymap.h"

// The tables hold exactly the map's entries, and each code the map holds, with its neighbours,
// its top bit flipped, 0 and the widest code, is answered by the entry the scan picks.
inline bool lookup_agrees(const ModelKeyMap& map, const KeyMapTable* tables) {
    for (int t = 0; t < KEY_MAP_TABLE_COUNT; t++) {
        if (tables[t].count != map.tables[t].size()) return false;
        for (size_t i = 0; i < map.tables[t].size(); i++) {
            if (tables[t].entries[i].ir_keycode != map.tables[t][i].ir_code ||
                tables[t].entries[i].linux_keycode != map.tables[t][i].linux_key)
                return false;
        }
    }
    auto agrees = [&](uint64_t code) {
        const KeyMapEntry* entry = key_map_lookup(tables, KEY_MAP_TABLE_COUNT, code);
        int table = 0;
        size_t index = 0;
        if (!model_find(map, code, &table, &index)) return entry == nullptr;
        return entry == &tables[table].entries[index];
    };
    if (!agrees(0) || !agrees(UINT64_MAX)) return false;
    for (const std::vector<ModelEntry>& table : map.tables) {
        for (const ModelEntry& entry : table) {
            for (uint64_t code : {entry.ir_code, entry.ir_code + 1, entry.ir_code - 1,
                                  entry.ir_code ^ (uint64_t(1) << 63)}) {
                if (!agrees(code)) return false;
            }
        }
    }
    return true;
}

// Loads remotes into g_key_map_tables through the loader's own rules, and returns the tables
// the model says a file of them gives.
inline ModelKeyMap lookup_load(const std::vector<std::vector<ModelEntry>>& remotes) {
    std::vector<std::vector<KeyMapEntry>> lists(remotes.size());
    std::vector<KeyMapRemote> given(remotes.size());
    for (size_t r = 0; r < remotes.size(); r++) {
        for (const ModelEntry& entry : remotes[r])
            lists[r].push_back({entry.ir_code, entry.linux_key});
        given[r] = {"", lists[r].data(), unsigned(lists[r].size())};
    }
    key_map_load_remotes(given.data(), int(given.size()));
    return model_key_map(remotes);
}
