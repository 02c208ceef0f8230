// SPDX-License-Identifier: Apache-2.0
// rckeymap check's verdict against the real daemon: for every key map fixture and fuzz seed,
// what `rckeymap check --json` says rckeyd loads (the remotes, their entries in order, the
// limit, the wake-up keys, or nothing at all) is what rckeyd prints when it starts on the bench
// with that file as /etc/key.xml.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench.h"
#include "run.h"
#include "test_messages.h"

namespace {

using nlohmann::json;

// The sample comes first, then each directory's .xml files. readdir gives no fixed order, so each
// directory's names are sorted before they are appended, which keeps the order of the test cases
// the same from run to run.
std::vector<std::string> key_map_files() {
    std::vector<std::string> files = {RCKEYMAP_SAMPLE};
    for (const char* dir : {RCKEYMAP_FIXTURE_DIR, KEYMAP_FIXTURE_DIR, FUZZ_KEY_MAP_CORPUS}) {
        DIR* listing = opendir(dir);
        // A directory that cannot be opened adds no cases and fails nothing; the list then still
        // holds the sample.
        if (listing == nullptr) continue;
        std::vector<std::string> names;
        while (dirent* item = readdir(listing)) {
            std::string name = item->d_name;
            // The length test comes first because the compare starts four characters from the end,
            // and it also leaves out a file named just ".xml".
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
                names.push_back(std::string(dir) + "/" + name);
        }
        closedir(listing);
        std::sort(names.begin(), names.end());
        files.insert(files.end(), names.begin(), names.end());
    }
    return files;
}

const char* const kLoaderFailures[] = {MSG_KEY_MAP_UNREADABLE, MSG_KEY_MAP_NO_ROOT,
                                       MSG_KEY_MAP_WRONG_ROOT};

// The text of a message format before its first conversion.
std::string format_prefix(const char* format) {
    // With no '%' in the format, find gives npos and substr returns the whole text.
    std::string text = format;
    return text.substr(0, text.find('%'));
}

// The daemon's start-up lines, reduced to what the load decided.
std::string daemon_verdict(const std::string& out) {
    // Both verdict functions reduce their input to the same small text, in the order of the
    // events, so one string comparison covers remotes, entries, limit and wake-up keys. Lines that
    // match none of the branches are dropped.
    std::string verdict;
    for (const std::string& line : split_lines(out)) {
        bool failure = false;
        for (const char* text : kLoaderFailures) failure = failure || line == text;
        if (failure) {
            // Several failure lines still count as one, since check_verdict writes "loads nothing"
            // at most once.
            if (verdict.find("loads nothing\n") == std::string::npos) verdict += "loads nothing\n";
        } else if (line.rfind(format_prefix(MSG_KEY_MAP_REMOTE), 0) == 0) {
            verdict += "remote " + line.substr(format_prefix(MSG_KEY_MAP_REMOTE).size()) + "\n";
        } else if (line.rfind(format_prefix(MSG_KEY_MAP_ENTRY), 0) == 0) {
            // The whole line is kept: check_verdict formats its entries with the same message,
            // whose text already ends in a newline.
            verdict += line + "\n";
        } else if (line + "\n" == message(MSG_KEY_MAP_FULL, 300)) {
            verdict += "full\n";
        } else if (line.rfind(format_prefix(MSG_WAKEUP_KEY), 0) == 0) {
            verdict += line + "\n";
        }
    }
    return verdict;
}

// The same, from what the checker says the daemon does.
std::string check_verdict(const json& file) {
    std::string verdict;
    if (!file["loaded"].get<bool>()) verdict += "loads nothing\n";
    for (const json& remote : file["remotes"]) {
        verdict += "remote " + remote["name"].get<std::string>() + "\n";
        for (const json& key : remote["keys"]) {
            // The JSON carries codes as hex strings; base 16 accepts their 0x prefix.
            uint64_t code = std::stoull(key["ir_code"].get<std::string>(), nullptr, 16);
            verdict += message(MSG_KEY_MAP_ENTRY, key["linux_code"].get<unsigned>(),
                               static_cast<unsigned long long>(code),
                               key["name"].get<std::string>().c_str());
        }
        if (remote["key_count"] == 300) verdict += "full\n";
        // Entries may be ignored only once a remote has reached 300 keys.
        if (remote["ignored_entries"].get<unsigned>() > 0) {
            EXPECT_EQ(remote["key_count"], 300);
        }
    }
    // n numbers only the programmed keys, so a key that is passed over leaves no gap in the
    // sequence.
    int n = 0;
    for (const json& key : file["wakeup"]) {
        if (!key["programmed"].get<bool>()) continue;
        // The message takes the code as two 32-bit halves, high one first: 0x1e817ff00 gives 0x1
        // and 0xe817ff00.
        uint64_t code = std::stoull(key["ir_code"].get<std::string>(), nullptr, 16);
        verdict += message(MSG_WAKEUP_KEY, static_cast<unsigned>(++n),
                           static_cast<unsigned>(code >> 32), static_cast<unsigned>(code));
    }
    return verdict;
}

class AgreesWithDaemon : public testing::TestWithParam<std::string> {};

TEST_P(AgreesWithDaemon, OnTheBench) {
    const std::string& path = GetParam();
    ProcessResult check = run_tool({"check", "--json", path});
    ASSERT_NE(check.status, -1) << check.err;
    json doc = json::parse(check.out);
    const json& file = doc["files"][0];
    EXPECT_TRUE(file["agrees_with_rckeyd"].get<bool>());
    // Exit status 2 exactly when the daemon would translate no key.
    size_t keys = 0;
    for (const json& remote : file["remotes"]) keys += remote["key_count"].get<size_t>();
    EXPECT_EQ(check.status == 2, keys == 0) << check.out;

    BenchCase c;
    c.setup.has_key_map = true;
    // The daemon gets the same bytes the checker has just read.
    c.setup.key_map = read_file(path);
    BenchResult daemon = bench_run(c);
    ASSERT_TRUE(daemon.synced) << daemon.out << daemon.err;
    EXPECT_EQ(check_verdict(file), daemon_verdict(daemon.out)) << daemon.out;
}

// "check_names_xml", "loader_names_xml", "seed_entry_cap_xml", "sample".
std::string case_name(const testing::TestParamInfo<std::string>& info) {
    static const std::pair<const char*, const char*> prefixes[] = {
        {RCKEYMAP_FIXTURE_DIR "/", "check_"},
        {KEYMAP_FIXTURE_DIR "/", "loader_"},
        {FUZZ_KEY_MAP_CORPUS "/", "seed_"}};
    std::string name = info.param == RCKEYMAP_SAMPLE ? "sample" : info.param;
    for (const auto& [dir, prefix] : prefixes) {
        // For example, names.xml in the first directory becomes "check_names.xml" here and
        // "check_names_xml" after the loop below. The prefixes keep files of the same name in
        // different directories apart, as googletest needs unique case names.
        if (name.rfind(dir, 0) == 0) name = prefix + name.substr(strlen(dir));
    }
    for (char& c : name) {
        // googletest accepts only letters, digits and underscores in a case name. The cast matters
        // because isalnum is undefined for negative char values.
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFixtureAndSeed, AgreesWithDaemon, testing::ValuesIn(key_map_files()),
                         case_name);

}  // namespace
