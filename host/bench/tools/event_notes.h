// SPDX-License-Identifier: Apache-2.0
// What a line of the bench's vinput.log means, in words, for the tools that show it to a person.
#pragma once

#include <string>

// The first name the daemon's key table gives a Linux key code; "?" when none does.
const char* event_key_name(int code);

// "KEY_1 press", "pointer moves +15,+0", "pointer button down"; empty for a line that is not a
// key or pointer request (a failed or unknown one).
std::string event_note(const std::string& line);

// The line as a record shows it: the note, if any, in a column beside it ("# KEY_1 press").
std::string event_annotated(const std::string& line);
