// The key map's index against the plain scan of both tables that it stands in for: on random
// tables and on the tables where a look-up can go wrong, for every code they hold and more.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dispatch/dispatch.h"
#include "keymap/keymap.h"

namespace {

// A miss is written as found false with key 0. Both fields are compared, so a missed look-up with
// some other key counts as a different answer.
struct Answer {
    bool found;
    int32_t linux_key;
    bool operator==(const Answer& o) const { return found == o.found && linux_key == o.linux_key; }
};

// Lets googletest print both answers in words when they differ.
std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << (a.found ? "found " : "missed ") << a.linux_key;
}

// The look-up as specified: each table from index 0, stop at its first match, the second
// table's match replacing the first's.
Answer scan(uint64_t code) {
    Answer a = {false, 0};
    for (const KeyMapTable& table : g_key_map_tables) {
        // A count may exceed the array, so the loop is bounded by KEY_MAP_MAX_ENTRIES as well. The
        // break below leaves this table only, and the second table is still searched.
        for (unsigned i = 0; i < table.count && i < KEY_MAP_MAX_ENTRIES; i++) {
            if (table.entries[i].ir_keycode == code) {
                a = {true, table.entries[i].linux_keycode};
                break;
            }
        }
    }
    return a;
}

// Clears both tables first, so that entries of an earlier case cannot linger behind a smaller
// count. It does not rebuild the index; the caller does that once the tables are final.
void set_tables(const std::vector<KeyMapEntry>& first, const std::vector<KeyMapEntry>& second) {
    memset(g_key_map_tables, 0, sizeof g_key_map_tables);
    const std::vector<KeyMapEntry>* lists[] = {&first, &second};
    for (int t = 0; t < KEY_MAP_TABLE_COUNT; t++) {
        g_key_map_tables[t].count = static_cast<unsigned>(lists[t]->size());
        for (size_t i = 0; i < lists[t]->size() && i < KEY_MAP_MAX_ENTRIES; i++) {
            g_key_map_tables[t].entries[i] = (*lists[t])[i];
        }
    }
}

// Every code of the tables, its neighbours, the extremes and the extra codes: the index and
// dispatch_lookup must both answer as the scan does.
void expect_like_scan(const std::vector<uint64_t>& extra_codes) {
    key_map_index_build();
    std::vector<uint64_t> codes = {0, 1, UINT64_MAX, UINT64_MAX - 1, 0x8000000000000000ULL};
    codes.insert(codes.end(), extra_codes.begin(), extra_codes.end());
    for (const KeyMapTable& table : g_key_map_tables) {
        for (unsigned i = 0; i < table.count && i < KEY_MAP_MAX_ENTRIES; i++) {
            uint64_t c = table.entries[i].ir_keycode;
            // Unsigned arithmetic wraps, so the neighbour below code 0 is UINT64_MAX and the one
            // above UINT64_MAX is 0.
            codes.insert(codes.end(), {c, c - 1, c + 1});
        }
    }
    for (uint64_t code : codes) {
        Answer expected = scan(code);
        Answer indexed = {false, -99};
        // The return value says whether the index fits the tables at all; whether the code is in
        // them comes back through found.
        ASSERT_TRUE(key_map_index_find(code, &indexed.linux_key, &indexed.found));
        if (!indexed.found) {
            EXPECT_EQ(indexed.linux_key, -99) << "a miss leaves the key alone";
            // The index leaves the key alone on a miss while the scan reports 0, so the key is
            // evened out before the comparison.
            indexed.linux_key = 0;
        }
        EXPECT_EQ(indexed, expected) << "code 0x" << std::hex << code;
        Answer looked_up;
        // No such adjustment here: dispatch_lookup is expected to set the key to 0 itself on a
        // miss.
        looked_up.found = dispatch_lookup(code, &looked_up.linux_key);
        EXPECT_EQ(looked_up, expected) << "code 0x" << std::hex << code;
    }
}

std::vector<KeyMapEntry> entries(std::initializer_list<KeyMapEntry> list) { return list; }

// Full table: 300 entries, codes base + i * step, keys from key_base.
std::vector<KeyMapEntry> full(uint64_t base, uint64_t step, int32_t key_base) {
    std::vector<KeyMapEntry> list;
    // For example, full(0, 2, 1) holds the even codes 0 to 598 with keys 1 to 300, and full(1, 2,
    // 400) the odd codes 1 to 599 with keys 400 to 699.
    for (int i = 0; i < KEY_MAP_MAX_ENTRIES; i++) {
        list.push_back({base + i * step, key_base + i});
    }
    return list;
}

TEST(KeyMapIndex, AnswersAsTheScanOnTheTablesWhereALookUpCanGoWrong) {
    struct Case {
        const char* what;
        std::vector<KeyMapEntry> first, second;
    };
    std::vector<KeyMapEntry> same_code(KEY_MAP_MAX_ENTRIES);
    for (int i = 0; i < KEY_MAP_MAX_ENTRIES; i++) same_code[i] = {0x40, i + 1};
    // In the duplicates row 0x40 must give 352, the entry at index 0. In the row with shared codes
    // 0x20 gives 9: the second table wins, and its own first match beats the later 8. Codes 0 and
    // 7 map to key 0, which is a hit and must not be confused with a miss.
    const Case cases[] = {
        {"both empty", {}, {}},
        {"first only", entries({{0x10, 116}, {0x11, 103}}), {}},
        {"second only", {}, entries({{0x10, 116}, {0x11, 103}})},
        {"duplicates within a table: the lower index", entries({{0x40, 352}, {0x40, 28}}),
         entries({{0x41, 1}, {0x41, 2}, {0x41, 3}})},
        {"a code in both tables: the second's key", entries({{0x20, 2}, {0x21, 3}}),
         entries({{0x21, 10}, {0x20, 9}, {0x20, 8}})},
        {"code 0 and key 0", entries({{0, 5}, {7, 0}}), entries({{0, 0}, {8, 0}})},
        {"the widest codes", entries({{UINT64_MAX, 1}, {UINT64_MAX - 1, 2}}),
         entries({{UINT64_MAX, 3}, {0x8000000000000000ULL, 4}})},
        {"both full, apart", full(0x1000, 1, 1), full(0x2000, 1, 400)},
        {"both full, every code in both", full(0x1000, 1, 1), full(0x1000, 1, 400)},
        {"both full, one code throughout", same_code, same_code},
        {"full and interleaved", full(0, 2, 1), full(1, 2, 400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_tables(c.first, c.second);
        expect_like_scan({});
    }
}

TEST(KeyMapIndex, AnswersAsTheScanOnRandomTables) {
    // A fixed seed gives the same tables on each run, so a failing round can be repeated.
    std::mt19937_64 random(20261218);
    for (int round = 0; round < 300; round++) {
        // A small pool of codes in some rounds, so that duplicates are everywhere.
        uint64_t pool = round % 3 == 0 ? 16 : round % 3 == 1 ? 400 : UINT64_MAX;
        std::vector<KeyMapEntry> tables[KEY_MAP_TABLE_COUNT];
        for (auto& table : tables) {
            size_t count = random() % (KEY_MAP_MAX_ENTRIES + 1);
            // Every tenth round goes to an extreme: rounds 0, 20, 40 leave both tables empty, and
            // rounds 10, 30, 50 fill both.
            if (round % 10 == 0) count = round % 20 == 0 ? 0 : KEY_MAP_MAX_ENTRIES;
            for (size_t i = 0; i < count; i++) {
                uint64_t code = pool == UINT64_MAX ? random() : random() % pool;
                table.push_back({code, static_cast<int32_t>(random() % 768)});
            }
        }
        set_tables(tables[0], tables[1]);
        std::vector<uint64_t> extra;
        // For the pool of 16 the codes 16 to 49 are sure misses.
        for (int i = 0; i < 50; i++) extra.push_back(pool == UINT64_MAX ? random() : i);
        SCOPED_TRACE(round);
        expect_like_scan(extra);
        // Stops at the first round that differs, instead of repeating the failure for the rounds
        // after it.
        if (HasFailure()) return;
    }
}

TEST(KeyMapIndex, ACountAbove300CountsAs300) {
    std::vector<KeyMapEntry> first = full(0x1000, 1, 1);
    set_tables(first, entries({{0x1000, 900}}));
    // Set by hand after the tables are filled, so the count claims more entries than the array
    // has. The extra code 0x1000 + 300 is the one a 301st entry would hold, and it must be missed.
    g_key_map_tables[0].count = 1000;
    expect_like_scan({0x1000 + KEY_MAP_MAX_ENTRIES});
}

TEST(KeyMapIndex, TablesOfOtherCountsAreScanned) {
    set_tables(entries({{0x10, 116}}), {});
    // Built for counts 1 and 0. The entry added below makes them 1 and 1, so the index must
    // decline and leave the key alone, while dispatch_lookup falls back on the tables and finds
    // the second table's 103 instead of 116.
    key_map_index_build();
    g_key_map_tables[1].entries[0] = {0x10, 103};
    g_key_map_tables[1].count = 1;
    int32_t key = -1;
    bool found = false;
    EXPECT_FALSE(key_map_index_find(0x10, &key, &found));
    EXPECT_EQ(key, -1);
    EXPECT_TRUE(dispatch_lookup(0x10, &key));
    EXPECT_EQ(key, 103);
}

TEST(KeyMapIndex, LoadingTheTablesBuildsItAndLoadingOthersLeavesIt) {
    set_tables({}, {});
    // Starts from an index of empty tables. If the load did not rebuild it, the counts would no
    // longer agree and the look-up below would be declined.
    key_map_index_build();
    testing::internal::CaptureStdout();
    key_map_load_path(KEYMAP_FIXTURE_DIR "/duplicate_code.xml", g_key_map_tables,
                      KEY_MAP_TABLE_COUNT);
    KeyMapTable others[KEY_MAP_TABLE_COUNT] = {};
    // Loaded last and into other tables: the index must still answer for the global ones
    // afterwards.
    key_map_load_path(KEYMAP_FIXTURE_DIR "/two_remotes.xml", others, KEY_MAP_TABLE_COUNT);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_key_map_tables[0].count, 2u);
    int32_t key = -1;
    bool found = false;
    ASSERT_TRUE(key_map_index_find(0x40, &key, &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(key, 352);  // KEY_OK, the first of the two entries
}

}  // namespace
