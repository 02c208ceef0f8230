// SPDX-License-Identifier: Apache-2.0
// The key map as the rules read it, and its look-up as a plain scan: what the loader's tables
// and the daemon's indexed look-up are held to. Header-only, so a fuzzer on the box needs no
// library for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One translation of a remote's table, in file order.
struct ModelEntry {
    uint64_t ir_code;
    int32_t linux_key;
};
// The two tables, first and second, as the loader fills them.
struct ModelKeyMap {
    std::vector<ModelEntry> tables[2];
};

// The tables a file of these remotes gives, in file order: the first two remotes, the first 300
// entries of each.
inline ModelKeyMap model_key_map(const std::vector<std::vector<ModelEntry>>& remotes) {
    constexpr size_t kTables = 2;
    constexpr size_t kEntries = 300;
    ModelKeyMap map;
    for (size_t t = 0; t < remotes.size() && t < kTables; t++) {
        size_t count = remotes[t].size() < kEntries ? remotes[t].size() : kEntries;
        map.tables[t].assign(remotes[t].begin(), remotes[t].begin() + count);
    }
    return map;
}

// The entry a code translates to, by a scan: the first of a table holding it, the second
// table's over the first's; false when neither has it.
inline bool model_find(const ModelKeyMap& map, uint64_t code, int* table, size_t* index) {
    bool found = false;
    for (int t = 0; t < 2; t++) {
        for (size_t i = 0; i < map.tables[t].size(); i++) {
            if (map.tables[t][i].ir_code == code) {
                *table = t;
                *index = i;
                found = true;
                break;
            }
        }
    }
    return found;
}
