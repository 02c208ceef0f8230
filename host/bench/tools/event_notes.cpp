// SPDX-License-Identifier: Apache-2.0
#include "event_notes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "bench_protocol.h"
#include "bench_records.h"
#include "keymap/key_names.h"

// Turns lines of the bench's records into short notes for a person and sets each note beside its
// line. A line is parsed, its codes are put into words, and event_with_note joins the two; a line
// that does not parse gives an empty string or comes back unchanged. The key map functions fill
// the global tables and pick a sample code, while the key lookups work on the tables the caller
// passes, so a map must be loaded before codes can be named from it.
const char* event_key_name(int code) {
    const char* name = key_name_of(code);
    return name != nullptr ? name : "?";
}

std::string event_note(const std::string& line) {
    BenchVinputEvent event;
    // With a bad address the driver could not copy the caller's record, so the words mean nothing.
    if (!bench_vinput_parse(line.c_str(), &event) || event.bad_address) return "";
    const int32_t* w = event.words;
    char note[96] = "";
    if (event.request == VINPUT_IOC_KEY) {
        snprintf(note, sizeof(note), "%s %s", event_key_name(w[0]),
                 w[1] == 1   ? "press"
                 : w[1] == 0 ? "release"
                             : "?");
    } else if (event.request == VINPUT_IOC_POINTER) {
        // Motion wins over the button: words 1, 15, 0 give "pointer moves +15,+0", and the first
        // word counts only when both offsets are 0.
        if (w[1] != 0 || w[2] != 0) {
            snprintf(note, sizeof(note), "pointer moves %+d,%+d", w[1], w[2]);
        } else {
            snprintf(note, sizeof(note), "pointer button %s", w[0] ? "down" : "up");
        }
    }
    return note;
}

// The note in a column beside the line.
static std::string event_with_note(const std::string& line, const std::string& note) {
    // A line of 46 characters gets 6 spaces; one of 52 or more gets a single space, so the note
    // never touches it.
    constexpr size_t NOTE_COLUMN = 52;
    if (note.empty()) return line;
    return line + std::string(line.size() < NOTE_COLUMN ? NOTE_COLUMN - line.size() : 1, ' ') +
           "# " + note;
}

std::string event_annotated(const std::string& line) {
    return event_with_note(line, event_note(line));
}

std::string event_broadcast_note(const std::string& line) {
    std::istringstream words(line);
    std::string word, note;
    if (!(words >> word) || word != "broadcast") return "";
    note = "broadcast";
    while (words >> word) {
        std::string name, value;
        if (word == "-a" && words >> value) {
            // Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole action is
            // kept.
            note += " " + value.substr(value.rfind('.') + 1);
        } else if (word.rfind("--e", 0) == 0 && words >> name >> value) {
            note += " " + name + "=" + value;
        }
    }
    return note;
}

std::string event_broadcast_annotated(const std::string& line) {
    // The note is made from the line without "am ", as its first word must be "broadcast".
    return event_with_note("am " + line, event_broadcast_note(line));
}

bool event_key_map_load(const std::string& path) {
    // Text the caller already buffered must go out before the switch, or it would end in
    // /dev/null.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
    key_map_load_path(path.c_str());
    // Flushed while standard output is still /dev/null; later, the loader's buffered lines would
    // show up.
    fflush(stdout);
    if (saved >= 0) {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    if (null_fd >= 0) close(null_fd);
    for (const KeyMapTable& table : g_key_map_tables) {
        if (table.count > 0) return true;
    }
    return false;
}

std::string event_key_read_annotated(const std::string& line, const KeyMapTable* tables) {
    BenchIrKey key;
    if (!bench_ir_key_parse(line.c_str(), &key)) return line;
    // The daemon looks up the low 64 bits alone.
    const KeyMapEntry* entry = key_map_lookup(tables, KEY_MAP_TABLE_COUNT, key.code_low);
    if (entry == nullptr) return event_with_note(line, "not in the key map");
    return event_with_note(line, std::string(event_key_name(entry->linux_keycode)) + " (" +
                                     std::to_string(entry->linux_keycode) + ")");
}

std::string event_key_dropped_annotated(const std::string& line) {
    const size_t prefix = strlen(BENCH_IR_DROPPED);
    if (line.compare(0, prefix, BENCH_IR_DROPPED) != 0) return "";
    BenchIrKey key;
    // What follows the prefix has the form of a key read, so the same parser takes it.
    std::string read = line.substr(prefix);
    if (!bench_ir_key_parse(read.c_str(), &key)) return "";
    return event_with_note(read, std::string("not delivered: decoder \"") + key.protocol +
                                     "\" is off (rckeyd -s NAME -e 1 turns it on)");
}

// The first entry that the daemon translates back to its own key; plain: none that
// broadcasts (KEY_POWER), programs wake-up (KEY_DOT) or toggles mouse mode (KEY_FN_S).
static bool event_key_map_first(const KeyMapTable* tables, bool plain, uint64_t* code) {
    // A -1 left here matches no entry, as codes of 0 or less are skipped before the comparison.
    int32_t special[3] = {-1, -1, -1};
    key_name_lookup("KEY_POWER", &special[0]);
    key_name_lookup("KEY_DOT", &special[1]);
    key_name_lookup("KEY_FN_S", &special[2]);
    for (int t = 0; t < KEY_MAP_TABLE_COUNT; t++) {
        for (unsigned i = 0; i < tables[t].count && i < KEY_MAP_MAX_ENTRIES; i++) {
            const KeyMapEntry& entry = tables[t].entries[i];
            const KeyMapEntry* found =
                key_map_lookup(tables, KEY_MAP_TABLE_COUNT, entry.ir_keycode);
            // When a code occurs twice, the lookup may find the other entry; this one counts only
            // if both give the same key.
            if (found == nullptr || found->linux_keycode != entry.linux_keycode ||
                entry.linux_keycode <= 0) {
                continue;
            }
            if (plain && (entry.linux_keycode == special[0] || entry.linux_keycode == special[1] ||
                          entry.linux_keycode == special[2])) {
                continue;
            }
            *code = entry.ir_keycode;
            return true;
        }
    }
    return false;
}

bool event_key_map_sample(const KeyMapTable* tables, uint64_t* code) {
    // The second pass accepts the special keys too, for a map that has no others. When both fail,
    // *code keeps the caller's value.
    return event_key_map_first(tables, true, code) || event_key_map_first(tables, false, code);
}
