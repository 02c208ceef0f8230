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

// Loads KEY_MAP_PATH into the first table_count tables and gives the parse's memory back;
// reports by its messages only.
void key_map_load(KeyMapTable* tables, int table_count);

// As key_map_load, from the key map file at path.
void key_map_load_path(const char* path, KeyMapTable* tables, int table_count);

// The root element when the file parses and its root is "key_xml", else null. The caller owns
// the document (root->doc).
xmlNodePtr key_map_open(const char* path);

// The attribute named exactly attr_name, to be released with xmlFree, or null.
xmlChar* key_map_get_attr(xmlNodePtr node, const char* attr_name);

// Fills one table from one remote controller node.
void key_map_load_remote(xmlNodePtr node, KeyMapTable* table);

// An index of g_key_map_tables that answers a look-up as the scan of both tables does (the
// first match within a table, the second table's match winning) without the scan. Loading into
// g_key_map_tables builds it; whoever fills or changes the tables another way calls
// key_map_index_build after.
void key_map_index_build();

// True when the index was built from tables of the counts they have now, whose entries it takes
// for unchanged; *found and *linux_key are then the scan's answer, *linux_key left alone on a
// miss. False, touching nothing, when the caller must scan.
bool key_map_index_find(uint64_t ir_code, int32_t* linux_key, bool* found);
