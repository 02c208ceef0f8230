// SPDX-License-Identifier: Apache-2.0
#include "event_notes.h"

#include <cstdio>

#include "bench_records.h"
#include "keymap/key_names.h"

const char* event_key_name(int code) {
    const char* name = key_name_of(code);
    return name != nullptr ? name : "?";
}

std::string event_note(const std::string& line) {
    BenchVinputEvent event;
    if (!bench_vinput_parse(line.c_str(), &event) || event.bad_address) return "";
    const int32_t* w = event.words;
    char note[96] = "";
    if (event.request == VINPUT_IOC_KEY) {
        snprintf(note, sizeof(note), "%s %s", event_key_name(w[0]),
                 w[1] == 1   ? "press"
                 : w[1] == 0 ? "release"
                             : "?");
    } else if (event.request == VINPUT_IOC_POINTER) {
        if (w[1] != 0 || w[2] != 0) {
            snprintf(note, sizeof(note), "pointer moves %+d,%+d", w[1], w[2]);
        } else {
            snprintf(note, sizeof(note), "pointer button %s", w[0] ? "down" : "up");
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
