// SPDX-License-Identifier: Apache-2.0
#include "keymap.h"

#include <errno.h>
#include <fcntl.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "console.h"
#include "key_names.h"
#include "keymap_xml.h"
#include "messages.h"

// The only place tables are made and written.
struct KeyMapStore {
    static KeyMapTable tables[KEY_MAP_TABLE_COUNT];

    // Every byte, padding too, so that two loads of one file give the same bytes.
    static void clear(KeyMapTable* table) { memset(static_cast<void*>(table), 0, sizeof(*table)); }
};

KeyMapTable KeyMapStore::tables[KEY_MAP_TABLE_COUNT];
const KeyMapTable (&g_key_map_tables)[KEY_MAP_TABLE_COUNT] = KeyMapStore::tables;

// Fibonacci hashing: every bit of the code reaches the top bits, which pick the slot.
static unsigned key_map_slot(uint64_t ir_code) {
    return static_cast<unsigned>((ir_code * 0x9e3779b97f4a7c15ull) >> (64 - KEY_MAP_SLOT_BITS));
}

static unsigned key_map_next_slot(unsigned slot) { return (slot + 1) & (KEY_MAP_SLOTS - 1); }

// Stores an entry after the last and indexes it, unless an earlier entry holds its code: the
// first in file order answers. True when the table is full now.
static bool key_map_store(KeyMapTable* table, uint64_t ir_code, int32_t linux_code) {
    unsigned index = table->count;
    table->entries[index].ir_keycode = ir_code;
    table->entries[index].linux_keycode = linux_code;
    table->count = index + 1;
    unsigned slot = key_map_slot(ir_code);
    while (table->slots[slot] != 0 && table->entries[table->slots[slot] - 1].ir_keycode != ir_code)
        slot = key_map_next_slot(slot);
    if (table->slots[slot] == 0) table->slots[slot] = static_cast<uint16_t>(index + 1);
    return table->count >= KEY_MAP_MAX_ENTRIES;
}

// A table of at most KEY_MAP_MAX_ENTRIES codes leaves most slots empty, and an empty slot ends
// every probe.
static const KeyMapEntry* key_map_find(const KeyMapTable& table, uint64_t ir_code) {
    for (unsigned slot = key_map_slot(ir_code);; slot = key_map_next_slot(slot)) {
        unsigned at = table.slots[slot];
        if (at == 0) return nullptr;
        if (table.entries[at - 1].ir_keycode == ir_code) return &table.entries[at - 1];
    }
}

// Hands one step to the observer; the caller tests for one first, so a load without costs a test.
static void key_map_tell(const KeyMapObserver* observer, KeyMapFate fate, xmlNodePtr node,
                         int table = -1) {
    KeyMapReport report = {};
    report.fate = fate;
    report.node = node;
    report.table = table;
    observer->report(observer->context, report);
}

// Reads the key map file into memory, once: what is parsed is what the dump describes, however
// the file changes meanwhile. Opened without waiting, so that a FIFO or a device never holds
// start-up, and refused unless it is a regular file of at most KEY_MAP_MAX_FILE_SIZE bytes. The
// caller frees file->data.
static void key_map_read(const char* path, KeyMapFile* file) {
    *file = KeyMapFile{};
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        file->error = errno;
        if (fd >= 0) close(fd);
        return;
    }
    file->mtime_s = int64_t(st.st_mtime);
    if (!S_ISREG(st.st_mode)) {
        file->error = KEY_MAP_FILE_NOT_REGULAR;
    } else if (st.st_size > KEY_MAP_MAX_FILE_SIZE) {
        file->error = KEY_MAP_FILE_TOO_LARGE;
        file->size = size_t(st.st_size);
    }
    if (file->error != 0) {
        close(fd);
        return;
    }
    // A byte more than the size said, to see a file that grows while it is read.
    size_t room = size_t(st.st_size) + 1;
    char* data = static_cast<char*>(malloc(room));
    size_t size = 0;
    while (data != nullptr) {
        if (size == room) {
            if (size > size_t(KEY_MAP_MAX_FILE_SIZE)) {
                file->error = KEY_MAP_FILE_TOO_LARGE;
                break;
            }
            room = room * 2 < size_t(KEY_MAP_MAX_FILE_SIZE) + 1 ? room * 2
                                                                : size_t(KEY_MAP_MAX_FILE_SIZE) + 1;
            char* bigger = static_cast<char*>(realloc(data, room));
            if (bigger == nullptr) break;
            data = bigger;
        }
        ssize_t n = read(fd, data + size, room - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) file->error = errno;
        if (n <= 0) break;
        size += size_t(n);
    }
    if (data == nullptr || (size == room && file->error == 0)) file->error = ENOMEM;
    close(fd);
    file->size = size;
    if (file->error != 0) {
        free(data);
        return;
    }
    file->data = data;
}

// The bytes libxml2 parses in place of its own read of the file: the file already read, or,
// when it could not be, nothing, so that libxml2 says it failed in its own words. Served once,
// to the document itself: libxml2 opens nothing else of its own for the loader.
static const KeyMapFile* g_key_map_serving;

static xmlParserInputBufferPtr key_map_input(const char*, xmlCharEncoding encoding) {
    const KeyMapFile* file = g_key_map_serving;
    g_key_map_serving = nullptr;
    if (file == nullptr || file->error != 0) return nullptr;
    return xmlParserInputBufferCreateMem(file->data, int(file->size), encoding);
}

xmlNodePtr key_map_open(const char* path, const KeyMapObserver* observer) {
    // libxml2's own limits on depth, text size and entity expansion stay on (no XML_PARSE_HUGE),
    // and without XML_PARSE_NOENT or XML_PARSE_DTDLOAD no external entity is ever fetched.
    KeyMapFile file = {ENOENT, nullptr, 0, 0};
    xmlDocPtr doc = nullptr;
    if (path != nullptr) key_map_read(path, &file);
    if (file.error == KEY_MAP_FILE_TOO_LARGE) {
        console_printf(MSG_KEY_MAP_TOO_LARGE, KEY_MAP_MAX_FILE_SIZE);
    } else if (path != nullptr) {
        g_key_map_serving = &file;
        xmlParserInputBufferCreateFilenameFunc libxml2_input =
            xmlParserInputBufferCreateFilenameDefault(key_map_input);
        doc = xmlReadFile(path, nullptr, XML_PARSE_NOBLANKS);
        xmlParserInputBufferCreateFilenameDefault(libxml2_input);
        g_key_map_serving = nullptr;
    }
    if (doc == nullptr) console_puts(MSG_KEY_MAP_UNREADABLE);

    xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    KeyMapFate fate = KEY_MAP_ROOT;
    if (root == nullptr) {
        console_puts(MSG_KEY_MAP_NO_ROOT);
        fate = doc == nullptr ? KEY_MAP_NOT_PARSED : KEY_MAP_NO_ROOT;
    } else {
        console_printf(MSG_KEY_MAP_ROOT, reinterpret_cast<const char*>(root->name));
        if (xmlStrcmp(root->name, BAD_CAST "key_xml") != 0) {
            console_puts(MSG_KEY_MAP_WRONG_ROOT);
            fate = KEY_MAP_WRONG_ROOT;
        }
    }
    if (observer != nullptr) {
        KeyMapReport report = {};
        report.fate = fate;
        report.node = root;
        report.table = -1;
        report.file = &file;
        observer->report(observer->context, report);
    }
    free(const_cast<char*>(file.data));
    if (fate != KEY_MAP_ROOT) {
        if (doc != nullptr) xmlFreeDoc(doc);
        return nullptr;
    }
    return root;
}

xmlChar* key_map_get_attr(xmlNodePtr node, const char* attr_name) {
    // Only elements have an attribute list. An entity reference's child is the entity
    // declaration itself, a struct with other fields where an element keeps its attributes.
    if (node == nullptr || attr_name == nullptr || node->type != XML_ELEMENT_NODE) return nullptr;
    for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
        if (xmlStrcmp(attr->name, BAD_CAST attr_name) == 0)
            return xmlGetProp(node, BAD_CAST attr_name);
    }
    return nullptr;
}

// Copies name into table_name, cut to fit without splitting a UTF-8 sequence.
static void key_map_copy_name(char* table_name, const xmlChar* name) {
    size_t length = name != nullptr ? strlen(reinterpret_cast<const char*>(name)) : 0;
    if (length >= KEY_MAP_NAME_SIZE) {
        length = KEY_MAP_NAME_SIZE - 1;
        while (length > 0 && (name[length] & 0xc0) == 0x80) length--;
    }
    if (length > 0) memcpy(table_name, name, length);
    table_name[length] = '\0';
}

// One entry's fate, with what the loader read of it.
static void key_map_tell_entry(const KeyMapObserver* observer, KeyMapFate fate, xmlNodePtr entry,
                               int table, unsigned index, const xmlChar* name, const xmlChar* value,
                               uint64_t ir_code, xmlNodePtr code_from, int32_t linux_code) {
    KeyMapReport report = {};
    report.fate = fate;
    report.node = entry;
    report.table = table;
    report.index = index;
    report.text = reinterpret_cast<const char*>(name);
    report.value = reinterpret_cast<const char*>(value);
    report.ir_code = ir_code;
    report.code_from = code_from;
    report.linux_code = linux_code;
    observer->report(observer->context, report);
}

// Fills one table from one remote controller node; table_index and observer are for reports.
static void key_map_load_remote(xmlNodePtr node, KeyMapTable* table, int table_index,
                                const KeyMapObserver* observer) {
    if (node == nullptr || table == nullptr) return;
    key_map_copy_name(table->name, node->name);
    console_printf(MSG_KEY_MAP_REMOTE, table->name);
    if (observer != nullptr) {
        KeyMapReport report = {};
        report.fate = KEY_MAP_REMOTE;
        report.node = node;
        report.table = table_index;
        report.text = table->name;
        observer->report(observer->context, report);
    }

    // Carried to the next entry; an entry before any "value" of its remote gets 0.
    uint64_t ir_code = 0;
    xmlNodePtr code_from = nullptr;  // the entry that gave ir_code, for the observer
    xmlNodePtr entry = node->children;
    for (; entry != nullptr; entry = entry->next) {
        xmlChar* value = key_map_get_attr(entry, "value");
        if (value != nullptr) {
            ir_code = strtoull(reinterpret_cast<const char*>(value), nullptr, 16);
            code_from = entry;
        }
        xmlChar* name = key_map_get_attr(entry, "name");
        int32_t linux_code = 0;
        KeyMapFate fate = KEY_MAP_ENTRY_LOADED;
        if (name == nullptr) {
            fate = KEY_MAP_ENTRY_NO_NAME;
        } else if (!key_name_lookup(reinterpret_cast<const char*>(name), &linux_code)) {
            fate = KEY_MAP_ENTRY_UNKNOWN_NAME;
        }
        if (observer != nullptr) {
            key_map_tell_entry(observer, fate, entry, table_index, table->count, name, value,
                               ir_code, code_from, linux_code);
        }
        if (value != nullptr) xmlFree(value);
        if (fate != KEY_MAP_ENTRY_LOADED) {
            if (name != nullptr) xmlFree(name);
            continue;
        }
        bool full = key_map_store(table, ir_code, linux_code);
        console_printf(MSG_KEY_MAP_ENTRY, static_cast<unsigned>(linux_code),
                       static_cast<unsigned long long>(ir_code),
                       reinterpret_cast<const char*>(name));
        xmlFree(name);
        if (full) {
            console_printf(MSG_KEY_MAP_FULL, KEY_MAP_MAX_ENTRIES);
            break;
        }
    }
    if (observer != nullptr && entry != nullptr) {
        key_map_tell(observer, KEY_MAP_TABLE_FULL, node, table_index);
        for (entry = entry->next; entry != nullptr; entry = entry->next)
            key_map_tell(observer, KEY_MAP_ENTRY_IGNORED, entry, table_index);
    }
}

const char* key_map_node_kind(xmlNodePtr node) {
    switch (node->type) {
        case XML_ELEMENT_NODE:
            return "element";
        case XML_COMMENT_NODE:
            return "comment";
        case XML_TEXT_NODE:
            return "text";
        case XML_CDATA_SECTION_NODE:
            return "CDATA section";
        case XML_PI_NODE:
            return "processing instruction";
        case XML_ENTITY_REF_NODE:
            return "entity reference";
        default:
            return "node";
    }
}

const KeyMapEntry* key_map_lookup(const KeyMapTable* tables, int table_count, uint64_t ir_code) {
    // The last table holding the code answers, so the search starts there.
    for (int t = table_count - 1; t >= 0; t--) {
        const KeyMapEntry* found = key_map_find(tables[t], ir_code);
        if (found != nullptr) return found;
    }
    return nullptr;
}

// Hands the freed pages of the parse back to the system: the daemon never parses again, and
// the allocator would otherwise keep them for the months it runs.
static void key_map_release_heap() {
#if defined(M_PURGE)
    mallopt(M_PURGE, 0);
#elif defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void key_map_load(const KeyMapObserver* observer) {
    key_map_load_path(KEY_MAP_PATH, observer);
    key_map_release_heap();
}

void key_map_load_path(const char* path, const KeyMapObserver* observer, int table_count) {
    for (KeyMapTable& table : KeyMapStore::tables) KeyMapStore::clear(&table);
    xmlNodePtr root = key_map_open(path, observer);
    if (root == nullptr) return;
    xmlNodePtr node = root->children;
    for (int i = 0; i < table_count && i < KEY_MAP_TABLE_COUNT && node != nullptr; i++) {
        key_map_load_remote(node, &KeyMapStore::tables[i], i, observer);
        node = node->next;
    }
    if (observer != nullptr) {
        for (; node != nullptr; node = node->next)
            key_map_tell(observer, KEY_MAP_NODE_IGNORED, node);
    }
    // Nothing reads the tree once the tables are filled, and the daemon runs for months.
    xmlFreeDoc(root->doc);
}

void key_map_load_remotes(const KeyMapRemote* remotes, int remote_count) {
    for (KeyMapTable& table : KeyMapStore::tables) KeyMapStore::clear(&table);
    for (int t = 0; t < remote_count && t < KEY_MAP_TABLE_COUNT; t++) {
        KeyMapTable* table = &KeyMapStore::tables[t];
        key_map_copy_name(table->name, reinterpret_cast<const xmlChar*>(remotes[t].name));
        for (unsigned i = 0; i < remotes[t].count; i++) {
            if (key_map_store(table, remotes[t].entries[i].ir_keycode,
                              remotes[t].entries[i].linux_keycode))
                break;
        }
    }
}
