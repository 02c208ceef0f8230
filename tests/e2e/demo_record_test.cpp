// The demo's record, as scripts/demo prints it: the real rckeyd-bench runs the real daemon on
// samples/key.xml and samples/demo.keys, and what it prints must be byte for byte the record
// in demo.record on every architecture the suite runs on, once the Android log's lines are
// sorted: the daemon's two threads' lines interleave differently from run to run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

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

// rckeyd-bench as scripts/demo runs it; its standard output and error in one file.
std::string bench_record() {
    char name[] = "/tmp/demo_record_XXXXXX";
    int out = mkstemp(name);
    if (out < 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out, 1);
        dup2(out, 2);
        execl(BENCH_TOOL, BENCH_TOOL, "-k", SAMPLE_KEY_MAP, "-s", SAMPLE_KEYS,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    close(out);
    std::string record = read_file(name);
    unlink(name);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << record;
    return record;
}

TEST(DemoRecord, IsTheSameOnEveryArchitecture) {
    std::string expected = read_file(E2E_SOURCE_DIR "/demo.record");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(normalised(bench_record()), expected);
}

}  // namespace
