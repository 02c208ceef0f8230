// SPDX-License-Identifier: Apache-2.0
#include "remote_keys.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "keymap/key_names.h"
#include "keymap/keymap.h"

// What each PC key sends: the bytes a terminal gives for it, and the button or action.
struct RemoteKeyBytes {
    // Compared with the start of the pending input; no entry is a prefix of another, so their
    // order does not matter.
    const char* bytes;
    // A B_ value, which indexes RemoteButtons::buttons, or an A_ action.
    int target;
};
// clang-format off
static const RemoteKeyBytes REMOTE_KEYS[] = {
    {"\x1b[A", B_UP}, {"\x1bOA", B_UP}, {"\x1b[B", B_DOWN}, {"\x1bOB", B_DOWN},
    {"\x1b[D", B_LEFT}, {"\x1bOD", B_LEFT}, {"\x1b[C", B_RIGHT}, {"\x1bOC", B_RIGHT},
    {"\r", B_OK}, {"\n", B_OK},
    {"0", B_0}, {"1", B_0 + 1}, {"2", B_0 + 2}, {"3", B_0 + 3}, {"4", B_0 + 4},
    {"5", B_0 + 5}, {"6", B_0 + 6}, {"7", B_0 + 7}, {"8", B_0 + 8}, {"9", B_9},
    {"p", B_POWER}, {"\x7f", B_BACK}, {"\x08", B_BACK}, {"h", B_HOME}, {"m", B_MENU},
    {"+", B_VOLUMEUP}, {"=", B_VOLUMEUP}, {"-", B_VOLUMEDOWN},
    {"]", B_CHANNELUP}, {"\x1b[5~", B_CHANNELUP}, {"[", B_CHANNELDOWN}, {"\x1b[6~", B_CHANNELDOWN},
    {"x", B_MUTE}, {"f", B_MOUSE}, {"b", A_BROWSER}, {"q", A_QUIT}, {"\x03", A_QUIT},
};

// Each row has the keys, their label, and the first and last button it covers; -1 marks a row of
// actions, which has no button in the key map.
const RemoteHelpRow REMOTE_HELP[] = {
    {"arrows", "arrows", B_UP, B_RIGHT},
    {"Enter", "OK", B_OK, B_OK},
    {"0-9", "digits", B_0, B_9},
    {"p", "power", B_POWER, B_POWER},
    {"BkSp", "back", B_BACK, B_BACK},
    {"h", "home", B_HOME, B_HOME},
    {"m", "menu", B_MENU, B_MENU},
    {"+ -", "volume", B_VOLUMEUP, B_VOLUMEDOWN},
    {"] [", "channel", B_CHANNELUP, B_CHANNELDOWN},
    {"x", "mute", B_MUTE, B_MUTE},
    {"f", "mouse", B_MOUSE, B_MOUSE},
    {"b q", "browser mode, quit", -1, -1},
};
// clang-format on
const size_t REMOTE_HELP_ROWS = std::size(REMOTE_HELP);

// The rows must stay in the order of the B_ values, since a matched key's target is used as the
// index here. A null name means the key map has given the button no code yet.
RemoteButtons remote_buttons_new() {
    // clang-format off
    return {{
        {{"KEY_UP"}, nullptr, 0},
        {{"KEY_DOWN"}, nullptr, 0},
        {{"KEY_LEFT"}, nullptr, 0},
        {{"KEY_RIGHT"}, nullptr, 0},
        {{"KEY_ENTER", "KEY_OK"}, nullptr, 0},
        {{"KEY_0"}, nullptr, 0}, {{"KEY_1"}, nullptr, 0},
        {{"KEY_2"}, nullptr, 0}, {{"KEY_3"}, nullptr, 0},
        {{"KEY_4"}, nullptr, 0}, {{"KEY_5"}, nullptr, 0},
        {{"KEY_6"}, nullptr, 0}, {{"KEY_7"}, nullptr, 0},
        {{"KEY_8"}, nullptr, 0}, {{"KEY_9"}, nullptr, 0},
        {{"KEY_POWER"}, nullptr, 0},
        {{"KEY_BACK"}, nullptr, 0},
        {{"KEY_HOMEPAGE", "KEY_HOME"}, nullptr, 0},
        {{"KEY_MENU"}, nullptr, 0},
        {{"KEY_VOLUMEUP"}, nullptr, 0},
        {{"KEY_VOLUMEDOWN"}, nullptr, 0},
        {{"KEY_CHANNELUP"}, nullptr, 0},
        {{"KEY_CHANNELDOWN"}, nullptr, 0},
        {{"KEY_MUTE"}, nullptr, 0},
        {{"KEY_FN_S"}, nullptr, 0},
    }};
    // clang-format on
}

// Matches one key at the front of a non-empty input and sets used to the bytes to drop. A used of
// 0 asks the caller to keep the input and wait for more; complete says the wait is over, so the
// result then takes at least one byte.
int remote_match_key(const std::string& input, bool complete, size_t* used) {
    for (const RemoteKeyBytes& k : REMOTE_KEYS) {
        size_t n = strlen(k.bytes);
        if (input.compare(0, n, k.bytes) == 0) {
            *used = n;
            return k.target;
        }
        // Letters in either case.
        if (n == 1 && isalpha(static_cast<unsigned char>(k.bytes[0])) &&
            tolower(static_cast<unsigned char>(input[0])) == k.bytes[0]) {
            *used = 1;
            return k.target;
        }
    }
    // One byte is dropped at a time, so an unknown UTF-8 character yields A_NONE once per byte.
    if (input[0] != '\x1b') {
        *used = 1;
        return A_NONE;
    }
    // An escape sequence of no key here: skipped whole once it is complete.
    size_t end = 1;
    // Parameters are skipped up to a final byte in 0x40 to 0x7e. For "\x1b[1;5A" the scan stops at
    // index 5, the A, and 6 bytes are used.
    if (input.size() > 1 && (input[1] == '[' || input[1] == 'O')) {
        end = 2;
        while (end < input.size() && (input[end] < 0x40 || input[end] > 0x7e)) end++;
        if (end == input.size()) {
            if (!complete) {
                *used = 0;
                return A_NONE;
            }
            // No final byte came in time, so the whole input goes: this step back cancels the
            // increment below, and "\x1b[1" uses 3 bytes.
            end--;
        }
        end++;
    } else if (input.size() == 1 && !complete) {
        *used = 0;
        // A lone Escape may be the start of an arrow key, so it waits. Escape before another
        // character is dropped alone, and that character is matched next.
        return A_NONE;
    }
    *used = end;
    return A_NONE;
}

// Gives each absent button the code of the first entry of its key, in the tables from first
// up to before end, that the daemon translates back to that key.
static void remote_buttons_find(RemoteButtons* buttons, int first, int end) {
    for (RemoteButton& button : buttons->buttons) {
        for (const char* name : button.names) {
            int32_t wanted;
            // A set name marks the button as found, which also ends the loops below. Names are the
            // outer loop, so KEY_ENTER in a later table wins over KEY_OK in an earlier one.
            if (!name || button.name || !key_name_lookup(name, &wanted)) continue;
            // A second-remote entry can take a code over, so the translation decides.
            for (int t = first; t < end && !button.name; t++) {
                const KeyMapTable& table = g_key_map_tables[t];
                for (unsigned i = 0; i < table.count && i < KEY_MAP_MAX_ENTRIES && !button.name;
                     i++) {
                    // The lookup spans all tables even when one is searched: if a code listed for
                    // KEY_UP translates to KEY_DOWN, that entry is passed over.
                    const KeyMapEntry* translated = key_map_lookup(
                        g_key_map_tables, KEY_MAP_TABLE_COUNT, table.entries[i].ir_keycode);
                    if (table.entries[i].linux_keycode == wanted && translated != nullptr &&
                        translated->linux_keycode == wanted) {
                        button.name = name;
                        button.code = table.entries[i].ir_keycode;
                    }
                }
            }
        }
    }
}

// Fills the global key map tables as well as the buttons, so it must run before
// remote_buttons_from_remote. On failure the reason is on stderr.
bool remote_buttons_load(RemoteButtons* buttons, const char* path, const char* program) {
    // Opened first just to report the system's reason when the file cannot be read.
    FILE* probe = fopen(path, "r");
    if (!probe) {
        fprintf(stderr, "%s: cannot read %s: %s\n", program, path, strerror(errno));
        return false;
    }
    fclose(probe);
    // Text already buffered must reach the real stdout before the descriptor is switched to the
    // capture.
    fflush(stdout);
    FILE* capture = tmpfile();
    int saved = dup(STDOUT_FILENO);
    if (capture && saved >= 0) dup2(fileno(capture), STDOUT_FILENO);
    key_map_load_path(path);
    // Flushed again before the switch back, or the loader's buffered text would come out on the
    // real stdout.
    fflush(stdout);
    if (saved >= 0) {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    bool empty = g_key_map_tables[0].count == 0 && g_key_map_tables[1].count == 0;
    if (empty) {
        if (capture) {
            // The duplicated descriptor shares its file offset with the capture, which therefore
            // stands at the end of what was written.
            rewind(capture);
            char buf[4096];
            for (size_t n; (n = fread(buf, 1, sizeof(buf), capture)) > 0;) {
                fwrite(buf, 1, n, stderr);
            }
        }
        fprintf(stderr, "%s: %s gives no key\n", program, path);
    }
    if (capture) fclose(capture);
    if (empty) return false;

    remote_buttons_find(buttons, 0, KEY_MAP_TABLE_COUNT);
    return true;
}

// Takes a table index counted from 0, so remote 2 is table 1. The buttons are cleared first
// because the search skips those that already have a name; a button this table lacks stays without
// one.
void remote_buttons_from_remote(RemoteButtons* buttons, int table) {
    for (RemoteButton& button : buttons->buttons) {
        button.name = nullptr;
        button.code = 0;
    }
    remote_buttons_find(buttons, table, table + 1);
}
