// SPDX-License-Identifier: Apache-2.0
// The demo's record, as scripts/demo prints it: the real rckeyd-bench runs the real daemon on
// samples/key.xml and samples/demo.keys, and what it prints must be byte for byte the record
// in demo.record on every architecture the suite runs on, once the Android log's lines are
// sorted: the daemon's two threads' lines interleave differently from run to run.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "test_files.h"

namespace {

const char ANDROID_LOG_SECTION[] = "==== Android log";

// The record with the lines of its Android log section sorted.
std::string normalised(const std::string& record) {
    std::vector<std::vector<std::string>> sections;
    std::istringstream in(record);
    for (std::string line; std::getline(in, line);) {
        if (sections.empty() || line.rfind("==== ", 0) == 0) sections.emplace_back();
        sections.back().push_back(line);
    }
    std::string out;
    for (std::vector<std::string>& lines : sections) {
        if (lines[0] == ANDROID_LOG_SECTION) std::sort(lines.begin() + 1, lines.end());
        for (const std::string& line : lines) out += line + "\n";
    }
    return out;
}

// rckeyd-bench as scripts/demo runs it; its standard output and error together.
std::string bench_record() {
    ProcessOptions options;
    options.merge_output = true;
    options.timeout_ms = 60000;
    ProcessResult run = process_run({BENCH_TOOL, "-k", SAMPLE_KEY_MAP, "-s", SAMPLE_KEYS}, options);
    EXPECT_EQ(run.status, 0) << run.out;
    return run.out;
}

TEST(DemoRecord, IsTheSameOnEveryArchitecture) {
    std::string expected = read_file(E2E_SOURCE_DIR "/demo.record");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(normalised(bench_record()), expected);
}

}  // namespace
