// SPDX-License-Identifier: Apache-2.0
// What every benchmark here runs on: two full remotes and the keys pressed on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keymap/key_names.h"
#include "keymap/keymap.h"

// Codes of the two remotes; no code is on both.
constexpr uint64_t PERF_FIRST_REMOTE_BASE = 0x40bf0000;
constexpr uint64_t PERF_SECOND_REMOTE_BASE = 0x20df0000;
// On neither remote: the look-up's worst case, a scan of both whole tables.
constexpr uint64_t PERF_UNMAPPED_CODE = 0xdeadbeef;

struct PerfEntry {
    uint64_t code;
    int32_t linux_key;
    const char* name;
};

// Entry i of a remote names key row first_row + i: the first remote rows 1-300, the second
// rows 98-397, so the look-ups of the loader cover the whole name table.
inline std::vector<PerfEntry> perf_remote(int table) {
    uint64_t base = table == 0 ? PERF_FIRST_REMOTE_BASE : PERF_SECOND_REMOTE_BASE;
    int first_row = table == 0 ? 1 : LINUX_KEY_NAMED_ROWS - KEY_MAP_MAX_ENTRIES;
    std::vector<PerfEntry> entries;
    for (int i = 0; i < KEY_MAP_MAX_ENTRIES; i++) {
        const LinuxKeyName& row = LinuxKeyNameTable[first_row + i];
        entries.push_back({base + static_cast<uint64_t>(i), row.code, row.name});
    }
    return entries;
}

inline std::string perf_key_map_xml() {
    std::string xml = "<?xml version=\"1.0\"?>\n<key_xml>\n";
    const char* remotes[] = {"remote_first", "remote_second"};
    for (int table = 0; table < KEY_MAP_TABLE_COUNT; table++) {
        xml += std::string("  <") + remotes[table] + ">\n";
        char line[128];
        for (const PerfEntry& e : perf_remote(table)) {
            snprintf(line, sizeof line, "    <key value=\"0x%llx\" name=\"%s\"/>\n",
                     static_cast<unsigned long long>(e.code), e.name);
            xml += line;
        }
        xml += std::string("  </") + remotes[table] + ">\n";
    }
    return xml + "</key_xml>\n";
}

// The first entry with this Linux key, searching the first remote first.
inline uint64_t perf_code_of(int32_t linux_key) {
    for (int table = 0; table < KEY_MAP_TABLE_COUNT; table++) {
        for (const PerfEntry& e : perf_remote(table)) {
            if (e.linux_key == linux_key) return e.code;
        }
    }
    return PERF_UNMAPPED_CODE;
}

// The codes the dispatch benchmark presses and releases, one after the other: every entry of
// both remotes but the power key, whose broadcast runs a shell, and the mouse-mode toggle.
inline std::vector<uint64_t> perf_pressed_codes() {
    std::vector<uint64_t> codes;
    for (int table = 0; table < KEY_MAP_TABLE_COUNT; table++) {
        for (const PerfEntry& e : perf_remote(table)) {
            if (e.linux_key != 116 && e.linux_key != 483) codes.push_back(e.code);
        }
    }
    return codes;
}
