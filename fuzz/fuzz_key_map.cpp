// Key map files of any content: the loader must fill at most two tables of at most 300 entries,
// with names that end within their field, and never crash or leak.
#include <fcntl.h>
#include <libxml/xmlerror.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fuzz_check.h"
#include "keymap/key_names.h"
#include "keymap/keymap.h"

namespace {

// The file the loader reads, rewritten for each input.
std::string g_path;
int g_fd = -1;

// libxml2's complaints about bad documents, which would cost most of the time.
void xml_quiet(void*, const char*, ...) {}

bool key_code_known(int32_t code) {
    for (const LinuxKeyName& row : LinuxKeyNameTable) {
        if (row.name[0] != '\0' && row.code == code) return true;
    }
    return false;
}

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

    // On the heap and exactly two, so a write past the second table is caught.
    std::unique_ptr<KeyMapTable[]> tables(new KeyMapTable[KEY_MAP_TABLE_COUNT]());
    key_map_load_path(g_path.c_str(), tables.get(), KEY_MAP_TABLE_COUNT);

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
