// SPDX-License-Identifier: Apache-2.0
// Key map: the remote controllers' tables read from /etc/key.xml at start-up, and read-only
// afterwards.
#pragma once

#include <libxml/tree.h>

#include <cstdint>

constexpr const char* KEY_MAP_PATH = "/etc/key.xml";
constexpr int KEY_MAP_TABLE_COUNT = 2;
constexpr int KEY_MAP_MAX_ENTRIES = 300;
constexpr int KEY_MAP_NAME_SIZE = 64;  // 63 characters and the NUL

struct KeyMapEntry {
    uint64_t ir_keycode;
    int32_t linux_keycode;
};

struct KeyMapTable {
    char name[KEY_MAP_NAME_SIZE];
    unsigned count;  // the first count entries are valid, in file order
    KeyMapEntry entries[KEY_MAP_MAX_ENTRIES];
};

// First and second remote; empty until key_map_load fills them.
extern KeyMapTable g_key_map_tables[KEY_MAP_TABLE_COUNT];

// What the loader decided, one report per step, for a caller that must say why (rckeymap
// check); the daemon passes no observer. Nodes are valid during the report only.
enum KeyMapFate {
    KEY_MAP_NOT_PARSED,          // missing, unreadable or not well-formed: nothing loaded
    KEY_MAP_NO_ROOT,             // parsed, but no root element: nothing loaded
    KEY_MAP_WRONG_ROOT,          // node: the root, not "key_xml": nothing loaded
    KEY_MAP_ROOT,                // node: the root, accepted
    KEY_MAP_REMOTE,              // node fills table, named text (as cut)
    KEY_MAP_ENTRY_LOADED,        // node stored as entry index of table, with ir_code, linux_code
    KEY_MAP_ENTRY_NO_NAME,       // node has no "name" (only elements have attributes): skipped
    KEY_MAP_ENTRY_UNKNOWN_NAME,  // node's "name" text is no key name: skipped
    KEY_MAP_TABLE_FULL,          // node: the remote, whose table now holds the most entries
    KEY_MAP_ENTRY_IGNORED,       // node comes after the table filled up: not read
    KEY_MAP_NODE_IGNORED,        // node under the root past the last table: not read
};

struct KeyMapReport {
    KeyMapFate fate;
    xmlNodePtr node;
    int table;       // of the remote or entry, else -1
    unsigned index;  // of the entry stored
    // The entry's "name" text, or the table's name; null when there is none.
    const char* text;
    // The entry's own "value" text, null when it has none; ir_code is then carried from
    // code_from, the last entry of the remote with one, or 0 when code_from is null too.
    const char* value;
    uint64_t ir_code;
    xmlNodePtr code_from;
    int32_t linux_code;
};

// A caller-supplied handler, called once per report in the order the loader decides.
struct KeyMapObserver {
    void (*report)(void* context, const KeyMapReport& report);
    void* context;
};

// Loads KEY_MAP_PATH into the first table_count tables and gives the parse's memory back;
// reports by its messages, and to observer when there is one.
void key_map_load(KeyMapTable* tables, int table_count, const KeyMapObserver* observer = nullptr);

// As key_map_load, from the key map file at path; observer, when not null, hears every step.
void key_map_load_path(const char* path, KeyMapTable* tables, int table_count,
                       const KeyMapObserver* observer = nullptr);

// The root element when the file parses and its root is "key_xml", else null. The caller owns
// the document (root->doc).
xmlNodePtr key_map_open(const char* path, const KeyMapObserver* observer = nullptr);

// The attribute named exactly attr_name, to be released with xmlFree, or null.
xmlChar* key_map_get_attr(xmlNodePtr node, const char* attr_name);

// Fills one table from one remote controller node; table_index and observer are for reports.
void key_map_load_remote(xmlNodePtr node, KeyMapTable* table, int table_index = 0,
                         const KeyMapObserver* observer = nullptr);

// The entry a key with ir_code translates to: each of the table_count tables is searched from
// its first entry up to its count and stops at its first match, and a later table's match
// replaces an earlier one's. Null when no table holds the code.
const KeyMapEntry* key_map_lookup(const KeyMapTable* tables, int table_count, uint64_t ir_code);
