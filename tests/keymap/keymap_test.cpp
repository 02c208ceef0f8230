// SPDX-License-Identifier: Apache-2.0
// The loader on fixture files: each fixtures/NAME.xml comes with NAME.out, the exact standard
// output of loading it into two tables; the tables must then hold what that output shows.
#include "keymap/keymap.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keymap/key_names.h"
#include "keymap/keymap_xml.h"
#include "lookup_check.h"
#include "test_files.h"
#include "test_messages.h"

namespace {

std::string fixture_path(const std::string& name) {
    return std::string(KEYMAP_FIXTURE_DIR) + "/" + name;
}

// A file in the test's own temporary directory, removed with the object.
struct TempFile {
    // Holds the template as filled in by mkstemp, so the destructor unlinks the file that was
    // made.
    std::string path;
    explicit TempFile(const std::string& text) {
        // mkstemp replaces the six X's in place, so the name must be a writable array, and path
        // can be set only after the call.
        char name[] = "/tmp/keymap_test_XXXXXX";
        int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            size_t done = 0;
            // write may take fewer bytes than it is given, so each turn goes on from what is
            // already done; an error or a zero count ends the loop.
            while (done < text.size()) {
                ssize_t n = write(fd, text.data() + done, text.size() - done);
                if (n <= 0) break;
                done += n;
            }
            close(fd);
        }
    }
    ~TempFile() { unlink(path.c_str()); }
};

// Tables an earlier load left, which a load must not keep.
void fill_earlier() {
    // Both tables get the same entry, so whichever table a later load failed to clear still shows
    // the name "earlier", a count of 1 and an answer for 0xdead.
    const KeyMapEntry entry = {0xdead, 7};
    const KeyMapRemote remotes[] = {{"earlier", &entry, 1}, {"earlier", &entry, 1}};
    key_map_load_remotes(remotes, KEY_MAP_TABLE_COUNT);
}

// A table the file gave no remote: empty, as at start.
void expect_empty(const KeyMapTable& table) {
    EXPECT_STREQ(table.name, "");
    EXPECT_EQ(table.count, 0u);
    // A look-up over this table alone, for the code that fill_earlier stored: an index left behind
    // would still answer here even if the count had been reset.
    EXPECT_EQ(key_map_lookup(&table, 1, 0xdead), nullptr);
}

struct Output {
    std::string out, err;
};

// Fills the tables first and starts capturing after that, so only what the load itself prints is
// compared. The tables are left as the load made them, for the caller to check.
Output load_captured(const std::string& path, int table_count = KEY_MAP_TABLE_COUNT) {
    fill_earlier();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    key_map_load_path(path.c_str(), nullptr, table_count);
    Output output;
    output.out = testing::internal::GetCapturedStdout();
    output.err = testing::internal::GetCapturedStderr();
    return output;
}

struct ExpectedTable {
    std::string name;
    std::vector<KeyMapEntry> entries;
};

// The text of a message format before its first conversion.
std::string format_prefix(const char* format) {
    std::string text = format;
    // With no conversion in the format, find gives npos and substr returns the whole text.
    return text.substr(0, text.find('%'));
}

// The Linux and IR codes of a loader's entry line: the two numbers after its first two "=0x",
// when formatting them again gives the line back.
bool parse_entry_line(const std::string& line, unsigned* linux_code, unsigned long long* ir_code) {
    size_t first = line.find("=0x");
    // A failed search is passed on as npos through the next two, so the one check on comma covers
    // all three. The + 3 steps over "=0x" itself, so the second search cannot find the first match
    // again.
    size_t second = first == std::string::npos ? first : line.find("=0x", first + 3);
    size_t comma = second == std::string::npos ? second : line.find(", ", second);
    if (comma == std::string::npos) return false;
    *linux_code = static_cast<unsigned>(strtoul(line.c_str() + first + 3, nullptr, 16));
    *ir_code = strtoull(line.c_str() + second + 3, nullptr, 16);
    // The name is everything after the comma and blank, so a name that has commas of its own stays
    // whole.
    std::string name = line.substr(comma + 2);
    // strtoul stops quietly at the first character that is not a hex digit, so the numbers alone
    // prove little. Formatting them again rejects any line that merely resembles an entry; getline
    // took the line end off, so it is put back to compare.
    return message(MSG_KEY_MAP_ENTRY, *linux_code, *ir_code, name.c_str()) == line + "\n";
}

// The tables that a loader's output describes, in order.
std::vector<ExpectedTable> tables_of_output(const std::string& out) {
    std::vector<ExpectedTable> tables;
    std::istringstream lines(out);
    std::string line;
    // A remote's line is known by the fixed text before its name, and all that follows that text
    // is taken as the name.
    const std::string remote = format_prefix(MSG_KEY_MAP_REMOTE);
    while (std::getline(lines, line)) {
        unsigned linux_code;
        unsigned long long ir_code;
        if (line.compare(0, remote.size(), remote) == 0) {
            tables.push_back({line.substr(remote.size()), {}});
        } else if (parse_entry_line(line, &linux_code, &ir_code)) {
            // back() on an empty vector is undefined, so an entry with no remote before it is
            // reported and passed over.
            if (tables.empty()) {
                ADD_FAILURE() << "entry before a remote: " << line;
                continue;
            }
            // The printed line gives the Linux code first, while KeyMapEntry takes the infrared
            // code first, so the two change places here.
            tables.back().entries.push_back({ir_code, static_cast<int32_t>(linux_code)});
        }
    }
    return tables;
}

// Checks the tables against the loader's own output, parsed back into remotes. Callers pass the
// expected text rather than the captured one, so a wrong line and a wrong table fail separately.
void expect_tables(const KeyMapTable tables[KEY_MAP_TABLE_COUNT], const std::string& out) {
    std::vector<ExpectedTable> expected = tables_of_output(out);
    // More remotes than tables would otherwise go unnoticed by the loop below, which runs over the
    // tables.
    ASSERT_LE(expected.size(), size_t(KEY_MAP_TABLE_COUNT));
    std::vector<std::vector<ModelEntry>> remotes;
    for (const ExpectedTable& table : expected) {
        remotes.emplace_back();
        for (const KeyMapEntry& entry : table.entries)
            remotes.back().push_back({entry.ir_keycode, entry.linux_keycode});
    }
    // This gives one yes or no for entries and look-ups together; the loop after it names the
    // table and entry that differ, and also checks the remotes' names.
    EXPECT_TRUE(lookup_agrees(model_key_map(remotes), tables));
    for (size_t i = 0; i < KEY_MAP_TABLE_COUNT; i++) {
        SCOPED_TRACE("table " + std::to_string(i));
        // Tables beyond the remotes in the output must have lost what fill_earlier put there.
        if (i >= expected.size()) {
            expect_empty(tables[i]);
            continue;
        }
        EXPECT_EQ(tables[i].name, expected[i].name);
        // Must stop on a mismatch, since the loop below indexes the table by the expected count.
        ASSERT_EQ(tables[i].count, expected[i].entries.size());
        for (size_t e = 0; e < expected[i].entries.size(); e++) {
            EXPECT_EQ(tables[i].entries[e].ir_keycode, expected[i].entries[e].ir_keycode) << e;
            EXPECT_EQ(tables[i].entries[e].linux_keycode, expected[i].entries[e].linux_keycode)
                << e;
        }
    }
}

const std::string kCannotOpen =
    message_line(MSG_KEY_MAP_UNREADABLE) + message_line(MSG_KEY_MAP_NO_ROOT);
const std::string kRootLine = message(MSG_KEY_MAP_ROOT, "key_xml");

class KeyMapFixture : public testing::TestWithParam<const char*> {};

TEST_P(KeyMapFixture, PrintsAndFills) {
    const std::string name = GetParam();
    const std::string expected = read_file(fixture_path(name + ".out"));
    // An expectation with no text ends the test here, so a missing fixture is reported as such.
    ASSERT_FALSE(expected.empty()) << "no " << name << ".out";
    Output output = load_captured(fixture_path(name + ".xml"));
    EXPECT_EQ(output.out, expected);
    expect_tables(g_key_map_tables, expected);
    // libxml2 keeps its own diagnostics on standard error.
    if (expected == kCannotOpen) {
        EXPECT_NE(output.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, KeyMapFixture,
                         testing::Values("two_remotes", "three_remotes", "one_remote",
                                         "comment_first", "text_first", "names", "values",
                                         "duplicate_code", "long_names", "dtd_default",
                                         "wrong_root", "root_case", "root_only", "empty",
                                         "malformed", "entity_remote", "internal_entity_attr",
                                         "external_entity", "billion_laughs",
                                         "billion_laughs_attr"));

TEST(KeyMapLoad, FileMissingOrNotAFile) {
    // One path that does not exist and one that exists but is a directory: both must give the same
    // two lines and leave both tables empty.
    for (const char* path : {"/nonexistent/key.xml", "/tmp"}) {
        SCOPED_TRACE(path);
        Output output = load_captured(path);
        EXPECT_EQ(output.out, kCannotOpen);
        EXPECT_NE(output.err, "");
        expect_empty(g_key_map_tables[0]);
        expect_empty(g_key_map_tables[1]);
    }
}

TEST(KeyMapLoad, TableCountLimitsTheRemotesLoaded) {
    const std::string path = fixture_path("two_remotes.xml");
    const std::string full = read_file(fixture_path("two_remotes.out"));
    const std::string first_only =
        full.substr(0, full.find(message(MSG_KEY_MAP_REMOTE, "remote_b")));
    struct Case {
        int table_count;
        std::string out;
    };
    // One table keeps only the lines before remote_b. With 0 or -1 the root line is still printed
    // but no remote is loaded, and expect_tables then wants both tables empty.
    for (const Case& c : {Case{1, first_only}, Case{0, kRootLine}, Case{-1, kRootLine}}) {
        SCOPED_TRACE(c.table_count);
        EXPECT_EQ(load_captured(path, c.table_count).out, c.out);
        expect_tables(g_key_map_tables, c.out);
    }
}

// A remote of `usable` entries with known names, one unknown name after every tenth, and a
// second remote after it; returns the file and sets *out to the output expected.
std::string many_entries_map(int usable, std::string* out) {
    std::string xml = "<key_xml>\n<first>\n";
    *out = kRootLine + message(MSG_KEY_MAP_REMOTE, "first");
    char line[128];
    for (int i = 0; i < usable; i++) {
        const char* name = i % 2 ? "KEY_VOLUMEUP" : "KEY_VOLUMEDOWN";
        // The value is written in hex without a 0x prefix: entry 0 has "1000", which the output
        // must show as 0x1000.
        snprintf(line, sizeof(line), "<key value=\"%x\" name=\"%s\"/>\n", 0x1000 + i, name);
        xml += line;
        // Follows entries 9, 19, 29 and so on. No output is expected for it and it must not use up
        // a place: with 299 usable entries the file has 328 keys in this remote, and all 299 are
        // still stored.
        if (i % 10 == 9) xml += "<key value=\"ffff\" name=\"KEY_NONE\"/>\n";
        if (i < KEY_MAP_MAX_ENTRIES) {
            *out += message(MSG_KEY_MAP_ENTRY, i % 2 ? 115u : 114u, 0x1000ull + i, name);
        }
    }
    // The line is due as soon as the table is full, not at the first entry turned away: 299
    // entries give none, while 300, 301 and 450 all give the same output.
    if (usable >= KEY_MAP_MAX_ENTRIES) {
        *out += message(MSG_KEY_MAP_FULL, KEY_MAP_MAX_ENTRIES);
    }
    // The second remote shows that a full table ends only its own remote and not the load.
    xml += "</first>\n<second><key value=\"1\" name=\"KEY_1\"/></second>\n</key_xml>\n";
    *out += message(MSG_KEY_MAP_REMOTE, "second") + message(MSG_KEY_MAP_ENTRY, 2u, 1ull, "KEY_1");
    return xml;
}

TEST(KeyMapLoad, AtMost300EntriesPerRemote) {
    for (int usable : {299, 300, 301, 450}) {
        SCOPED_TRACE(usable);
        std::string expected;
        TempFile file(many_entries_map(usable, &expected));
        EXPECT_EQ(load_captured(file.path).out, expected);
        expect_tables(g_key_map_tables, expected);
    }
}

TEST(KeyMapOpen, ExternalEntityIsNotFetched) {
    testing::internal::CaptureStdout();
    xmlNodePtr root = key_map_open(fixture_path("external_entity.xml").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kRootLine);
    ASSERT_NE(root, nullptr);
    // The content gathers the text of all nodes below the root with entities replaced, so text
    // fetched from outside would appear in it.
    xmlChar* content = xmlNodeGetContent(root);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(strstr(reinterpret_cast<const char*>(content), "root:"), nullptr);
    xmlFree(content);
    // key_map_open hands back only the root node, so the document that owns it is reached and
    // freed through root->doc; root is invalid from then on.
    xmlFreeDoc(root->doc);
}

TEST(KeyMapOpen, NullPath) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(key_map_open(nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kCannotOpen);
}

// Files far beyond any real key map: libxml2's own limits refuse them, the loader takes its 300
// entries of a remote, or the file is too large to read at all; either way the process goes on.
TEST(KeyMapLoad, HostileSizes) {
    // The good entry stands before the nesting, so the case also shows that a refused file leaves
    // nothing of its readable start in the tables.
    std::string deep = "<key_xml><remote><key value=\"1\" name=\"KEY_1\"/>";
    for (int i = 0; i < 100000; i++) deep += "<a>";
    for (int i = 0; i < 100000; i++) deep += "</a>";
    deep += "</remote></key_xml>\n";

    std::string big_comment = "<key_xml><!--";
    // 30 << 20 is 31457280 bytes, which must be above KEY_MAP_MAX_FILE_SIZE for the refusal
    // expected below.
    big_comment.append(30 << 20, 'c');
    big_comment += "--></key_xml>\n";

    std::string many_out;
    std::string many = many_entries_map(20000, &many_out);
    // Keeps the case meaningful if the limit changes: above it the file would be refused unread,
    // and below half of it the size would no longer be near the largest.
    ASSERT_LE(many.size(), size_t(KEY_MAP_MAX_FILE_SIZE));
    ASSERT_GT(many.size(), size_t(KEY_MAP_MAX_FILE_SIZE) / 2);

    struct Case {
        const char* what;
        // A reference, so the large texts are not copied; they are locals of the test and outlive
        // the cases.
        const std::string& xml;
        const std::string out;
    };
    for (const Case& c : {Case{"deeply nested", deep, kCannotOpen},
                          Case{"30 MB comment", big_comment,
                               message(MSG_KEY_MAP_TOO_LARGE, KEY_MAP_MAX_FILE_SIZE) + kCannotOpen},
                          Case{"entries near the largest size", many, many_out}}) {
        SCOPED_TRACE(c.what);
        TempFile file(c.xml);
        EXPECT_EQ(load_captured(file.path).out, c.out);
        expect_tables(g_key_map_tables, c.out);
    }
}

// A misspelt name in the sample would be skipped without a word.
TEST(KeyMapLoad, SampleKeyMapStoresEveryEntry) {
    const std::string text = read_file(KEYMAP_SAMPLE);
    unsigned entries = 0;
    // The blank after "<key" keeps the root tag "<key_xml>" out of the count.
    for (size_t at = text.find("<key "); at != std::string::npos; at = text.find("<key ", at + 1)) {
        entries++;
    }
    Output output = load_captured(KEYMAP_SAMPLE);
    EXPECT_EQ(output.err, "");
    // A floor for the count, so that a sample with no keys and an empty table cannot pass as
    // equal.
    EXPECT_GE(entries, 29u);
    // The whole count is held against the first table, so the sample must keep all its keys in its
    // first remote.
    EXPECT_EQ(g_key_map_tables[0].count, entries);
    expect_tables(g_key_map_tables, output.out);
    int32_t fn_s = 0;
    // Stops the test if the name is unknown, as the loop below would then search for code 0.
    ASSERT_TRUE(key_name_lookup("KEY_FN_S", &fn_s));
    bool has_mouse_key = false;
    for (unsigned i = 0; i < g_key_map_tables[0].count; i++) {
        has_mouse_key |= g_key_map_tables[0].entries[i].linux_keycode == fn_s;
    }
    EXPECT_TRUE(has_mouse_key);
}

}  // namespace
