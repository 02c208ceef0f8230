// SPDX-License-Identifier: Apache-2.0
#include "keymap/key_name_hint.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "keymap/key_names.h"

// Edit distance counting a swap of two neighbours as one edit, or limit + 1 as soon as it must
// exceed limit, or past the longest text compared (a key name with "KEY_" put before it).
int key_name_distance(const std::string& a, const std::string& b, int limit) {
    constexpr size_t longest = KEY_NAME_SUGGEST_MAX + 4;
    if (a.size() > longest || b.size() > longest) return limit + 1;
    // On the stack: a dump on each of several threads may ask at once.
    int d[longest + 1][longest + 1];
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); i++) {
        int row_least = d[i][0];
        for (size_t j = 1; j <= b.size(); j++) {
            int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            row_least = std::min(row_least, d[i][j]);
        }
        if (row_least > limit) return limit + 1;
    }
    return d[a.size()][b.size()];
}

static std::string key_name_trim(const char* text) {
    const char* begin = text;
    const char* end = text + strlen(text);
    while (begin < end && isspace(static_cast<unsigned char>(*begin))) begin++;
    while (end > begin && isspace(static_cast<unsigned char>(end[-1]))) end--;
    return std::string(begin, end);
}

// The text as a table name would be written: no surrounding blanks, upper case.
static std::string key_name_normal(const char* text) {
    std::string key = key_name_trim(text);
    for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return key;
}

const char* key_name_meant(const char* text) {
    std::string key = key_name_normal(text);
    if (key.empty() || key.size() > KEY_NAME_SUGGEST_MAX) return nullptr;
    std::string prefixed = key.rfind("KEY_", 0) == 0 ? key : "KEY_" + key;
    for (const LinuxKeyName& row : LinuxKeyNameTable) {
        if (row.name[0] == '\0') continue;
        if (key == row.name || prefixed == row.name) return row.name;
    }
    return nullptr;
}

std::vector<const char*> key_name_suggest(const char* text) {
    if (const char* name = key_name_meant(text)) return {name};
    std::string key = key_name_normal(text);
    if (key.empty() || key.size() > KEY_NAME_SUGGEST_MAX) return {};
    std::string prefixed = key.rfind("KEY_", 0) == 0 ? key : "KEY_" + key;

    // Only names within a few edits can be suggested, and none farther than the best so far:
    // the difference in length bounds the distance from below.
    std::vector<const char*> best;
    int best_distance = KEY_NAME_SUGGEST_DISTANCE;
    for (const LinuxKeyName& row : LinuxKeyNameTable) {
        if (row.name[0] == '\0') continue;
        std::string name = row.name;
        int distance = INT_MAX;
        for (const std::string* candidate : {&key, &prefixed}) {
            if (candidate == &prefixed && prefixed == key) break;
            size_t gap =
                std::max(candidate->size(), name.size()) - std::min(candidate->size(), name.size());
            if (static_cast<int>(gap) > best_distance) continue;
            distance = std::min(distance, key_name_distance(*candidate, name, best_distance));
        }
        // Within a quarter of the length: "KEY_A" is no suggestion for "KEY_Z".
        size_t length = std::max(key.size(), name.size());
        if (distance > best_distance || static_cast<size_t>(distance) * 4 > length) continue;
        if (distance < best_distance) best.clear();
        best_distance = distance;
        if (best.size() < KEY_NAME_SUGGESTIONS &&
            std::find(best.begin(), best.end(), row.name) == best.end())
            best.push_back(row.name);
    }
    return best;
}

// Why a name with no close match is none of the daemon's, from its prefix.
static std::string key_name_unknown_hint(const char* text) {
    static const char* const not_keys[] = {"REL_", "ABS_", "SW_", "MSC_", "LED_",       "SND_",
                                           "REP_", "FF_",  "EV_", "SYN_", "INPUT_PROP_"};
    std::string name = key_name_normal(text);
    if (name.rfind("BTN_", 0) == 0)
        return "rckeyd knows no BTN_ names, only KEY_ ones (in mouse mode KEY_ENTER is the "
               "pointer button)";
    for (const char* prefix : not_keys) {
        if (name.rfind(prefix, 0) == 0)
            return std::string(prefix) +
                   " names are other input events than keys: rckeyd "
                   "maps only KEY_ names";
    }
    if (name.rfind("KEY_", 0) == 0)
        return "rckeyd knows the KEY_ names of linux/input-event-codes.h up to "
               "KEY_CAMERA_RIGHT (0x21a), and KEY_RECALL";
    return "key names are those of linux/input-event-codes.h, such as KEY_POWER";
}

// "did you mean A?" with the way an exact-looking name differs, or why no name is close.
std::string key_name_hint(const char* text) {
    std::vector<const char*> names = key_name_suggest(text);
    if (names.empty()) return key_name_unknown_hint(text);
    std::string hint = "did you mean ";
    for (size_t i = 0; i < names.size(); i++) {
        if (i > 0) hint += i + 1 == names.size() ? " or " : ", ";
        hint += names[i];
    }
    hint += "?";
    // Equal but for case or blanks: say which, as the name looks right at a glance.
    std::string normal = key_name_normal(text);
    if (names.size() == 1 && normal == names[0]) {
        std::string trimmed = key_name_trim(text);
        bool blanks = trimmed.size() != strlen(text);
        bool letter_case = trimmed != names[0];
        if (letter_case && blanks)
            hint += " (letter case and blanks count)";
        else if (letter_case)
            hint += " (letter case counts)";
        else if (blanks)
            hint += " (blanks count)";
    }
    return hint;
}
