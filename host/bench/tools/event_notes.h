// SPDX-License-Identifier: Apache-2.0
// What a line of the bench's vinput.log means, in words, for the tools that show it to a person.
#pragma once

#include <cstdint>
#include <string>

#include "keymap/keymap.h"

// The first name the daemon's key table gives a Linux key code; "?" when none does.
const char* event_key_name(int code);

// "KEY_1 press", "pointer moves +15,+0", "pointer button down"; empty for a line that is not a
// key or pointer request (a failed or unknown one).
std::string event_note(const std::string& line);

// The line as a record shows it: the note, if any, in a column beside it ("# KEY_1 press").
std::string event_annotated(const std::string& line);

// A line of the bench's am.log in short, for a screen: "broadcast ledcmd data=TURNOFF" (the
// action's last part, then each extra); empty for a line that is not a broadcast.
std::string event_broadcast_note(const std::string& line);

// The line as a live view shows it, as the command the daemon ran, the note beside:
// "am broadcast -a com.x.ledcmd --es data TURNOFF   # broadcast ledcmd data=TURNOFF".
std::string event_broadcast_annotated(const std::string& line);

// The key map at path loaded into g_key_map_tables as the daemon loads it, with the loader's
// progress lines kept off standard output. False when it gives no key.
bool event_key_map_load(const std::string& path);

// A line of the bench's ir.keys with what the key map makes of the code beside it, as a key
// reader shows it: "0x17 DOWN nec  # KEY_1 (2)", or "# not in the key map". A line of no
// such form comes back as it is.
std::string event_key_read_annotated(const std::string& line, const KeyMapTable* tables);

// A line of the bench's ir.log that drops a key of a decoder that is off, as a key reader
// shows it with why and what turns the decoder on; empty for every other line.
std::string event_key_dropped_annotated(const std::string& line);

// The code of the first entry that the daemon translates back to that entry's key, for a
// hint that presses a key of the map; false when no entry does.
bool event_key_map_sample(const KeyMapTable* tables, uint64_t* code);
