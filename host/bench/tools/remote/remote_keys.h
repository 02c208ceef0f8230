// SPDX-License-Identifier: Apache-2.0
// The virtual remote's keys: the buttons of a remote it offers, the bytes a terminal sends for
// each PC key that stands for one, and the codes a key map gives the buttons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct RemoteButton {
    const char* names[2];  // the Linux key names it may have in a key map, the first preferred
    const char* name;      // the name found, null while absent
    uint64_t code;         // the IR code the daemon translates to that name
};

enum RemoteButtonIndex {
    B_UP,
    B_DOWN,
    B_LEFT,
    B_RIGHT,
    B_OK,
    B_0,
    B_9 = B_0 + 9,
    B_POWER,
    B_BACK,
    B_HOME,
    B_MENU,
    B_VOLUMEUP,
    B_VOLUMEDOWN,
    B_CHANNELUP,
    B_CHANNELDOWN,
    B_MUTE,
    B_MOUSE,
    B_COUNT,
};

// Not buttons of the remote: what the remaining PC keys do.
enum RemoteAction { A_BROWSER = B_COUNT, A_QUIT, A_NONE };

// Every button, absent until a key map gives it a code.
struct RemoteButtons {
    RemoteButton buttons[B_COUNT];
};
RemoteButtons remote_buttons_new();

// The help, as the screen and -h give it: PC keys, then the buttons they stand for.
struct RemoteHelpRow {
    const char* keys;
    const char* what;
    int first, last;  // the buttons of the row; -1 for an action
};
extern const RemoteHelpRow REMOTE_HELP[];
extern const size_t REMOTE_HELP_ROWS;

// The PC key at the front of the input: a button, an action or A_NONE, and how many bytes it
// took in *used; 0 bytes while an escape sequence may still be coming (complete: no more will).
int remote_match_key(const std::string& input, bool complete, size_t* used);

// Loads the key map with the daemon's own loader and finds each button's code: the first entry
// of its key, in the first remote and then the second, that the daemon translates back to it.
// The loader's progress lines are kept off the terminal unless the map gives no key; false
// (with why on standard error) when it cannot be read or gives none.
bool remote_buttons_load(RemoteButtons* buttons, const char* path, const char* program);

// After remote_buttons_load: each button's code from that remote alone (0 first, 1 second),
// the first entry of its key there that the daemon translates back to it; a button that remote
// lacks is absent.
void remote_buttons_from_remote(RemoteButtons* buttons, int table);
