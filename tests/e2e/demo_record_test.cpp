// The demo's record, as scripts/demo prints it: the real rckeyd-bench runs the real daemon on
// samples/key.xml and samples/demo.keys, and what it prints must be byte for byte the record
// in demo.record on every architecture the suite runs on. Two things are not the daemon's and
// are set aside first: the order in which its two threads' Android log lines interleave, and
// in a cross build the complaint of the PC's own shell (which runs the broadcast command) that
// it cannot load the target's interposer.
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
const char STDERR_SECTION[] = "==== rckeyd standard error";

bool starts_with(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

bool foreign_loader_line(const std::string& line) {
    return starts_with(line, "ERROR: ld.so: object '") &&
           line.find("librckeyd_bench_preload.so' from LD_PRELOAD cannot be preloaded") !=
               std::string::npos;
}

// The record with the Android log's lines sorted and the foreign loader's lines dropped (a
// section left empty reads "(none)", as the bench writes an empty one).
std::string normalised(const std::string& record) {
    std::vector<std::vector<std::string>> sections;
    std::istringstream in(record);
    for (std::string line; std::getline(in, line);) {
        if (sections.empty() || starts_with(line, "==== ")) sections.emplace_back();
        if (!foreign_loader_line(line)) sections.back().push_back(line);
    }
    std::string out;
    for (std::vector<std::string>& lines : sections) {
        if (lines[0] == ANDROID_LOG_SECTION) std::sort(lines.begin() + 1, lines.end());
        if (lines[0] == STDERR_SECTION && lines.size() == 1) lines.push_back("(none)");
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
