// SPDX-License-Identifier: Apache-2.0
// Key map files of any content: the loader must fill at most two tables of at most 300 entries,
// with names that end within their field, and never crash or leak; what it reports to an
// observer (rckeymap check's view) is what it stores, an observer changes nothing it stores, and
// the look-up answers every code stored as the model's scan of the same entries does.
#include <fcntl.h>
#include <libxml/xmlerror.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "keymap/key_names.h"
#include "keymap/keymap.h"
#include "keymap/keymap_xml.h"
#include "lookup_check.h"

namespace {

// The file the loader reads, rewritten for each input.
std::string g_path;
int g_fd = -1;

// libxml2's complaints about bad documents, which would cost most of the time.
void xml_quiet(void*, const char*, ...) {}

bool key_code_known(int32_t code) { return key_name_of(code) != nullptr; }

// libxml2 hands out names as well-formed UTF-8, so a cut inside a character shows as a lead
// byte without all its continuation bytes.
bool utf8_whole(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        int follow = *p < 0x80 ? 0 : *p >= 0xf0 ? 3 : *p >= 0xe0 ? 2 : *p >= 0xc0 ? 1 : -1;
        if (follow < 0) return false;
        p++;
        for (int i = 0; i < follow; i++, p++) {
            if ((*p & 0xc0) != 0x80) return false;
        }
    }
    return true;
}

// What the observer heard, per table: the entries reported stored, and whether it was full.
struct Heard {
    std::vector<KeyMapEntry> loaded[KEY_MAP_TABLE_COUNT];
    bool full[KEY_MAP_TABLE_COUNT] = {};
    int remotes = 0;
    const KeyMapTable* tables = nullptr;
};

void hear(void* context, const KeyMapReport& report) {
    Heard* heard = static_cast<Heard*>(context);
    int t = report.table;
    switch (report.fate) {
        case KEY_MAP_REMOTE:
            FUZZ_CHECK(t == heard->remotes++ && t < KEY_MAP_TABLE_COUNT);
            FUZZ_CHECK(strcmp(report.text, heard->tables[t].name) == 0);
            break;
        case KEY_MAP_ENTRY_LOADED:
            FUZZ_CHECK(t == heard->remotes - 1 && !heard->full[t]);
            FUZZ_CHECK(report.index == heard->loaded[t].size() && report.text != nullptr);
            FUZZ_CHECK(report.value != nullptr || report.code_from == nullptr ||
                       report.code_from != report.node);
            heard->loaded[t].push_back({report.ir_code, report.linux_code});
            break;
        case KEY_MAP_ENTRY_NO_NAME:
        case KEY_MAP_ENTRY_UNKNOWN_NAME:
            FUZZ_CHECK(t == heard->remotes - 1 && !heard->full[t]);
            FUZZ_CHECK((report.fate == KEY_MAP_ENTRY_NO_NAME) == (report.text == nullptr));
            break;
        case KEY_MAP_TABLE_FULL:
            FUZZ_CHECK(t == heard->remotes - 1 && heard->loaded[t].size() == KEY_MAP_MAX_ENTRIES);
            heard->full[t] = true;
            break;
        case KEY_MAP_ENTRY_IGNORED:
            FUZZ_CHECK(t == heard->remotes - 1 && heard->full[t]);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader's progress lines are the daemon's; here they only slow the run.
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    xmlSetGenericErrorFunc(nullptr, xml_quiet);
    const char* dir = getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/fuzz_key_map.XXXXXX";
    g_fd = mkstemp(&pattern[0]);
    if (g_fd < 0) {
        perror("mkstemp");
        abort();
    }
    g_path = pattern;
    atexit([] { unlink(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, input, size, 0) != static_cast<ssize_t>(size)) {
        perror("rewriting the key map");
        abort();
    }

    // The load without an observer, as bytes, beside the load with one.
    key_map_load_path(g_path.c_str());
    std::vector<unsigned char> unobserved(sizeof(g_key_map_tables));
    memcpy(unobserved.data(), g_key_map_tables, sizeof(g_key_map_tables));

    const KeyMapTable* tables = g_key_map_tables;
    Heard heard;
    heard.tables = tables;
    KeyMapObserver observer = {hear, &heard};
    key_map_load_path(g_path.c_str(), &observer);
    FUZZ_CHECK(memcmp(unobserved.data(), tables, sizeof(g_key_map_tables)) == 0);
    for (int i = 0; i < KEY_MAP_TABLE_COUNT; i++) {
        FUZZ_CHECK(heard.loaded[i].size() == tables[i].count);
        for (unsigned e = 0; e < tables[i].count; e++) {
            FUZZ_CHECK(heard.loaded[i][e].ir_keycode == tables[i].entries[e].ir_keycode);
            FUZZ_CHECK(heard.loaded[i][e].linux_keycode == tables[i].entries[e].linux_keycode);
        }
    }

    ModelKeyMap map;
    for (int i = 0; i < KEY_MAP_TABLE_COUNT; i++) {
        for (unsigned e = 0; e < tables[i].count && e < KEY_MAP_MAX_ENTRIES; e++) {
            map.tables[i].push_back(
                {tables[i].entries[e].ir_keycode, tables[i].entries[e].linux_keycode});
        }
    }
    FUZZ_CHECK(lookup_agrees(map, tables));

    for (int i = 0; i < KEY_MAP_TABLE_COUNT; i++) {
        const KeyMapTable& table = tables[i];
        FUZZ_CHECK(table.count <= KEY_MAP_MAX_ENTRIES);
        FUZZ_CHECK(memchr(table.name, '\0', sizeof(table.name)) != nullptr);
        FUZZ_CHECK(utf8_whole(table.name));
        for (unsigned e = 0; e < table.count; e++) {
            FUZZ_CHECK(key_code_known(table.entries[e].linux_keycode));
        }
    }
    return 0;
}
