// SPDX-License-Identifier: Apache-2.0
// The key map loader's XML side: what it reports node by node, and the parsed file. Only the
// loader and the callers that must say why it decided (rckeymap check, the status) include it.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>

#include "keymap.h"

// What the loader decided, one report per step; the daemon's observer keeps only the outcome.
// Nodes are valid during the report only.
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

// The key map file as the loader read it, once: the bytes it parsed, or why there are none.
struct KeyMapFile {
    int error;  // 0, the errno of the open or read, KEY_MAP_FILE_NOT_REGULAR or _TOO_LARGE
    const char* data;
    size_t size;      // of data; the file's own size when it was too large
    int64_t mtime_s;  // modification time of the file read, seconds since the epoch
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
    // KEY_MAP_NOT_PARSED, _NO_ROOT, _WRONG_ROOT and _ROOT: the file, valid during the report.
    const KeyMapFile* file;
};

// A caller-supplied handler, called once per report in the order the loader decides.
struct KeyMapObserver {
    void (*report)(void* context, const KeyMapReport& report);
    void* context;
};

// The root element when the file parses and its root is "key_xml", else null. The caller owns
// the document (root->doc).
xmlNodePtr key_map_open(const char* path, const KeyMapObserver* observer = nullptr);

// What a node is, in words: "element", "comment", "text", "CDATA section", "processing
// instruction", "entity reference" or "node".
const char* key_map_node_kind(xmlNodePtr node);

// The attribute named exactly attr_name, to be released with xmlFree, or null.
xmlChar* key_map_get_attr(xmlNodePtr node, const char* attr_name);
