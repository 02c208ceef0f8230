// SPDX-License-Identifier: Apache-2.0
// rckeyd-bench and rckeyd-key as CI and a person run them: the record, the exit status for
// each way a run can end, key script lines checked before anything runs, a reused bench
// directory, and the live record of injected events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "process.h"
#include "test_files.h"

namespace {

const char kKeyMap[] = "<key_xml><remote><key value=\"0x17\" name=\"KEY_1\"/></remote></key_xml>\n";
const char kPressLine[] = "0x40046901 key code=2 value=1 reserved=0,0          # KEY_1 press\n";
const char kReleaseLine[] = "0x40046901 key code=2 value=0 reserved=0,0          # KEY_1 release\n";

std::string last_line(const std::string& text) {
    size_t end = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
    size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

class BenchToolTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_test_dir("rckeyd-bench-tool");
        ASSERT_FALSE(dir_.empty());
        key_map_ = write("key.xml", kKeyMap);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        EXPECT_TRUE(write_file(path, text));
        return path;
    }

    // rckeyd-bench with the key map, the script and these arguments.
    ProcessResult bench(const std::string& script, std::vector<std::string> args) {
        std::vector<std::string> argv = {RCKEYD_BENCH_TOOL, "-k", key_map_, "-s",
                                         write("script.keys", script)};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions options;
        options.timeout_ms = 30000;
        return process_run(argv, options);
    }

    std::string dir_, key_map_;
};

struct EndCase {
    const char* name;
    const char* script;
    std::vector<std::string> args;
    int status;
    const char* last_line;
};

TEST_F(BenchToolTest, ExitStatusSaysHowTheDaemonEnded) {
    const EndCase cases[] = {
        {"handled every key",
         "press 0x17\n",
         {"--", "-D"},
         0,
         "==== rckeyd handled every key, stopped by the bench"},
        {"one-shot command", "", {"--", "-l"}, 0, "==== rckeyd ended by itself with status 0"},
        {"start-up refused",
         "press 0x17\n",
         {"--", "-m", "5"},
         1,
         "==== rckeyd ended by itself with status 255"},
        // Until the signal has ended it: another thread may still take a key meanwhile. SIGABRT,
        // since a sanitized build turns a SIGSEGV into an exit of its own.
        {"crashed",
         "press 0x17\nexec kill -ABRT $RCKEYD_PID &&"
         " until grep -q 'State:.*Z' /proc/$RCKEYD_PID/status; do sleep 0.01; done\n"
         "press 0x17\n",
         {},
         1,
         "==== rckeyd crashed: killed by signal 6 (SIGABRT)"},
        {"failed command",
         "exec exit 3\n",
         {},
         1,
         "==== rckeyd did not handle every key, stopped by the bench"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = bench(c.script, c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(last_line(r.out), c.last_line) << r.out;
    }
}

// A daemon that does not end on the bench's SIGTERM is killed, and said to be.
TEST(BenchEnd, DaemonThatDoesNotStopInTimeIsKilled) {
    Bench bench;
    ASSERT_TRUE(bench_create(&bench, BenchSetup()));
    ASSERT_TRUE(bench_start(&bench, {}));
    ASSERT_TRUE(bench_sync(&bench));
    // Stopped, it cannot take the SIGTERM.
    kill(bench.pid, SIGSTOP);
    bench_stop(&bench);
    EXPECT_EQ(bench_end(&bench), BENCH_END_KILLED);
    EXPECT_EQ(bench_end_text(&bench), "did not end in time: killed by the bench");
    bench_remove(&bench);
}

TEST_F(BenchToolTest, PressIsAPressAndItsRelease) {
    ProcessResult r = bench("press 0x17\npress 17 rc6 32bit data\n", {"--", "-D"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string(kPressLine) + kReleaseLine + kPressLine + kReleaseLine),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("0x00000017,linux_keycode =0x2,2,1, UP,\tprotocol: rc6 32bit data."),
              std::string::npos)
        << r.out;
}

TEST_F(BenchToolTest, BadScriptLineStopsTheRunBeforeItStarts) {
    struct BadLine {
        const char* script;
        const char* error;
    } cases[] = {
        {"press 0x17\nprss 0x17\n", "key script line 2: unknown item: prss 0x17"},
        {"press\n", "key script line 1: bad code: press"},
        {"# start\ndown 0x17\nkey x 0x17\n", "key script line 3: bad status: key x 0x17"},
        {"wait soon\n", "key script line 1: bad wait: wait soon"},
        {"exec\n", "key script line 1: no command: exec"},
    };
    for (const BadLine& c : cases) {
        SCOPED_TRACE(c.script);
        ProcessResult r = bench(c.script, {"-d", dir_ + "/bench"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(RCKEYD_BENCH_TOOL) + ": " + c.error + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/bench")) << "the daemon was started";
    }
}

TEST_F(BenchToolTest, ReusedDirectoryStartsWithoutTheLastRunsFaults) {
    std::string bench_dir = dir_ + "/bench";
    std::string fail = write("vinput.fail", "0x40046901 EIO\n");
    ProcessResult first = bench(
        "press 0x17\n", {"-d", bench_dir, "-F", "vinput.fail=" + fail, "-F", "ir.fail=" + fail});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("value=1 reserved=0,0 -> -1 EIO"), std::string::npos);

    ProcessResult second = bench("press 0x17\n", {"-d", bench_dir});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find(std::string(kPressLine) + kReleaseLine), std::string::npos)
        << second.out;
    // The key loop's start releases the map's one key and the pointer button, then the press.
    EXPECT_EQ(read_file(bench_dir + "/vinput.log"),
              "0x40046901 key code=2 value=0 reserved=0,0\n"
              "0x40046900 pointer button=0 dx=0 dy=0 reserved=0\n"
              "0x40046901 key code=2 value=1 reserved=0,0\n"
              "0x40046901 key code=2 value=0 reserved=0,0\n");
    EXPECT_FALSE(std::filesystem::exists(bench_dir + "/vinput.fail"));
    EXPECT_FALSE(std::filesystem::exists(bench_dir + "/ir.fail"));
}

// -l: the events come annotated as they are injected, then the record as always.
TEST_F(BenchToolTest, LiveRunShowsEachEventAsTheRecordDoes) {
    std::string bench_dir = dir_ + "/bench";
    std::string out_path = dir_ + "/live.out", err_path = dir_ + "/live.err";
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        execl(RCKEYD_BENCH_TOOL, RCKEYD_BENCH_TOOL, "-l", "-k", key_map_.c_str(), "-d",
              bench_dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    auto wait_for = [&](const std::string& path, const std::string& text) {
        for (int i = 0; i < 1500; i++) {
            if (read_file(path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    EXPECT_TRUE(wait_for(err_path, "Ctrl-C stops it")) << read_file(err_path);

    ProcessResult bad = process_run({RCKEYD_KEY_TOOL, "-b", bench_dir, "prss", "0x17"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err,
              std::string(RCKEYD_KEY_TOOL) + ": key script line 1: unknown item: prss 0x17\n");
    ProcessResult key = process_run({RCKEYD_KEY_TOOL, "-b", bench_dir, "press", "0x17"});
    EXPECT_EQ(key.status, 0) << key.err;
    EXPECT_TRUE(wait_for(err_path, std::string(kPressLine) + kReleaseLine)) << read_file(err_path);

    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string record = read_file(out_path);
    EXPECT_NE(record.find(std::string(kPressLine) + kReleaseLine), std::string::npos) << record;
    EXPECT_EQ(last_line(record), "==== rckeyd handled every key, stopped by the bench");
}

}  // namespace
