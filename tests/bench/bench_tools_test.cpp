// SPDX-License-Identifier: Apache-2.0
// rckeyd-bench and rckeyd-key as CI and a person run them: the record, the exit status for
// each way a run can end, key script lines checked before anything runs, a reused bench
// directory, and the live run: its hints, the keys read and events injected as they come, and
// how Ctrl-C and a killed bench end the daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "bench_dir.h"
#include "process.h"
#include "test_files.h"
#include "test_messages.h"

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

// Bring-up's first failures, a driver not loaded, rehearsed from the command line: the daemon's
// own messages, and how it ended.
TEST_F(BenchToolTest, MissingNodesAreRehearsedFromTheCommandLine) {
    const struct {
        const char* node;
        std::vector<std::string> shown;
    } cases[] = {
        {"zq_ir",
         {std::string(MSG_IR_OPENING) + message(MSG_IR_OPEN_ERROR, "/dev/zq_ir"),
          std::string(MSG_IR_OPEN_FAILED) + ": No such file or directory\n",
          "open /dev/zq_ir flags=0x2 -> -1 ENOENT\n"}},
        {"vinput",
         {message(MSG_VINPUT_OPEN_FAILED, "/dev/vinput") + message_line(MSG_VINPUT_FATAL)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        ProcessOptions options;
        options.timeout_ms = 30000;
        ProcessResult r = process_run({RCKEYD_BENCH_TOOL, "-k", key_map_, "-m", c.node}, options);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& text : c.shown) EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
        EXPECT_EQ(last_line(r.out), "==== rckeyd ended by itself with status 255");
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

// The driver's decoders, as a refused name's line lists them.
const std::string kDecoderList =
    "(its decoders, as rckeyd -l lists them: \"nec full 2headers\", \"nec simple 2headers "
    "changshu\", \"nec simple uPD6121G like\", \"nec simple LC7461MCL13 like\", \"nec full dezhou "
    "like\", \"nec full huizhou like\", \"nec simple 2headers gd\", \"credit\", \"sony d7c5\", "
    "\"sony d7c8\", \"tc9012\", \"rc6 32bit data\", \"rc6 20bit data\", \"rc6 16bit data\", \"rc5 "
    "14bit data\", \"extended rc5 14bit\")";

TEST_F(BenchToolTest, BadScriptLineStopsTheRunBeforeItStarts) {
    const std::string unknown_protocol = "key script line 1: the driver has no decoder \"rc5\" " +
                                         kDecoderList + ": press 0x100c rc5";
    // Not cut to the field, which would make it another name.
    const std::string long_protocol =
        "key script line 2: protocol name of 32 bytes: the record's field takes 31: up 0x1 " +
        std::string(32, 'n');
    struct BadLine {
        std::string script;
        std::string error;
    } cases[] = {
        {"press 0x100c rc5\n", unknown_protocol},
        {"down 0x1 nec full 2headers\nup 0x1 " + std::string(32, 'n') + "\n", long_protocol},
        {"press 0x17\nprss 0x17\n", "key script line 2: unknown item: prss 0x17"},
        {"press\n", "key script line 1: bad code: press"},
        {"# start\ndown 0x17\nkey x 0x17\n", "key script line 3: bad status: key x 0x17"},
        {"wait soon\n", "key script line 1: bad wait: wait soon"},
        // A sign, or a time past a day (whose sum with the clock overflowed), is no wait.
        {"wait -1000\n", "key script line 1: bad wait: wait -1000"},
        {"wait 86400001\n", "key script line 1: bad wait: wait 86400001"},
        {"wait 9223372036854775807\n", "key script line 1: bad wait: wait 9223372036854775807"},
        {"symbol -1 2\n", "key script line 1: bad symbol: symbol -1 2"},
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
    // Start-up releases every key and then the pointer button; the press follows, and nothing
    // of the last run's failures.
    std::string log = read_file(bench_dir + "/vinput.log");
    const std::string tail =
        "0x40046900 pointer button=0 dx=0 dy=0 reserved=0\n"
        "0x40046901 key code=2 value=1 reserved=0,0\n"
        "0x40046901 key code=2 value=0 reserved=0,0\n";
    EXPECT_EQ(log.substr(log.size() - std::min(log.size(), tail.size())), tail);
    EXPECT_EQ(log.find("->"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(bench_dir + "/vinput.fail"));
    EXPECT_FALSE(std::filesystem::exists(bench_dir + "/ir.fail"));
}

std::string bench_dir_message(const std::string& dir, const char* format, const char* why,
                              unsigned mode = 0, unsigned uid = 0) {
    char text[512];
    snprintf(text, sizeof text, format, why, mode, uid);
    return std::string(RCKEYD_BENCH_TOOL) + ": " + dir + ": " + text + "\n";
}

// -d keeps a bench only in a folder the bench made or found empty, and no other user can
// change: anything else is refused before a file in it is touched.
TEST_F(BenchToolTest, KeepsABenchOnlyInAFolderOfItsOwn) {
    const uid_t nobody = 65534;
    std::string open_parent = dir_ + "/open";
    ASSERT_EQ(mkdir(open_parent.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open_parent.c_str(), 0777), 0);
    // A folder others control is refused even when empty; one of the person's when it holds
    // files that are no bench's.
    struct Refused {
        const char* name;
        std::string dir;
        mode_t mode;
        bool another_users;
        bool with_file;
        std::string message;
    } cases[] = {
        {"a folder of the person's", dir_ + "/mine", 0755, false, true,
         bench_dir_message(dir_ + "/mine", BENCH_DIR_FOREIGN, "properties")},
        {"open to all", dir_ + "/all", 0777, false, false,
         bench_dir_message(dir_ + "/all", BENCH_DIR_CONTROLLED,
                           "users other than its owner may write to it", 0777, geteuid())},
        {"another user's", dir_ + "/theirs", 0700, true, false,
         bench_dir_message(dir_ + "/theirs", BENCH_DIR_CONTROLLED, "another user owns it", 0700,
                           nobody)},
        {"under a folder open to all", open_parent + "/b", 0700, false, false,
         bench_dir_message(open_parent + "/b", BENCH_DIR_CONTROLLED,
                           ("users other than its owner may write to " + open_parent).c_str(),
                           0777, geteuid())},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.another_users && geteuid() != 0) {
            printf("skipped: \"%s\" needs root to make a folder of another user\n", c.name);
            continue;
        }
        ASSERT_EQ(mkdir(c.dir.c_str(), c.mode), 0);
        ASSERT_EQ(chmod(c.dir.c_str(), c.mode), 0);
        if (c.with_file) {
            ASSERT_TRUE(write_file(c.dir + "/properties", "ro.kept=1\n"));
        }
        if (c.another_users) {
            ASSERT_EQ(chown(c.dir.c_str(), nobody, nobody), 0);
        }
        ProcessResult r = bench("press 0x17\n", {"-d", c.dir});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(c.dir))
            left.push_back(entry.path().filename());
        EXPECT_EQ(left, c.with_file ? std::vector<std::string>{"properties"}
                                    : std::vector<std::string>{});
        if (c.with_file) {
            EXPECT_EQ(read_file(c.dir + "/properties"), "ro.kept=1\n");
        }
    }

    // Empty (as mktemp -d makes it), or sticky and the person's, a folder is taken and marked.
    for (mode_t mode : {0700, 01777}) {
        std::string dir = dir_ + "/taken" + std::to_string(mode);
        ASSERT_EQ(mkdir(dir.c_str(), mode), 0);
        ASSERT_EQ(chmod(dir.c_str(), mode), 0);
        ProcessResult r = bench("press 0x17\n", {"-d", dir});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/" BENCH_MARK));
    }
}

// What lies in a bench folder of the person's own is never written through: a link planted
// where a bench file goes is replaced, and the file it points to stays as it was.
TEST_F(BenchToolTest, WritesNoBenchFileThroughALink) {
    std::string bench_dir = dir_ + "/bench";
    ProcessResult first = bench("press 0x17\n", {"-d", bench_dir});
    ASSERT_EQ(first.status, 0) << first.err;
    std::string victim = write("victim", "root only\n");
    for (const char* name : {BENCH_ENV_FILE, BENCH_STDOUT, BENCH_IR_LOG, BENCH_VINPUT_LOG,
                             BENCH_VENDOR_LOG, BENCH_IR_FAIL}) {
        std::string link = bench_dir + "/" + name;
        unlink(link.c_str());
        ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0) << name;
    }
    ProcessResult r = bench("press 0x17\n", {"-d", bench_dir, "-E", "X=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(kPressLine), std::string::npos) << r.out;
    EXPECT_EQ(read_file(victim), "root only\n");
}

// rckeyd-key writes frames into a bench's FIFO alone: a link or a file in its place is refused,
// and the file it would have overwritten stays as it was.
TEST_F(BenchToolTest, KeyToolWritesIntoTheNodeAlone) {
    std::string victim = write("victim", "root only\n");
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        std::string bench_dir = dir_ + (link ? "/linked" : "/filed");
        ASSERT_EQ(mkdir(bench_dir.c_str(), 0700), 0);
        std::string node = bench_dir + "/" BENCH_IR_NODE;
        ASSERT_TRUE(link ? symlink(victim.c_str(), node.c_str()) == 0
                         : write_file(node, "root only\n"));
        ProcessOptions options;
        ProcessResult r =
            process_run({RCKEYD_KEY_TOOL, "-b", bench_dir, "press", "0x17"}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(RCKEYD_KEY_TOOL) + ": " + node +
                             (link ? ": a symbolic link, so no bench's IR node\n"
                                   : ": no FIFO, so no bench's IR node\n"));
        EXPECT_EQ(read_file(link ? victim : node), "root only\n");
    }
}

// The bench makes its IR node and records itself: -F for one of them is refused at once (for
// the node, it waited for frames that never came).
TEST_F(BenchToolTest, FileOptionRefusesWhatTheBenchMakes) {
    std::string file = write("given", "0x40045106 EIO\n");
    for (const char* name : {BENCH_IR_NODE, BENCH_IR_LOG, BENCH_MARK}) {
        SCOPED_TRACE(name);
        ProcessResult r = bench("press 0x17\n", {"-F", std::string(name) + "=" + file});
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, "");
        std::string first = r.err.substr(0, r.err.find('\n') + 1);
        EXPECT_EQ(first, std::string(RCKEYD_BENCH_TOOL) + ": -F " + name + ": " +
                             bench_file_made(name) + "\n");
    }
}

// rckeyd-bench -l in a process group of its own, as a shell starts it on a terminal; the
// hints it prints are read back from its standard error.
class LiveBench {
  public:
    LiveBench(const std::string& dir, const std::string& key_map,
              const std::vector<std::string>& args = {"-l"})
        : bench_dir(dir + "/bench"), err_path(dir + "/live.err"), out_path(dir + "/live.out") {
        std::vector<std::string> argv = {RCKEYD_BENCH_TOOL, "-k", key_map, "-d", bench_dir};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp;
        for (std::string& a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        // Nothing of an earlier run is taken for this one's.
        unlink(err_path.c_str());
        unlink(out_path.c_str());
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that dies leaves no bench behind
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            execv(argp[0], argp.data());
            _exit(127);
        }
        if (pid > 0) setpgid(pid, pid);
    }
    ~LiveBench() {
        if (pid > 0 && !reaped) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // True once standard error holds text.
    bool shows(const std::string& text) const {
        for (int i = 0; i < 1500; i++) {
            if (read_file(err_path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The command of a hint line ("press keys:     COMMAND").
    std::string hint(const std::string& label) const {
        std::string err = read_file(err_path);
        size_t at = err.find(label);
        if (at == std::string::npos) return "";
        size_t start = err.find_first_not_of(' ', at + label.size());
        return err.substr(start, err.find('\n', start) - start);
    }
    // Its exit status, or -1 when a signal ended it.
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string bench_dir, err_path, out_path;
    pid_t pid = -1;
    bool reaped = false;
};

// -l: each hint runs as printed; every key read shows with what the key map makes of it, each
// injected event annotated; Ctrl-C on the terminal (SIGINT to the whole process group) is an
// orderly stop, then the record comes as always.
TEST_F(BenchToolTest, LiveRunShowsKeysReadAndStopsOnCtrlC) {
    LiveBench live(dir_, key_map_);
    ASSERT_GT(live.pid, 0);
    ASSERT_TRUE(live.shows("Ctrl-C stops it")) << read_file(live.err_path);

    std::string press = live.hint("press keys:");
    EXPECT_EQ(press,
              std::string(RCKEYD_BIN_DIR) + "/rckeyd-key -b " + live.bench_dir + " press 0x17");
    ProcessResult pressed = process_run({"/bin/sh", "-c", press});
    EXPECT_EQ(pressed.status, 0) << pressed.err;
    // The reads and the events they cause come from two records, polled together: the lines of
    // the one may stand between those of the other.
    for (const std::string& line :
         {std::string("0x00000017 DOWN nec full 2headers                   # KEY_1 (2)\n"),
          std::string("0x00000017 UP nec full 2headers                     # KEY_1 (2)\n"),
          std::string(kPressLine), std::string(kReleaseLine)}) {
        EXPECT_TRUE(live.shows(line)) << read_file(live.err_path);
    }

    ProcessResult bad = process_run({RCKEYD_KEY_TOOL, "-b", live.bench_dir, "prss", "0x17"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err,
              std::string(RCKEYD_KEY_TOOL) + ": key script line 1: unknown item: prss 0x17\n");
    ProcessResult unmapped =
        process_run({RCKEYD_KEY_TOOL, "-b", live.bench_dir, "down", "0x99", "rc6 32bit data"});
    EXPECT_EQ(unmapped.status, 0) << unmapped.err;
    EXPECT_TRUE(
        live.shows("0x00000099 DOWN rc6 32bit data                      "
                   "# not in the key map\n"))
        << read_file(live.err_path);

    // A key of a decoder switched off never reaches the daemon, and the view says why.
    std::ofstream(live.bench_dir + "/" BENCH_IR_PROTOCOLS) << "1 rc5 14bit data\n";
    ProcessResult dropped =
        process_run({RCKEYD_KEY_TOOL, "-b", live.bench_dir, "down", "0x98", "rc5 14bit data"});
    EXPECT_EQ(dropped.status, 0) << dropped.err;
    EXPECT_TRUE(
        live.shows("0x00000098 DOWN rc5 14bit data                      # not delivered: "
                   "decoder \"rc5 14bit data\" is off (rckeyd -s NAME -e 1 turns it on)\n"))
        << read_file(live.err_path);

    std::string dump = live.hint("its dump:");
    EXPECT_EQ(dump, std::string(RCKEYD_BIN_DIR) + "/rckeyd-dumpsys -b " + live.bench_dir +
                        " service.infrared");
    ProcessResult dumped = process_run({"/bin/sh", "-c", dump});
    EXPECT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_EQ(dumped.out.rfind("rckeyd dump, format ", 0), 0u) << dumped.out;

    kill(-live.pid, SIGINT);
    EXPECT_EQ(live.wait(), 0);
    std::string record = read_file(live.out_path);
    EXPECT_NE(record.find(std::string(kPressLine) + kReleaseLine), std::string::npos) << record;
    EXPECT_EQ(last_line(record), "==== rckeyd handled every key, stopped by the bench");
}

// -l after a key script (scripts/demo -l): what the script did comes first and the hints last,
// where they stay on the screen; the power key's broadcast shows as it comes, before its press.
TEST_F(BenchToolTest, LiveRunPrintsItsHintsLastAndShowsTheBroadcast) {
    std::string key_map =
        write("power.xml",
              "<key_xml><remote><key value=\"0x17\" name=\"KEY_1\"/>"
              "<key value=\"0x18\" name=\"KEY_POWER\"/></remote></key_xml>\n");
    LiveBench live(dir_, key_map, {"-l", "-s", write("one.keys", "press 0x17\n")});
    ASSERT_GT(live.pid, 0);
    ASSERT_TRUE(live.shows("Ctrl-C stops it")) << read_file(live.err_path);
    std::string err = read_file(live.err_path);
    size_t hints = err.find("rckeyd runs on the bench ");
    EXPECT_LT(err.find(kReleaseLine), hints) << err;
    EXPECT_EQ(live.hint("the remote:"), std::string(RCKEYD_BIN_DIR) + "/rckeyd-remote -b " +
                                            live.bench_dir +
                                            "   (the PC keyboard as the remote)");

    ProcessResult pressed = process_run({RCKEYD_KEY_TOOL, "-b", live.bench_dir, "press", "0x18"});
    EXPECT_EQ(pressed.status, 0) << pressed.err;
    const std::string broadcast =
        "am broadcast -a com.vastel.ledcmd --es data TURNOFF "
        "# broadcast ledcmd data=TURNOFF\n";
    const std::string power = "0x40046901 key code=116 value=1 reserved=0,0        # KEY_POWER press\n";
    ASSERT_TRUE(live.shows(broadcast)) << read_file(live.err_path);
    ASSERT_TRUE(live.shows(power)) << read_file(live.err_path);
    err = read_file(live.err_path);
    EXPECT_LT(err.find(broadcast), err.find(power)) << err;
    kill(-live.pid, SIGINT);
    EXPECT_EQ(live.wait(), 0);
}

// The daemon gets a terminal's SIGINT at the same moment as the bench, or not at all: a few
// rounds, since a daemon that got it ends now by the one signal and now by the other.
TEST_F(BenchToolTest, CtrlCIsAnOrderlyStop) {
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        LiveBench live(dir_, key_map_);
        ASSERT_GT(live.pid, 0);
        ASSERT_TRUE(live.shows("Ctrl-C stops it")) << read_file(live.err_path);
        kill(-live.pid, SIGINT);
        EXPECT_EQ(live.wait(), 0);
        EXPECT_EQ(last_line(read_file(live.out_path)),
                  "==== rckeyd handled every key, stopped by the bench");
    }
}

// Ctrl-C in a scripted run (scripts/demo) ends it at once, with the record of what was done:
// not every key was handled, and the bench stopped the daemon. The script's wait of an hour is
// not waited out (the test's time limit would end it first).
TEST_F(BenchToolTest, CtrlCEndsAScriptedRunWithItsRecord) {
    LiveBench run(dir_, key_map_,
                  {"-s", write("slow.keys", "press 0x17\nwait 3600000\npress 0x17\n")});
    ASSERT_GT(run.pid, 0);
    for (int i = 0; i < 1500; i++) {
        if (read_file(run.bench_dir + "/" BENCH_VINPUT_LOG)
                .find("code=2 value=1 reserved=0,0\n0x40046901 key code=2 value=0") !=
            std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-run.pid, SIGINT);
    EXPECT_EQ(run.wait(), 1);
    std::string record = read_file(run.out_path);
    EXPECT_NE(record.find(std::string(kPressLine) + kReleaseLine), std::string::npos) << record;
    EXPECT_EQ(last_line(record), "==== rckeyd did not handle every key, stopped by the bench");
}

// The pid of a process's only child, or -1.
pid_t only_child(pid_t pid) {
    std::string children =
        read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return children.empty() ? -1 : std::stoi(children);
}

// Gone, or a zombie that no one reaps (a container's first process may not).
bool ended(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
}

// A bench killed outright takes its daemon along; it does not run on, orphaned.
TEST_F(BenchToolTest, KilledBenchLeavesNoDaemon) {
    LiveBench live(dir_, key_map_);
    ASSERT_GT(live.pid, 0);
    ASSERT_TRUE(live.shows("Ctrl-C stops it")) << read_file(live.err_path);
    pid_t daemon = only_child(live.pid);
    ASSERT_GT(daemon, 0);
    kill(live.pid, SIGKILL);
    live.wait();
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; i++) {
        gone = ended(daemon);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "rckeyd " << daemon << " still runs";
    if (!gone) kill(daemon, SIGKILL);
}

}  // namespace
