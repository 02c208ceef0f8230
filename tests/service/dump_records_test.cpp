// SPDX-License-Identifier: Apache-2.0
// The records the dump shows, in-process: the key map file's digest, the codes not in the key
// map, the latency's percentiles and bars, what a key sent, and the echo of an argument.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "keymap/keymap.h"
#include "keymap/keymap_xml.h"
#include "service/infrared_dump.h"
#include "state/sha256.h"
#include "state/status.h"
#include "test_files.h"

namespace {

std::string hex_digest(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_digest(data.data(), data.size(), digest);
    std::string text;
    char byte[3];
    for (unsigned char b : digest) {
        snprintf(byte, sizeof(byte), "%02x", b);
        text += byte;
    }
    return text;
}

// The published vectors, and lengths at the padding's edges (55, 56 and 64 bytes).
TEST(DumpRecordsTest, Sha256KnownVectors) {
    struct {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex_digest(c.data), c.digest) << c.data.size();
}

std::vector<std::string> section_of(const std::string& dump, const std::string& title) {
    std::vector<std::string> fields;
    std::istringstream in(dump);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != ' ') {
            inside = line == title + ":";
            continue;
        }
        if (inside) fields.push_back(line.substr(2));
    }
    return fields;
}

// A directory of this test's own: the box, where this is a cc_test too, has no /tmp.
std::string scratch_dir() {
    const char* tmp = getenv("TMPDIR");
    for (std::string base : {std::string(tmp != nullptr ? tmp : ""), std::string("/tmp"),
                             std::string("/data/local/tmp")}) {
        if (base.empty() || access(base.c_str(), W_OK) != 0) continue;
        std::string pattern = base + "/dump_records.XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) return pattern;
    }
    return "";
}

// Loads a key map of this text as the daemon does, for the dump's key map section.
bool load_key_map_text(const std::string& map) {
    std::string dir = scratch_dir();
    if (dir.empty() || !write_file(dir + "/key.xml", map)) return false;
    key_map_load_path((dir + "/key.xml").c_str(), &g_status_key_map_observer);
    unlink((dir + "/key.xml").c_str());
    rmdir(dir.c_str());
    return true;
}

// The loader's skipped entries, as its observer reports them: each reason, the table's entries
// past its limit, and no more kept than the record holds; the comments beside entries are none.
TEST(DumpRecordsTest, SkippedEntriesOfEachRemote) {
    std::string map = "<?xml version=\"1.0\"?>\n<key_xml>\n<one>\n";
    map += "<key value=\"0x1\" name=\"KEY_NOPE\"/> <!-- a note -->\n";  // line 4
    for (int i = 0; i < KEY_MAP_MAX_ENTRIES; i++) {
        map += "<key value=\"0x" + std::to_string(100 + i) + "\" name=\"KEY_UP\"/>\n";
    }
    map +=
        "<key value=\"0x2\" name=\"KEY_DOWN\"/>\n<key value=\"0x3\"/> <!-- past "
        "-->\n</one>\n<two>\n";
    for (int i = 0; i < STATUS_SKIPPED_KEPT + 1; i++) map += "<key value=\"0x4\"/>\n";
    map += "</two>\n</key_xml>\n";
    ASSERT_TRUE(load_key_map_text(map));

    std::vector<std::string> skipped;
    for (const std::string& f : section_of(infrared_dump_text(), DUMP_SECTION_KEY_MAP)) {
        if (f.find(" skipped") != std::string::npos) skipped.push_back(f);
    }
    std::vector<std::string> expected = {
        "remote 1 skipped: 3",
        "remote 1 skipped 1: line 4, KEY_NOPE: no such key name; value 0x1, code "
        "0x0000000000000001; did you mean KEY_HOME, KEY_COPY or KEY_OPEN?",
        // Past the limit nothing is read: the value is the file's text alone.
        "remote 1 skipped 2: line 305, KEY_DOWN: past the entry limit; value 0x2",
        "remote 1 skipped 3: line 306: past the entry limit; value 0x3",
        "remote 2 skipped: " + std::to_string(STATUS_SKIPPED_KEPT + 1),
    };
    for (int k = 0; k < STATUS_SKIPPED_KEPT; k++) {
        expected.push_back("remote 2 skipped " + std::to_string(k + 1) + ": line " +
                           std::to_string(309 + k) +
                           ": no name; value 0x4, code 0x0000000000000004");
    }
    EXPECT_EQ(skipped, expected);
}

// What rckeymap check says of a key map whose remote a comment pushed to third place, the dump
// says too: the comment in the first remote's place, the remote ignored, and each skipped entry
// with the code to match against a code read and the check's suggestion.
TEST(DumpRecordsTest, IgnoredRemotesAndSkippedEntriesSayWhy) {
    g_status_startup = StatusStartup{};
    const std::string map =
        "<?xml version=\"1.0\"?>\n<key_xml>\n"
        "  <!-- the remote of the box -->\n"  // line 3
        "  <tv>\n"
        "    <key value=\"0x10\" name=\"key_up\"/>\n"
        "    <key name=\"KEY_OKK\"/>\n"
        "    <key value=\"0x12\"/>\n"
        "  </tv>\n"
        "  <box>\n"  // line 9
        "    <key value=\"0x20\" name=\"KEY_POWER\"/>\n"
        "  </box>\n"
        "  <!-- a comment past the remotes says nothing -->\n"
        "</key_xml>\n";
    ASSERT_TRUE(load_key_map_text(map));

    std::vector<std::string> fields = section_of(infrared_dump_text(), DUMP_SECTION_KEY_MAP);
    std::vector<std::string> about;
    for (const std::string& f : fields) {
        if (f.rfind("remote", 0) == 0 || f.rfind("ignored", 0) == 0) about.push_back(f);
    }
    EXPECT_EQ(about, (std::vector<std::string>{
                         "remote 1 name: comment",
                         "remote 1 not a remote: line 3, comment: its table stays empty; move it "
                         "before the root or into a remote",
                         "remote 1 entries: 0",
                         "remote 1 full: no",
                         "remote 1 skipped: 0",
                         "remote 2 name: tv",
                         "remote 2 entries: 0",
                         "remote 2 full: no",
                         "remote 2 skipped: 3",
                         "remote 2 skipped 1: line 5, key_up: no such key name; value 0x10, code "
                         "0x0000000000000010; did you mean KEY_UP? (letter case counts)",
                         "remote 2 skipped 2: line 6, KEY_OKK: no such key name; no value, code "
                         "0x0000000000000010 from line 5; did you mean KEY_OK?",
                         "remote 2 skipped 3: line 7: no name; value 0x12, code 0x0000000000000012",
                         "ignored nodes: 1",
                         "ignored node 1: line 9, element box: the daemon reads only the first "
                         "two nodes under the root",
                     }));
}

// The file the dump describes is the bytes the loader parsed: a file replaced once the loader
// has read it shows the bytes read, and one too large to read says so and loads nothing.
TEST(DumpRecordsTest, KeyMapFileIsTheBytesParsed) {
    std::string dir = scratch_dir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/key.xml";
    const std::string parsed =
        "<key_xml><old><key value=\"0x1\" name=\"KEY_1\"/></old></key_xml>\n";
    ASSERT_TRUE(write_file(path, parsed));
    // Tells the status what the loader decided, once a new file has taken the old one's place.
    KeyMapObserver replacing = {
        [](void* context, const KeyMapReport& report) {
            const std::string& to = *static_cast<const std::string*>(context);
            if (report.fate == KEY_MAP_ROOT) {
                EXPECT_TRUE(
                    write_file(to + ".new", "<key_xml><new/></key_xml>" + std::string(1000, ' ')));
                EXPECT_EQ(rename((to + ".new").c_str(), to.c_str()), 0);
            }
            g_status_key_map_observer.report(g_status_key_map_observer.context, report);
        },
        const_cast<std::string*>(&path)};
    key_map_load_path(path.c_str(), &replacing);
    std::vector<std::string> fields = section_of(infrared_dump_text(), DUMP_SECTION_KEY_MAP);
    auto has = [&](const std::string& field) {
        return std::find(fields.begin(), fields.end(), field) != fields.end();
    };
    EXPECT_TRUE(has("loaded: yes"));
    EXPECT_TRUE(has("remote 1 name: old"));
    EXPECT_TRUE(has(std::string(DUMP_FIELD_FILE_SIZE) + ": " + std::to_string(parsed.size())));
    EXPECT_TRUE(has(std::string(DUMP_FIELD_FILE_SHA256) + ": " + hex_digest(parsed)));

    const size_t too_large = size_t(KEY_MAP_MAX_FILE_SIZE) + 1;
    ASSERT_TRUE(write_file(path, parsed + std::string(too_large - parsed.size(), ' ')));
    key_map_load_path(path.c_str(), &g_status_key_map_observer);
    fields = section_of(infrared_dump_text(), DUMP_SECTION_KEY_MAP);
    EXPECT_TRUE(has("loaded: no: missing, unreadable or not well-formed"));
    EXPECT_TRUE(has(std::string(DUMP_FIELD_FILE_UNREADABLE) + ": " + std::to_string(too_large) +
                    " bytes, larger than " + std::to_string(KEY_MAP_MAX_FILE_SIZE)));
    EXPECT_TRUE(has("remote 1 entries: 0"));
    unlink(path.c_str());
    rmdir(dir.c_str());
}

void read_unmapped(uint64_t code, int times) {
    for (int i = 0; i < times; i++) {
        status_note_key(status_now_ns(), code, 0, "", 0, false);
        status_note_key_done();
    }
}

// Sixteen codes are counted apart; a new one then takes the place of the least read, whose
// reads go to the others, and a code read often stays.
TEST(DumpRecordsTest, CodesNotInTheKeyMapAreBoundedAndOrdered) {
    // The count is the process's own; on the box the whole program is one process.
    StatusUnmapped codes[STATUS_UNMAPPED_CODES];
    uint64_t others = 0;
    ASSERT_EQ(status_unmapped_codes(codes, &others), 0) << "another test read unmapped codes";
    read_unmapped(0x100, 5);
    for (uint64_t c = 1; c <= 15; c++) read_unmapped(0x200 + c, 2);
    read_unmapped(0x204, 1);  // three reads now
    read_unmapped(0x300, 1);  // takes 0x201's place, the oldest of the least read
    read_unmapped(0x301, 1);  // takes 0x300's place: one read is the least now
    std::vector<std::string> expected = {"0x0000000000000100: 5", "0x0000000000000204: 3"};
    for (uint64_t c = 2; c <= 15; c++) {
        if (c == 4) continue;
        char line[64];
        snprintf(line, sizeof(line), "0x%016llx: 2", (unsigned long long)(0x200 + c));
        expected.push_back(line);
    }
    expected.push_back("0x0000000000000301: 1");
    expected.push_back("other codes: 3");
    EXPECT_EQ(section_of(infrared_dump_text(), DUMP_SECTION_UNMAPPED), expected);

    // A mapped key is no unmapped code.
    status_note_key(status_now_ns(), 0x400, 0, "", 103, true);
    status_note_key_done();
    EXPECT_EQ(status_unmapped_codes(codes, &others), STATUS_UNMAPPED_CODES);
    EXPECT_EQ(others, 3u);
}

void injected_after(int64_t us) {
    status_note_key(status_now_ns() - us * 1000, 0x40, 0, "", 103, true);
    status_note_sent_key(103, 1, true);
    status_note_injected(status_now_ns() - us * 1000);
    status_note_key_done();
}

// Latencies far from the buckets' bounds, so that a loaded machine cannot move them.
TEST(DumpRecordsTest, LatencyHasPercentilesAndBars) {
    EXPECT_EQ(section_of(infrared_dump_text(), DUMP_SECTION_LATENCY)[0], "p50: no key yet");
    for (int i = 0; i < 80; i++) injected_after(20000);
    for (int i = 0; i < 15; i++) injected_after(200000);
    for (int i = 0; i < 5; i++) injected_after(2000000);
    std::vector<std::string> fields = section_of(infrared_dump_text(), DUMP_SECTION_LATENCY);
    EXPECT_EQ(fields, (std::vector<std::string>{
                          "p50: < 100000 us",
                          "p90: < 1000000 us",
                          "p99: >= 1000000 us",
                          "< 10 us: 0",
                          "< 20 us: 0",
                          "< 50 us: 0",
                          "< 100 us: 0",
                          "< 200 us: 0",
                          "< 500 us: 0",
                          "< 1000 us: 0",
                          "< 2000 us: 0",
                          "< 5000 us: 0",
                          "< 10000 us: 0",
                          "< 100000 us: 80 " + std::string(DUMP_BAR_WIDTH, '#'),
                          "< 1000000 us: 15 ########",
                          ">= 1000000 us: 5 ###",
                      }));
}

std::string last_key_line() {
    std::vector<std::string> keys = section_of(infrared_dump_text(), DUMP_SECTION_RECENT_KEYS);
    std::string line = keys.empty() ? "" : keys.back();
    size_t arrow = line.find(" -> ");
    return arrow == std::string::npos ? line : line.substr(arrow + 4);
}

// What a key sent, in order, as the dump tells it: refusals, more than the record keeps, a
// broadcast's fate, and a key whose handling has not ended.
TEST(DumpRecordsTest, WhatAKeySent) {
    status_note_key(status_now_ns(), 0x42, 0, "rc 5", 28, true);
    EXPECT_EQ(last_key_line(), "being handled");
    status_note_broadcast_asked();
    status_note_broadcast_outcome(STATUS_BROADCAST_LATE);
    status_note_sent_pointer(1, 0, 0, false);
    status_note_sent_pointer(0, 0, 0, true);
    status_note_sent_key(28, 0, true);
    status_note_mouse_mode(0);
    status_note_key_done();
    EXPECT_EQ(last_key_line(),
              "power broadcast late, pointer button down (failed), pointer button up, release "
              "KEY_ENTER, 1 more");

    status_note_key(status_now_ns(), 0x50, 0, "", 116, true);
    status_note_broadcast_asked();
    status_note_broadcast(-1);
    status_note_key_done();
    EXPECT_EQ(last_key_line(), "power broadcast not run");

    // Nothing sent, and why.
    status_note_key(status_now_ns(), 0x42, 1, "", 28, true);
    status_note_key_done();
    EXPECT_EQ(last_key_line(), "nothing: a hold is not injected");
    // A release the vinput layer sends at a stop belongs to no key.
    status_note_sent_key(28, 0, true);
    EXPECT_EQ(last_key_line(), "nothing: a hold is not injected");
}

// Outside text stays one line of UTF-8 that cannot steer a terminal: a protocol name cut to its
// record's size mid-character, bytes of no character and C1 controls are escaped, characters
// are kept.
TEST(DumpRecordsTest, ProtocolNamesAreEscapedToUtf8) {
    const std::string cut(STATUS_PROTOCOL_SIZE - 2, 'a');
    struct {
        std::string protocol;
        std::string shown;
    } cases[] = {
        {"nec full 2headers", "nec full 2headers"},
        {"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"},
        {cut + "\xc3\xa9", cut + "\\xc3"},  // cut mid-character
        {"a\x9b"
         "31m\x1b",
         "a\\x9b31m\\x1b"},  // a lone continuation byte
        {"\xc2\x9b"
         "31m",
         "\\u009b31m"},                           // C1 CSI, well-formed
        {"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80",  // overlong, surrogate, too high
         "\\xc0\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
        {"\xe2\x82", "\\xe2\\x82"},  // a sequence the end cuts
        // Line and paragraph separators, which forge a line for a reader that splits on them,
        // and format characters: a bidirectional override, a zero-width space, a tag.
        {"x\u2028  loaded: no\u2029", "x\\u2028  loaded: no\\u2029"},
        {"\u202e\u200b\ufeff\U000E0041", "\\u202e\\u200b\\ufeff\\U000e0041"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        status_note_key(status_now_ns(), 0x40, 2, c.protocol.c_str(), 103, true);
        status_note_key_done();
        std::vector<std::string> keys = section_of(infrared_dump_text(), DUMP_SECTION_RECENT_KEYS);
        ASSERT_FALSE(keys.empty());
        EXPECT_NE(keys.back().find(" UP (" + c.shown + ") 103 KEY_UP -> "), std::string::npos)
            << keys.back();
    }
}

// An echoed argument can neither steer the caller's terminal nor grow without bound.
TEST(DumpRecordsTest, EchoedArgumentsAreEscapedAndCut) {
    struct {
        std::u16string arg;
        std::string shown;
    } cases[] = {
        {u"--frob", "--frob"},
        {u"\x1b]0;x\x07", "\\x1b]0;x\\x07"},
        {u"a\nb\rc\x7f", "a\\x0ab\\x0dc\\x7f"},
        {u"\x9b"
         u"31m",
         "\\u009b31m"},                             // C1 CSI
        {u"\xd800x", "\\ud800x"},                   // a lone surrogate
        {u"\u00e9\U0001F600", "\u00e9\U0001F600"},  // UTF-8 as it is
        {u"a\tb\u2028\u202e\U000E0041", "a\\x09b\\u2028\\u202e\\U000e0041"},
        {std::u16string(70, u'x'), std::string(DUMP_ECHO_UNITS, 'x') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        std::string out;
        infrared_dump_echo(&out, c.arg.data(), c.arg.size());
        EXPECT_EQ(out, c.shown);
        EXPECT_EQ(infrared_dump_answer(c.arg.data(), c.arg.size()),
                  "Unknown option: " + c.shown + "\n" + infrared_dump_usage());
    }
}

}  // namespace
