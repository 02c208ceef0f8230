// SPDX-License-Identifier: Apache-2.0
// What a key name that the table lacks most likely meant: the one rule that rckeymap check, learn
// and the daemon's dump all give a person for an entry the loader skips.
#pragma once

#include <string>
#include <vector>

// Longer texts get no suggestion.
constexpr size_t KEY_NAME_SUGGEST_MAX = 64;
// Names offered for one unknown text.
constexpr size_t KEY_NAME_SUGGESTIONS = 3;
// Edits at most between a text and a suggestion.
constexpr int KEY_NAME_SUGGEST_DISTANCE = 3;

// The key name of the table that text stands for, as a person would write it: in any case,
// with or without KEY_, blanks around it; null when it stands for none.
const char* key_name_meant(const char* text);

// Up to three key names of the table the writer of text most likely meant, best first: one equal
// but for case, surrounding blanks or a missing KEY_, else the closest within a few edits.
std::vector<const char*> key_name_suggest(const char* text);

// "did you mean A?" with the way an exact-looking name differs, or why no name is close.
std::string key_name_hint(const char* text);

// Edit distance counting a swap of two neighbours as one edit, or limit + 1 as soon as it must
// exceed limit, or past the longest text compared.
int key_name_distance(const std::string& a, const std::string& b, int limit);
