#include "keymap.h"

#include <fcntl.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "key_names.h"

KeyMapTable g_key_map_tables[KEY_MAP_TABLE_COUNT];

// One code of the index; rank orders the entries holding one code, the winner lowest.
struct KeyMapIndexEntry {
    uint64_t ir_keycode;
    int32_t linux_keycode;
    uint32_t rank;
};

// The tables' distinct codes with the key the scan gives each, sorted by code.
static KeyMapIndexEntry g_key_map_index[KEY_MAP_TABLE_COUNT * KEY_MAP_MAX_ENTRIES];
// How many entries of g_key_map_index are valid.
static unsigned g_key_map_index_size;
// The tables' counts the index was built from.
static unsigned g_key_map_index_counts[KEY_MAP_TABLE_COUNT];
// Set once key_map_index_build has run.
static bool g_key_map_index_built;

// libxml2's own open of a FIFO or a device would wait for a writer or read it for ever: the
// file is opened here without waiting, and anything but a regular file is refused, as libxml2
// refuses a file it cannot open. A file that cannot be opened goes to libxml2's own open, which
// fails alike and says why.
static xmlParserInputBufferPtr key_map_input(const char* uri, xmlCharEncoding encoding) {
    int fd = open(uri, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return __xmlParserInputBufferCreateFilename(uri, encoding);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    xmlParserInputBufferPtr input = xmlParserInputBufferCreateFd(fd, encoding);
    if (input == nullptr) close(fd);
    return input;
}

xmlNodePtr key_map_open(const char* path) {
    // libxml2's own limits on depth, text size and entity expansion stay on (no XML_PARSE_HUGE),
    // and without XML_PARSE_NOENT or XML_PARSE_DTDLOAD no external entity is ever fetched.
    xmlDocPtr doc = nullptr;
    if (path != nullptr) {
        xmlParserInputBufferCreateFilenameFunc libxml2_input =
            xmlParserInputBufferCreateFilenameDefault(key_map_input);
        doc = xmlReadFile(path, nullptr, XML_PARSE_NOBLANKS);
        xmlParserInputBufferCreateFilenameDefault(libxml2_input);
    }
    if (doc == nullptr) console_puts("can't open the key.xml");

    xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    if (root == nullptr) {
        console_puts("style.xml is empty file ");
        if (doc != nullptr) xmlFreeDoc(doc);
        return nullptr;
    }
    console_printf("RootElement=%s\n", reinterpret_cast<const char*>(root->name));
    if (xmlStrcmp(root->name, BAD_CAST "key_xml") != 0) {
        console_puts("document of the wrong type, root node != root");
        xmlFreeDoc(doc);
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

void key_map_load_remote(xmlNodePtr node, KeyMapTable* table) {
    if (node == nullptr || table == nullptr) return;
    key_map_copy_name(table->name, node->name);
    console_printf("remote controler name=%s\n", table->name);

    unsigned count = 0;
    // Carried to the next entry; an entry before any "value" of its remote gets 0.
    uint64_t ir_code = 0;
    for (xmlNodePtr entry = node->children; entry != nullptr; entry = entry->next) {
        xmlChar* value = key_map_get_attr(entry, "value");
        if (value != nullptr) {
            ir_code = strtoull(reinterpret_cast<const char*>(value), nullptr, 16);
            xmlFree(value);
        }
        xmlChar* name = key_map_get_attr(entry, "name");
        if (name == nullptr) continue;
        int32_t linux_code;
        if (!key_name_lookup(reinterpret_cast<const char*>(name), &linux_code)) {
            xmlFree(name);
            continue;
        }
        table->entries[count].ir_keycode = ir_code;
        table->entries[count].linux_keycode = linux_code;
        console_printf("   linux_keycode=0x%04x, ir_keycode=0x%.08llx, %s\n",
                       static_cast<unsigned>(linux_code), static_cast<unsigned long long>(ir_code),
                       reinterpret_cast<const char*>(name));
        xmlFree(name);
        count++;
        if (count >= KEY_MAP_MAX_ENTRIES) {
            console_printf("we only support max num %d keys in one Remote controler\n",
                           KEY_MAP_MAX_ENTRIES);
            break;
        }
    }
    table->count = count;
}

static bool key_map_index_before(const KeyMapIndexEntry& a, const KeyMapIndexEntry& b) {
    return a.ir_keycode != b.ir_keycode ? a.ir_keycode < b.ir_keycode : a.rank < b.rank;
}

static bool key_map_index_same_code(const KeyMapIndexEntry& a, const KeyMapIndexEntry& b) {
    return a.ir_keycode == b.ir_keycode;
}

void key_map_index_build() {
    unsigned size = 0;
    for (int t = 0; t < KEY_MAP_TABLE_COUNT; t++) {
        const KeyMapTable& table = g_key_map_tables[t];
        unsigned count = std::min<unsigned>(table.count, KEY_MAP_MAX_ENTRIES);
        for (unsigned i = 0; i < count; i++) {
            // A later table's match replaces an earlier one's; within a table the first counts.
            uint32_t rank = (KEY_MAP_TABLE_COUNT - 1 - t) * KEY_MAP_MAX_ENTRIES + i;
            g_key_map_index[size++] = {table.entries[i].ir_keycode, table.entries[i].linux_keycode,
                                       rank};
        }
        g_key_map_index_counts[t] = table.count;
    }
    KeyMapIndexEntry* end = g_key_map_index + size;
    std::sort(g_key_map_index, end, key_map_index_before);
    end = std::unique(g_key_map_index, end, key_map_index_same_code);
    g_key_map_index_size = static_cast<unsigned>(end - g_key_map_index);
    g_key_map_index_built = true;
}

bool key_map_index_find(uint64_t ir_code, int32_t* linux_key, bool* found) {
    if (!g_key_map_index_built) return false;
    for (int t = 0; t < KEY_MAP_TABLE_COUNT; t++) {
        if (g_key_map_tables[t].count != g_key_map_index_counts[t]) return false;
    }
    const KeyMapIndexEntry* begin = g_key_map_index;
    const KeyMapIndexEntry* end = begin + g_key_map_index_size;
    const KeyMapIndexEntry* at = std::lower_bound(
        begin, end, ir_code,
        [](const KeyMapIndexEntry& e, uint64_t code) { return e.ir_keycode < code; });
    *found = at != end && at->ir_keycode == ir_code;
    if (*found) *linux_key = at->linux_keycode;
    return true;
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

void key_map_load(KeyMapTable* tables, int table_count) {
    key_map_load_path(KEY_MAP_PATH, tables, table_count);
    key_map_release_heap();
}

void key_map_load_path(const char* path, KeyMapTable* tables, int table_count) {
    xmlNodePtr root = key_map_open(path);
    if (root == nullptr) return;
    xmlNodePtr node = root->children;
    for (int i = 0; tables != nullptr && i < table_count && node != nullptr; i++) {
        key_map_load_remote(node, &tables[i]);
        node = node->next;
    }
    // Nothing reads the tree once the tables are filled, and the daemon runs for months.
    xmlFreeDoc(root->doc);
    if (tables == g_key_map_tables) key_map_index_build();
}
