// SPDX-License-Identifier: Apache-2.0
// The built-in table of Linux key names that the key map's "name" attributes refer to.
#pragma once

#include <cstdint>

constexpr int LINUX_KEY_NAME_ROWS = 512;
constexpr int LINUX_KEY_NAMED_ROWS = 398;

struct LinuxKeyName {
    const char* name;  // at most 47 characters; empty in the unnamed rows
    int32_t code;
};

extern const LinuxKeyName LinuxKeyNameTable[LINUX_KEY_NAME_ROWS];

// The code of the first row whose name equals text byte for byte; false when none does.
bool key_name_lookup(const char* text, int32_t* code);

// The name of the first named row with code; null when no row names it.
const char* key_name_of(int32_t code);
