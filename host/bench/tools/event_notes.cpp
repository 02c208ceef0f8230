#include "event_notes.h"

#include <cstdio>

#include "keymap/key_names.h"

const char* event_key_name(int code) {
    for (const LinuxKeyName& row : LinuxKeyNameTable) {
        if (row.code == code && row.name[0] != '\0') return row.name;
    }
    return "?";
}

std::string event_note(const std::string& line) {
    int code, value, button, dx, dy;
    char note[96] = "";
    if (sscanf(line.c_str(), "0x40046901 key code=%d value=%d", &code, &value) == 2) {
        snprintf(note, sizeof(note), "%s %s", event_key_name(code),
                 value == 1   ? "press"
                 : value == 0 ? "release"
                              : "?");
    } else if (sscanf(line.c_str(), "0x40046900 pointer button=%d dx=%d dy=%d", &button, &dx,
                      &dy) == 3) {
        if (dx != 0 || dy != 0) {
            snprintf(note, sizeof(note), "pointer moves %+d,%+d", dx, dy);
        } else {
            snprintf(note, sizeof(note), "pointer button %s", button ? "down" : "up");
        }
    }
    return note;
}

std::string event_annotated(const std::string& line) {
    constexpr size_t NOTE_COLUMN = 52;
    std::string note = event_note(line);
    if (note.empty()) return line;
    return line + std::string(line.size() < NOTE_COLUMN ? NOTE_COLUMN - line.size() : 1, ' ') +
           "# " + note;
}
