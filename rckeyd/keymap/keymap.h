// SPDX-License-Identifier: Apache-2.0
// Key map: the remote controllers' tables read from /etc/key.xml at start-up, and read-only
// afterwards. The loader's XML side (its observer, the parsed tree) is keymap_xml.h's.
#pragma once

#include <cstdint>

constexpr const char* KEY_MAP_PATH = "/etc/key.xml";
constexpr int KEY_MAP_TABLE_COUNT = 2;
constexpr int KEY_MAP_MAX_ENTRIES = 300;
constexpr int KEY_MAP_NAME_SIZE = 64;  // 63 characters and the NUL

// Why a node under the root past the first two is not read, and what to do with a node that is
// no element but stands in a remote's place, which leaves that remote's table empty; as
// rckeymap check and the dump both say it.
constexpr const char KEY_MAP_IGNORED_WHY[] =
    "the daemon reads only the first two nodes under the root";
constexpr const char KEY_MAP_COMMENT_ADVICE[] = "move it before the root or into a remote";
constexpr const char KEY_MAP_NODE_ADVICE[] = "remove it or move it into a remote";
// The largest key map file read: two full remotes take a tenth of it even with long comments,
// and a larger file (a map followed by a gigabyte of blanks) would hold start-up for seconds.
constexpr long KEY_MAP_MAX_FILE_SIZE = 1024 * 1024;
// Why a key map file was not read, beside an errno: not a regular file (a FIFO, a device, a
// directory), or larger than KEY_MAP_MAX_FILE_SIZE.
constexpr int KEY_MAP_FILE_NOT_REGULAR = -1;
constexpr int KEY_MAP_FILE_TOO_LARGE = -2;
// A table's index: a power of two well above KEY_MAP_MAX_ENTRIES, so that probes stay short and
// an empty slot always ends one.
constexpr int KEY_MAP_SLOT_BITS = 9;
constexpr int KEY_MAP_SLOTS = 1 << KEY_MAP_SLOT_BITS;

struct KeyMapEntry {
    uint64_t ir_keycode;
    int32_t linux_keycode;
};

// One remote's table. Only the loader makes and fills a table, and it indexes each entry as it
// stores it, so no table can hold an entry that its index does not know: everywhere else a
// table is reached read-only, and one cannot be made, copied or assigned.
struct KeyMapTable {
    char name[KEY_MAP_NAME_SIZE];
    unsigned count;  // the first count entries are valid, in file order
    KeyMapEntry entries[KEY_MAP_MAX_ENTRIES];
    // By a hash of the code: 1 + the index of the first entry with that code, 0 for none.
    uint16_t slots[KEY_MAP_SLOTS];

  private:
    constexpr KeyMapTable() : name{}, count(0), entries{}, slots{} {}
    KeyMapTable(const KeyMapTable&) = default;
    KeyMapTable& operator=(const KeyMapTable&) = default;
    friend struct KeyMapStore;  // the loader's storage, in keymap.cpp
};

// First and second remote; empty until a load fills them, and read-only for all but the loader.
extern const KeyMapTable (&g_key_map_tables)[KEY_MAP_TABLE_COUNT];

// What the loader reports, step by step, to a caller that must say why (keymap_xml.h).
struct KeyMapObserver;

// Start-up: loads KEY_MAP_PATH into g_key_map_tables and gives the parse's memory back;
// reports by its messages, and to observer when there is one.
void key_map_load(const KeyMapObserver* observer = nullptr);

// As key_map_load, from the key map file at path and into the first table_count tables; the
// tables are emptied first, so a load never keeps what an earlier one stored.
void key_map_load_path(const char* path, const KeyMapObserver* observer = nullptr,
                       int table_count = KEY_MAP_TABLE_COUNT);

// One remote's entries in file order, for a key map held in memory.
struct KeyMapRemote {
    const char* name;
    const KeyMapEntry* entries;
    unsigned count;
};

// Fills g_key_map_tables from remotes in memory by the file's rules, silently: the first
// KEY_MAP_TABLE_COUNT remotes, at most KEY_MAP_MAX_ENTRIES entries each. For tests and tools
// that need a key map no file holds.
void key_map_load_remotes(const KeyMapRemote* remotes, int remote_count);

// The entry a key with ir_code translates to: the first entry of a table holding the code, in
// file order, and a later table's over an earlier one's. Null when no table holds the code.
const KeyMapEntry* key_map_lookup(const KeyMapTable* tables, int table_count, uint64_t ir_code);
