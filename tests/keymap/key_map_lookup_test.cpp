// SPDX-License-Identifier: Apache-2.0
// The look-up of a received code in both tables, on the tables where a look-up can go wrong:
// which entry answers, and the Linux key it gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "keymap/keymap.h"
#include "lookup_check.h"

namespace {

// The Linux key of code in the loaded tables, 0 when neither holds it; whether one does.
bool linux_key_of(uint64_t code, int32_t* linux_key) {
    const KeyMapEntry* entry = key_map_lookup(g_key_map_tables, KEY_MAP_TABLE_COUNT, code);
    *linux_key = entry != nullptr ? entry->linux_keycode : 0;
    return entry != nullptr;
}

void set_tables(const std::vector<KeyMapEntry>& first, const std::vector<KeyMapEntry>& second) {
    const KeyMapRemote remotes[] = {{"first", first.data(), unsigned(first.size())},
                                    {"second", second.data(), unsigned(second.size())}};
    key_map_load_remotes(remotes, KEY_MAP_TABLE_COUNT);
}

// Full table: 300 entries, codes base + i, keys from key_base.
std::vector<KeyMapEntry> full(uint64_t base, int32_t key_base) {
    std::vector<KeyMapEntry> list;
    for (int i = 0; i < KEY_MAP_MAX_ENTRIES; i++) list.push_back({base + i, key_base + i});
    return list;
}

struct Expect {
    uint64_t code;
    int table;  // of the answering entry, -1 for none
    unsigned index;
    int32_t linux_key;
};

TEST(KeyMapLookup, AnswersWithTheRightEntry) {
    struct Case {
        const char* what;
        std::vector<KeyMapEntry> first, second;
        std::vector<Expect> expects;
    };
    const Case cases[] = {
        {"both empty", {}, {}, {{0, -1, 0, 0}, {0x10, -1, 0, 0}}},
        {"first only", {{0x10, 116}, {0x11, 103}}, {}, {{0x11, 0, 1, 103}, {0x12, -1, 0, 0}}},
        {"second only", {}, {{0x10, 116}, {0x11, 103}}, {{0x10, 1, 0, 116}}},
        {"duplicates within a table: the lower index",
         {{0x40, 352}, {0x40, 28}},
         {{0x41, 1}, {0x41, 2}, {0x41, 3}},
         {{0x40, 0, 0, 352}, {0x41, 1, 0, 1}}},
        {"a code in both tables: the second's first",
         {{0x20, 2}, {0x21, 3}},
         {{0x21, 10}, {0x20, 9}, {0x20, 8}},
         {{0x20, 1, 1, 9}, {0x21, 1, 0, 10}}},
        {"code 0 and key 0 are found", {{0, 5}, {7, 0}}, {{8, 0}}, {{0, 0, 0, 5}, {7, 0, 1, 0}}},
        {"all 64 bits count",
         {{UINT64_MAX, 1}, {0x1fe48b7, 2}},
         {{0x8000000000000000ULL, 4}},
         {{UINT64_MAX, 0, 0, 1},
          {UINT64_MAX - 1, -1, 0, 0},
          {0x1001fe48b7ULL, -1, 0, 0},
          {0x8000000000000000ULL, 1, 0, 4},
          {0, -1, 0, 0}}},
        {"both full, every code in both",
         full(0x1000, 1),
         full(0x1000, 400),
         {{0x1000, 1, 0, 400}, {0x1000 + 299, 1, 299, 699}, {0x1000 + 300, -1, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_tables(c.first, c.second);
        for (const Expect& e : c.expects) {
            SCOPED_TRACE(e.code);
            const KeyMapEntry* entry =
                key_map_lookup(g_key_map_tables, KEY_MAP_TABLE_COUNT, e.code);
            const KeyMapEntry* want =
                e.table < 0 ? nullptr : &g_key_map_tables[e.table].entries[e.index];
            EXPECT_EQ(entry, want);
            int32_t key = -1;
            EXPECT_EQ(linux_key_of(e.code, &key), e.table >= 0);
            EXPECT_EQ(key, e.linux_key);
        }
    }
}

// A remote of more than 300 entries keeps its first 300, and a third remote is not loaded.
TEST(KeyMapLookup, KeepsWhatTheFileRulesKeep) {
    std::vector<KeyMapEntry> long_list = full(0x1000, 1);
    long_list.push_back({0x1000 + KEY_MAP_MAX_ENTRIES, 7});
    const std::vector<KeyMapEntry> third = {{0x10, 9}};
    const KeyMapRemote remotes[] = {{"long", long_list.data(), unsigned(long_list.size())},
                                    {"empty", nullptr, 0},
                                    {"third", third.data(), 1}};
    key_map_load_remotes(remotes, 3);
    EXPECT_EQ(g_key_map_tables[0].count, unsigned(KEY_MAP_MAX_ENTRIES));
    EXPECT_STREQ(g_key_map_tables[1].name, "empty");
    int32_t key = -1;
    EXPECT_FALSE(linux_key_of(0x1000 + KEY_MAP_MAX_ENTRIES, &key));
    EXPECT_EQ(key, 0);
    EXPECT_FALSE(linux_key_of(0x10, &key));
    EXPECT_TRUE(linux_key_of(0x1000 + KEY_MAP_MAX_ENTRIES - 1, &key));
    EXPECT_EQ(key, KEY_MAP_MAX_ENTRIES);
}

// Random key maps of 1 to 3 remotes, up to 450 entries each, with codes from a handful (many
// duplicates), from one byte of a remote's pattern, or from all 64 bits: the index answers as
// the scan does, for every code held and its neighbours.
TEST(KeyMapLookup, AgreesWithTheScanOnRandomMaps) {
    std::mt19937_64 random(20261218);
    for (int map_number = 0; map_number < 400; map_number++) {
        SCOPED_TRACE(map_number);
        int kind = map_number % 3;
        std::vector<std::vector<ModelEntry>> remotes(1 + random() % 3);
        for (std::vector<ModelEntry>& remote : remotes) {
            size_t count = random() % 4 == 0 ? 299 + random() % 3 : random() % 451;
            for (size_t i = 0; i < count; i++) {
                uint64_t code = kind == 0   ? random() % 8
                                : kind == 1 ? 0xff00u | (random() % 256) << 16 | 0x12000000u
                                            : random();
                remote.push_back({code, int32_t(random() % 768)});
            }
        }
        ASSERT_TRUE(lookup_agrees(lookup_load(remotes), g_key_map_tables));
    }
}

TEST(KeyMapLookup, AnswersFromTheLoadedKeyMap) {
    set_tables({}, {});
    testing::internal::CaptureStdout();
    key_map_load_path(KEYMAP_FIXTURE_DIR "/duplicate_code.xml");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_key_map_tables[0].count, 2u);
    int32_t key = -1;
    EXPECT_TRUE(linux_key_of(0x40, &key));
    EXPECT_EQ(key, 352);  // KEY_OK, the first of the two entries
}

}  // namespace
