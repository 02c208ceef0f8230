// SPDX-License-Identifier: Apache-2.0
// The name table against the machine's own kernel header, so a mistyped code cannot hide.
#include "keymap/key_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// KEY_xxx -> value text, as the header defines it.
std::map<std::string, std::string> read_header_defines() {
    std::map<std::string, std::string> defines;
    std::ifstream in(INPUT_EVENT_CODES_H);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string define, name, value;
        // All three words must be there, so a define without a value is skipped. Words after the
        // value are not read: KEY_POWER and 116 followed by a C comment still stores "116".
        // Searching back from position 0 accepts a name that starts with KEY_, which keeps the
        // BTN_ names out.
        if (words >> define >> name >> value && define == "#define" && name.rfind("KEY_", 0) == 0) {
            defines[name] = value;
        }
    }
    return defines;
}

// Resolves a number, another name, or "(NAME+N)"; -1 when it cannot.
long resolve(const std::map<std::string, std::string>& defines, const std::string& name,
             int depth = 0) {
    auto it = defines.find(name);
    // The depth bound ends a chain of names that leads back to itself: the first call has depth 0,
    // so the tenth in a row gives up with -1.
    if (it == defines.end() || depth > 8) return -1;
    const std::string& value = it->second;
    if (isdigit(static_cast<unsigned char>(value[0]))) {
        size_t used = 0;
        // Base 0 lets the prefix choose the base, so "116" and "0x74" both give 116. A number with
        // letters stuck to its end is refused, since used then stops short of the text's size.
        long number = std::stol(value, &used, 0);
        return used == value.size() ? number : -1;
    }
    size_t plus = value.find('+');
    if (value[0] == '(' && plus != std::string::npos && value.back() == ')') {
        // In "(KEY_MAX+1)" the plus is at index 8, so substr(1, 7) is KEY_MAX, and stol reads "1)"
        // as 1, stopping at the bracket. With KEY_MAX at 0x2ff this gives 767 + 1 = 768, the code
        // that the Lookup test expects for KEY_CNT.
        long base = resolve(defines, value.substr(1, plus - 1), depth + 1);
        return base < 0 ? -1 : base + std::stol(value.substr(plus + 1));
    }
    return resolve(defines, value, depth + 1);
}

int row_of(const char* name) {
    for (int i = 0; i < LINUX_KEY_NAME_ROWS; i++) {
        if (strcmp(LinuxKeyNameTable[i].name, name) == 0) return i;
    }
    return -1;
}

TEST(KeyNames, NamedRowsMatchTheKernelHeader) {
    const std::map<std::string, std::string> defines = read_header_defines();
    // A header that cannot be opened leaves the map empty, and row after row would then fail.
    // Stopping here gives one message with the path instead.
    ASSERT_GT(defines.size(), 400u) << "cannot read " << INPUT_EVENT_CODES_H;
    const std::map<std::string, int32_t> not_in_header = {{"KEY_POWER3D", 152},
                                                          {"KEY_RECALL", 752}};
    for (int i = 0; i < LINUX_KEY_NAMED_ROWS; i++) {
        const LinuxKeyName& row = LinuxKeyNameTable[i];
        ASSERT_NE(row.name, nullptr) << "row " << i;
        auto own = not_in_header.find(row.name);
        if (own != not_in_header.end()) {
            // These two rows have no define to be compared with, so their codes are held to the
            // numbers above. If a header comes to define one of them, this fails and its entry in
            // not_in_header has to go.
            EXPECT_EQ(defines.count(row.name), 0u) << row.name;
            EXPECT_EQ(row.code, own->second) << row.name;
        } else {
            EXPECT_EQ(row.code, resolve(defines, row.name)) << "row " << i << " " << row.name;
        }
    }
}

TEST(KeyNames, TableShape) {
    std::set<std::string> names;
    for (int i = 0; i < LINUX_KEY_NAME_ROWS; i++) {
        const LinuxKeyName& row = LinuxKeyNameTable[i];
        // Fatal, because strlen, the set and row_of further down all read through the pointer.
        ASSERT_NE(row.name, nullptr) << "row " << i;
        EXPECT_LT(strlen(row.name), 48u) << row.name;
        if (i < LINUX_KEY_NAMED_ROWS) {
            EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
            EXPECT_EQ(strncmp(row.name, "KEY_", 4), 0) << row.name;
        } else {
            EXPECT_STREQ(row.name, "") << "row " << i;
            EXPECT_EQ(row.code, 0) << "row " << i;
        }
    }
    // Rows 0 to 393 in order and the four at 394 to 397 make 398, so a new name changes this
    // number and the row numbers below.
    EXPECT_EQ(names.size(), 398u);

    // Ascending up to KEY_CAMERA_RIGHT, aliases right after their name, KEY_POWER3D after
    // KEY_POWER; then the four rows outside that order.
    int last_ordered = row_of("KEY_CAMERA_RIGHT");
    // Fatal, because this row ends the loop below and the tail is read from the row after it.
    ASSERT_EQ(last_ordered, 393);
    // row_of gives -1 for a missing name, so a pair missing altogether still fails: -1 is not -1 +
    // 1.
    EXPECT_EQ(row_of("KEY_POWER3D"), row_of("KEY_POWER") + 1);
    EXPECT_EQ(row_of("KEY_HANGUEL"), row_of("KEY_HANGEUL") + 1);
    EXPECT_EQ(row_of("KEY_SCREENLOCK"), row_of("KEY_COFFEE") + 1);
    int32_t previous = -1;
    for (int i = 0; i <= last_ordered; i++) {
        const LinuxKeyName& row = LinuxKeyNameTable[i];
        // Its code is 152 but it stands after KEY_POWER, 116. Skipping it also leaves previous at
        // 116; with 152 there, the next lower code would fail the ascending check.
        if (strcmp(row.name, "KEY_POWER3D") == 0) continue;
        EXPECT_GE(row.code, previous) << row.name;
        if (row.code == previous) {
            EXPECT_TRUE(strcmp(row.name, "KEY_HANGUEL") == 0 ||
                        strcmp(row.name, "KEY_SCREENLOCK") == 0)
                << "unexpected alias " << row.name;
        }
        previous = row.code;
    }
    const char* tail[] = {"KEY_RECALL", "KEY_MIN_INTERESTING", "KEY_MAX", "KEY_CNT"};
    for (int i = 0; i < 4; i++) EXPECT_STREQ(LinuxKeyNameTable[394 + i].name, tail[i]);
}

TEST(KeyNames, Lookup) {
    struct Case {
        const char* text;
        bool found;
        int32_t code;
    };
    const Case cases[] = {
        {"KEY_RESERVED", true, 0},  {"KEY_POWER", true, 116},  {"KEY_RIGHTMETA", true, 126},
        {"KEY_POWER3D", true, 152}, {"KEY_COFFEE", true, 152}, {"KEY_RECALL", true, 752},
        {"KEY_FN_S", true, 483},    {"KEY_CNT", true, 768},    {"", true, 0},
        {"key_power", false, 0},    {"KEY_POWER ", false, 0},  {" KEY_POWER", false, 0},
        {"KEY_", false, 0},         {"BTN_LEFT", false, 0},    {"KEY_POWERX", false, 0},
    };
    for (const Case& c : cases) {
        int32_t code = -7;
        EXPECT_EQ(key_name_lookup(c.text, &code), c.found) << '"' << c.text << '"';
        // The -7 set before the call must survive a failed look-up, so a caller's value is not
        // overwritten when the name is unknown.
        EXPECT_EQ(code, c.found ? c.code : -7) << '"' << c.text << '"';
    }
    int32_t code = -7;
    EXPECT_FALSE(key_name_lookup(nullptr, &code));
    EXPECT_EQ(code, -7);
}

// The look-up searches an index, not the rows: every row's name, and every name cut short or
// made longer, must give what a scan of the rows in order gives.
TEST(KeyNames, LookupAnswersAsAScanOfTheRows) {
    auto scan = [](const std::string& text, int32_t* code) {
        for (const LinuxKeyName& row : LinuxKeyNameTable) {
            if (text == row.name) {
                *code = row.code;
                return true;
            }
        }
        return false;
    };
    for (const LinuxKeyName& row : LinuxKeyNameTable) {
        std::string name = row.name;
        // A cut or lengthened name may itself be a row's name, so the scan decides what is right
        // instead of a fixed "not found". Both codes start at -7, which makes the second check
        // cover a miss too.
        for (const std::string& text : {name, name + "_", name + "A", name.substr(0, 4),
                                        name.empty() ? name : name.substr(0, name.size() - 1)}) {
            int32_t expected = -7, code = -7;
            EXPECT_EQ(key_name_lookup(text.c_str(), &code), scan(text, &expected)) << text;
            EXPECT_EQ(code, expected) << text;
        }
    }
}

// A code's name, for the dump and the bench's notes: the first named row's, so an alias
// written after its key never names it; none for a code without a named row.
TEST(KeyNames, CodeGivesTheFirstNamedRow) {
    EXPECT_STREQ(key_name_of(113), "KEY_MUTE");  // before KEY_MIN_INTERESTING
    EXPECT_STREQ(key_name_of(122), "KEY_HANGEUL");
    // The rows past the named ones have code 0 as well, and must not answer here.
    EXPECT_STREQ(key_name_of(0), "KEY_RESERVED");
    for (int32_t unnamed : {-1, 5000, INT32_MIN}) EXPECT_EQ(key_name_of(unnamed), nullptr);
}

}  // namespace
