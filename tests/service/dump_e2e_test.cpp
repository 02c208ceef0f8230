// SPDX-License-Identifier: Apache-2.0
// `dumpsys service.infrared` against the real daemon on the bench: what it shows after a known
// session of keys, the console tail against the daemon's own standard output, and a dump that
// nobody reads or that gets a descriptor it cannot write, while keys go on.
#include <binder/IServiceManager.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "bench.h"
#include "command.h"
#include "keymap/keymap.h"
#include "service/InfraredService.h"
#include "service/infrared_dump.h"
#include "test_files.h"
#include "test_messages.h"
#include "version.h"

using namespace android;

namespace {

// Two entries the loader skips: a name that is no key's, and no name at all.
const char* const kKeyMap = R"(<?xml version="1.0"?>
<key_xml>
  <first>
    <key value="0x40" name="KEY_UP"/>
    <key value="0x42" name="KEY_ENTER"/>
    <key value="0x43" name="KEY_FN_S"/>
    <key value="0x50" name="KEY_POWER"/>
    <key value="0x51" name="KEY_NOPE"/>
  </first>
  <second>
    <key value="0x41" name="KEY_DOWN"/>
    <key value="0x52"/>
  </second>
</key_xml>
)";

// A held arrow, two codes the map lacks (the later one read more), mouse mode on, two arrows
// in it, the power key.
const char* const kSession =
    "down 0x40\nhold 0x40\nup 0x40\n"
    "press 0x98\n"
    "press 0x99 rc5 14bit data\npress 0x99 rc5 14bit data\n"
    "press 0x43\n"
    "press 0x40\npress 0x41\n"
    "press 0x50\n";

// The dump of that session, with the clock's fields as N, D, P, T and U, and the console tail
// left out. The file's size and digest are those of kKeyMap (sha256sum).
const char* const kSessionDump = R"(rckeyd dump, format 3
Daemon:
  version: V
  build: B
Key map:
  path: /etc/key.xml
  loaded: yes
  file size: 351
  file modified: D
  file SHA-256: a5db8e3262ade06f6ef0ddde7be23eea4185ea390b30a3c4accc5a5dd0b4dbbc
  remote 1 name: first
  remote 1 entries: 4
  remote 1 full: no
  remote 1 skipped: 1
  remote 1 skipped 1: line 8, KEY_NOPE: no such key name; value 0x51, code 0x0000000000000051; did you mean KEY_HOME, KEY_COPY or KEY_OPEN?
  remote 2 name: second
  remote 2 entries: 1
  remote 2 full: no
  remote 2 skipped: 1
  remote 2 skipped 1: line 12: no name; value 0x52, code 0x0000000000000052
  ignored nodes: 0
Wake-up:
  result: ok
  deep restart: on
  keys programmed: 1
  key 1: 0x0000000000000050
GPIO:
  result: ok
  ZQ_UNF_GPIO_Init: ok
  ZQ_UNF_GPIO_SetDirBit: ok
  ZQ_UNF_GPIO_WriteBit: ok
Vendor libraries:
  libzq_common.so: loaded
  libzq_msp.so: loaded
  missing entry points: none
Service:
  service.infrared: registered
Settings:
  fetch mode: 0
  read timeout ms: 300
  keyup event: not set
  keyup timeout: not set
  repeat event: on
  repeat interval ms: not set
  module: not set
  debug lines: off
Decoders:
  nec full 2headers: on
  nec simple 2headers changshu: on
  nec simple uPD6121G like: on
  nec simple LC7461MCL13 like: on
  nec full dezhou like: on
  nec full huizhou like: on
  nec simple 2headers gd: on
  credit: on
  sony d7c5: on
  sony d7c8: on
  tc9012: on
  rc6 32bit data: on
  rc6 20bit data: on
  rc6 16bit data: on
  rc5 14bit data: on
  extended rc5 14bit: on
Modes:
  mouse mode: on
  browser mode: off (infraredState 0)
  pointer step: 25
Counters:
  uptime s: N
  keys read: 17
  keys down: 8
  keys hold: 1
  keys up: 8
  keys not in the key map: 6
  keys injected: 8
  pointer events injected: 2
  read time-outs: N
  failed reads: 0
  symbols read: 0
  failed injections: 0
  power broadcasts: 1
  power broadcasts ok: 1
  power broadcasts failed: 0
  power broadcasts killed: 0
  power broadcasts not run: 0
  power broadcasts late: 0
  power broadcasts skipped: 0
  last power broadcast exit status: 0
Key latency:
  p50: P
  p90: P
  p99: P
  < 10 us: N
  < 20 us: N
  < 50 us: N
  < 100 us: N
  < 200 us: N
  < 500 us: N
  < 1000 us: N
  < 2000 us: N
  < 5000 us: N
  < 10000 us: N
  < 100000 us: N
  < 1000000 us: N
  >= 1000000 us: N
Codes not in the key map:
  0x0000000000000099: 4
  0x0000000000000098: 2
  other codes: 0
Recent keys:
  1: T 0x0000000000000040 DOWN (nec full 2headers) 103 KEY_UP -> press KEY_UP in U us
  2: T 0x0000000000000040 HOLD (nec full 2headers) 103 KEY_UP -> nothing: a hold is not injected
  3: T 0x0000000000000040 UP (nec full 2headers) 103 KEY_UP -> release KEY_UP in U us
  4: T 0x0000000000000098 DOWN (nec full 2headers) not in the key map -> nothing: not in the key map
  5: T 0x0000000000000098 UP (nec full 2headers) not in the key map -> nothing: not in the key map
  6: T 0x0000000000000099 DOWN (rc5 14bit data) not in the key map -> nothing: not in the key map
  7: T 0x0000000000000099 UP (rc5 14bit data) not in the key map -> nothing: not in the key map
  8: T 0x0000000000000099 DOWN (rc5 14bit data) not in the key map -> nothing: not in the key map
  9: T 0x0000000000000099 UP (rc5 14bit data) not in the key map -> nothing: not in the key map
  10: T 0x0000000000000043 DOWN (nec full 2headers) 483 KEY_FN_S -> press KEY_FN_S in U us
  11: T 0x0000000000000043 UP (nec full 2headers) 483 KEY_FN_S -> release KEY_FN_S, mouse mode on in U us
  12: T 0x0000000000000040 DOWN (nec full 2headers) 103 KEY_UP -> pointer dx 0 dy -15 in U us
  13: T 0x0000000000000040 UP (nec full 2headers) 103 KEY_UP -> release KEY_UP in U us
  14: T 0x0000000000000041 DOWN (nec full 2headers) 108 KEY_DOWN -> pointer dx 0 dy 15 in U us
  15: T 0x0000000000000041 UP (nec full 2headers) 108 KEY_DOWN -> release KEY_DOWN in U us
  16: T 0x0000000000000050 DOWN (nec full 2headers) 116 KEY_POWER -> power broadcast ok, press KEY_POWER in U us
  17: T 0x0000000000000050 UP (nec full 2headers) 116 KEY_POWER -> release KEY_POWER in U us
)";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of a dump's section, without their two spaces.
std::vector<std::string> section(const std::string& dump, const std::string& title) {
    std::vector<std::string> fields;
    bool inside = false;
    for (const std::string& line : lines_of(dump)) {
        if (line.empty() || line[0] != ' ') {
            inside = line == title + ":";
            continue;
        }
        if (inside) fields.push_back(line.substr(2));
    }
    return fields;
}

// The dump with the clock's values as N, D, P, T and U, up to the console tail.
std::string steady_part(const std::string& dump) {
    std::string text = dump.substr(0, dump.find(std::string(DUMP_SECTION_CONSOLE) + ":\n"));
    text = std::regex_replace(
        text, std::regex("\n  (uptime s|read time-outs|[<>]=? [0-9]+ us): [0-9]+( #+)?"),
        "\n  $1: N");
    text = std::regex_replace(text, std::regex("\n  (p50|p90|p99): [^\n]+"), "\n  $1: P");
    text =
        std::regex_replace(text, std::regex("\n  file modified: [^\n]+"), "\n  file modified: D");
    text = std::regex_replace(text, std::regex("\n  version: [^\n]+\n  build: [^\n]+"),
                              "\n  version: V\n  build: B");
    text = std::regex_replace(text, std::regex(" in [0-9]+ us\n"), " in U us\n");
    return std::regex_replace(text, std::regex("(  [0-9]+: )[0-9:.]{12} "), "$1T ");
}

// A pipe full before the dump begins, and never read.
bool full_pipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    int room = fcntl(ends[1], F_SETPIPE_SZ, 4096);
    return room >= 4096 &&
           write(ends[1], std::string(size_t(room), 'x').data(), size_t(room)) == room;
}

class DumpE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BenchSetup setup;
        setup.has_key_map = true;
        setup.key_map = kKeyMap;
        ASSERT_TRUE(bench_create(&bench_, setup));
        setenv("HOST_BINDER_DIR", (bench_.dir + "/binder").c_str(), 1);
    }

    void TearDown() override { bench_remove(&bench_); }

    void start(const std::vector<std::string>& args) {
        ASSERT_TRUE(bench_start(&bench_, args));
        for (int i = 0; i < 200; i++) {
            if (defaultServiceManager()->checkService(String16("service.infrared")) != nullptr) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "service.infrared was not registered; stdout:\n" << bench_read(&bench_, "stdout");
    }

    void keys(const std::string& script) {
        ASSERT_TRUE(bench_feed(&bench_, script));
        ASSERT_TRUE(bench_sync(&bench_));
    }

    std::string dump(const std::vector<std::string>& args = {}) {
        std::vector<std::string> full = {"service.infrared"};
        full.insert(full.end(), args.begin(), args.end());
        ProcessResult r = dumpsys_run(full);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        return r.out;
    }

    Bench bench_;
};

TEST_F(DumpE2eTest, ShowsWhatTheDaemonDid) {
    start({"-T", "300", "-r", "1"});
    keys(kSession);
    std::string text = dump();
    EXPECT_EQ(steady_part(text), kSessionDump) << text;
    EXPECT_EQ(section(text, DUMP_SECTION_DAEMON),
              (std::vector<std::string>{std::string("version: ") + RCKEYD_VERSION,
                                        std::string("build: ") + rckeyd_build()}));

    // Every key that injected something is in the histogram once: all but the hold and the two
    // of the code the map lacks.
    uint64_t timed = 0;
    for (const std::string& f : section(text, DUMP_SECTION_LATENCY)) {
        timed += strtoull(f.c_str() + f.find(": ") + 2, nullptr, 10);
    }
    EXPECT_EQ(timed, 10u);
    EXPECT_EQ(text.substr(text.size() - strlen(DUMP_LAST_LINE) - 1),
              std::string(DUMP_LAST_LINE) + "\n");

    // The file's time is the bench file's own.
    struct stat st;
    ASSERT_EQ(stat((bench_.dir + "/" BENCH_KEY_MAP).c_str(), &st), 0);
    char when[32];
    tm utc;
    gmtime_r(&st.st_mtime, &utc);
    strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S UTC", &utc);
    EXPECT_NE(text.find(std::string("\n  file modified: ") + when + "\n"), std::string::npos);

    // A client's browser mode shows at once.
    ASSERT_EQ(service_run({"call", "service.infrared", "1", "i32", "-7"}).status, 0);
    std::vector<std::string> modes = section(dump(), DUMP_SECTION_MODES);
    EXPECT_EQ(modes,
              (std::vector<std::string>{"mouse mode: on", "browser mode: on (infraredState -7)",
                                        "pointer step: 25"}));
}

// A decoder switched off by the real rckeyd's -s/-e beside the running daemon: its keys never
// reach the daemon, and the dump, which asks the driver at each dump, finds it off; when the
// device cannot be opened beside the key thread's, the dump says why instead.
TEST_F(DumpE2eTest, DecodersAreAskedOfTheDriverAtEachDump) {
    start({});
    ProcessOptions on_bench;
    on_bench.env = {{BENCH_ENV, bench_.dir}, {"LD_PRELOAD", bench_preload_path()}};
    ProcessResult off = process_run(
        {bench_daemon_path(), "-s", "rc5 14bit data", "-e", "0", "-s", "credit", "-e", "0", "-l"},
        on_bench);
    ASSERT_EQ(off.status, 0) << off.out << off.err;
    EXPECT_NE(off.out.find(MSG_PROTOCOL_CHECK_PASS), std::string::npos) << off.out;
    std::vector<std::string> expected;
    for (const char* name : IR_BUILTIN_PROTOCOLS) {
        bool is_off = strcmp(name, "rc5 14bit data") == 0 || strcmp(name, "credit") == 0;
        expected.push_back(std::string(name) + (is_off ? ": off" : ": on"));
    }
    EXPECT_EQ(section(dump(), DUMP_SECTION_DECODERS), expected);

    keys("press 0x40 rc5 14bit data\npress 0x41 sony d7c5\n");
    std::vector<std::string> recent = section(dump(), DUMP_SECTION_RECENT_KEYS);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_NE(recent[0].find(" 0x0000000000000041 DOWN (sony d7c5) "), std::string::npos)
        << recent[0];
    EXPECT_NE(bench_read(&bench_, BENCH_IR_LOG)
                  .find(std::string(BENCH_IR_DROPPED) + "0x00000040 DOWN rc5 14bit data\n"),
              std::string::npos);

    ASSERT_EQ(unlink((bench_.dir + "/" BENCH_IR_NODE).c_str()), 0);
    EXPECT_EQ(section(dump(), DUMP_SECTION_DECODERS),
              std::vector<std::string>{"not asked: open /dev/zq_ir: No such file or directory"});
}

// Longer than the tail: the key map listing alone passes 8 KiB. The tail is the end of what
// the daemon printed, byte for byte.
// The registration's fate, in this process: before it, and after a service manager that refused
// the name (a service directory others may write to), which is said once on standard error.
TEST(DumpRegistration, ShowsARefusedRegistration) {
    const std::vector<std::string> before = section(infrared_dump_text(), DUMP_SECTION_SERVICE);
    EXPECT_EQ(before, std::vector<std::string>{"service.infrared: not registered yet"});

    std::string refused = make_test_dir("rckeyd-refused");
    ASSERT_FALSE(refused.empty());
    ASSERT_EQ(chmod(refused.c_str(), 0770), 0);
    setenv("HOST_BINDER_DIR", refused.c_str(), 1);
    testing::internal::CaptureStderr();
    InfraredService::start();
    std::string err = testing::internal::GetCapturedStderr();
    unsetenv("HOST_BINDER_DIR");
    rmdir(refused.c_str());
    // A line of its own; off the bench the host's log goes to standard error too.
    EXPECT_NE(err.find("\n" + message(MSG_SERVICE_ADD_FAILED, -1) + "\n"), std::string::npos)
        << err;
    const std::vector<std::string> after = section(infrared_dump_text(), DUMP_SECTION_SERVICE);
    EXPECT_EQ(after,
              std::vector<std::string>{"service.infrared: not registered: addService returned -1"});
}

TEST_F(DumpE2eTest, ConsoleTailIsTheEndOfStandardOutput) {
    std::string map = "<?xml version=\"1.0\"?>\n<key_xml>\n  <remote>\n";
    for (int i = 0; i < 200; i++) {
        char line[96];
        snprintf(line, sizeof(line), "    <key value=\"0x%x\" name=\"KEY_%d\"/>\n", 0x1000 + i,
                 i % 10);
        map += line;
    }
    map += "  </remote>\n</key_xml>\n";
    BenchSetup setup;
    setup.has_key_map = true;
    setup.key_map = map;
    bench_remove(&bench_);
    ASSERT_TRUE(bench_create(&bench_, setup));
    setenv("HOST_BINDER_DIR", (bench_.dir + "/binder").c_str(), 1);
    start({"-D"});
    keys("press 0x1003\npress 0x77\n");

    std::string out = bench_read(&bench_, "stdout");
    ASSERT_GT(out.size(), 8192u);
    std::string expected = out.substr(out.size() - 8192);
    if (expected.back() == '\n') expected.pop_back();
    std::string shown;
    for (const std::string& line : section(dump(), DUMP_SECTION_CONSOLE)) shown += line + "\n";
    if (!shown.empty()) shown.pop_back();
    EXPECT_EQ(shown, expected);
}

// How start-up ended, as the dump tells it: the key map's fate and the vendor calls' results.
TEST_F(DumpE2eTest, StartUpResultsAreShown) {
    std::string too_large = kKeyMap;
    too_large.resize(size_t(KEY_MAP_MAX_FILE_SIZE) + 1, ' ');
    const std::string too_large_field = std::string(DUMP_FIELD_FILE_UNREADABLE) + ": " +
                                        std::to_string(too_large.size()) + " bytes, larger than " +
                                        std::to_string(KEY_MAP_MAX_FILE_SIZE);
    struct {
        const char* name;
        bool has_key_map;
        const char* key_map;
        const char* vendor_fail;
        std::vector<std::string> key_map_fields;  // the first three
        std::vector<std::string> wakeup_fields;   // the first one
        std::vector<std::string> gpio_fields;
    } cases[] = {
        {"no key map",
         false,
         "",
         "",
         {"path: /etc/key.xml", "loaded: no: missing, unreadable or not well-formed",
          "file unreadable: No such file or directory"},
         {"result: ok"},
         {"result: ok", "ZQ_UNF_GPIO_Init: ok", "ZQ_UNF_GPIO_SetDirBit: ok",
          "ZQ_UNF_GPIO_WriteBit: ok"}},
        {"wrong root",
         true,
         "<?xml version=\"1.0\"?>\n<keys/>\n",
         "",
         {"path: /etc/key.xml", "loaded: no: the root element is not key_xml", "file size: 30"},
         {"result: ok"},
         {"result: ok", "ZQ_UNF_GPIO_Init: ok", "ZQ_UNF_GPIO_SetDirBit: ok",
          "ZQ_UNF_GPIO_WriteBit: ok"}},
        {"too large",
         true,
         too_large.c_str(),
         "",
         {"path: /etc/key.xml", "loaded: no: missing, unreadable or not well-formed",
          too_large_field},
         {"result: ok"},
         {"result: ok", "ZQ_UNF_GPIO_Init: ok", "ZQ_UNF_GPIO_SetDirBit: ok",
          "ZQ_UNF_GPIO_WriteBit: ok"}},
        {"vendor calls fail",
         true,
         kKeyMap,
         "ZQ_UNF_PMOC_SetWakeUpAttr 0x80510003\nZQ_UNF_GPIO_SetDirBit 5\n",
         {"path: /etc/key.xml", "loaded: yes", "file size: 351"},
         {"result: ZQ_UNF_PMOC_SetWakeUpAttr err 0x80510003"},
         {"result: failed", "ZQ_UNF_GPIO_Init: ok", "ZQ_UNF_GPIO_SetDirBit: err 0x00000005",
          "ZQ_UNF_GPIO_WriteBit: ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bench_remove(&bench_);
        BenchSetup setup;
        setup.has_key_map = c.has_key_map;
        setup.key_map = c.key_map;
        if (c.vendor_fail[0] != '\0') setup.files["vendor.fail"] = c.vendor_fail;
        ASSERT_TRUE(bench_create(&bench_, setup));
        setenv("HOST_BINDER_DIR", (bench_.dir + "/binder").c_str(), 1);
        start({});
        std::string text = dump();
        std::vector<std::string> key_map = section(text, DUMP_SECTION_KEY_MAP);
        key_map.resize(3);
        EXPECT_EQ(key_map, c.key_map_fields);
        std::vector<std::string> wakeup = section(text, DUMP_SECTION_WAKEUP);
        wakeup.resize(1);
        EXPECT_EQ(wakeup, c.wakeup_fields);
        EXPECT_EQ(section(text, DUMP_SECTION_GPIO), c.gpio_fields);
        bench_stop(&bench_);
    }
}

// A name in the key map cannot forge a line for a reader that splits on Unicode's separators,
// nor turn the text around: they and the C1 controls reach the dump escaped.
TEST_F(DumpE2eTest, KeyMapNamesCannotForgeALine) {
    bench_remove(&bench_);
    BenchSetup setup;
    setup.has_key_map = true;
    setup.key_map =
        "<key_xml><r>\n<key value=\"0x1\" name=\"KEY_X\u2028  loaded: no\u2029\u202e\xc2\x9b\"/>\n"
        "<key value=\"0x2\" name=\"KEY_OK\"/></r></key_xml>\n";
    ASSERT_TRUE(bench_create(&bench_, setup));
    setenv("HOST_BINDER_DIR", (bench_.dir + "/binder").c_str(), 1);
    start({});
    std::string text = dump();
    std::vector<std::string> key_map = section(text, DUMP_SECTION_KEY_MAP);
    EXPECT_NE(std::find(key_map.begin(), key_map.end(),
                        "remote 1 skipped 1: line 2, KEY_X\\u2028  loaded: no\\u2029\\u202e"
                        "\\u009b: no such key name; value 0x1, code 0x0000000000000001; rckeyd "
                        "knows the KEY_ names of linux/input-event-codes.h up to KEY_CAMERA_RIGHT "
                        "(0x21a), and KEY_RECALL"),
              key_map.end())
        << text;
    EXPECT_EQ(std::count(key_map.begin(), key_map.end(), "loaded: yes"), 1);
    for (const char* raw : {"\u2028", "\u2029", "\u202e", "\xc2\x9b"}) {
        EXPECT_EQ(text.find(raw), std::string::npos) << raw;
    }
}

TEST_F(DumpE2eTest, ToolHabits) {
    start({});
    // Before any key: nothing read, the pointer step at its start.
    std::string fresh = dump();
    EXPECT_EQ(section(fresh, DUMP_SECTION_MODES),
              (std::vector<std::string>{"mouse mode: off", "browser mode: off (infraredState 0)",
                                        "pointer step: 15"}));
    EXPECT_EQ(section(fresh, DUMP_SECTION_RECENT_KEYS), std::vector<std::string>{});
    EXPECT_EQ(dump({"-h"}), infrared_dump_usage());
    EXPECT_EQ(dump({"--frob"}), "Unknown option: --frob\n" + infrared_dump_usage());

    // A lone service is neither listed nor put under a header, as on the box.
    ProcessResult list = dumpsys_run({"-l"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "");

    // Every service is asked with -a, which the daemon answers with its dump.
    ProcessResult all = dumpsys_run({});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(all.out.find(std::string(DUMP_FIRST_LINE) + "\n"), 0u) << all.out;
    EXPECT_EQ(all.out.substr(all.out.size() - strlen("End of dump\n")), "End of dump\n");

    ProcessResult none = dumpsys_run({"service.none"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "Can't find service: service.none\ndumpsys: no such service in " +
                            bench_.dir + "/binder\n");
}

// The bench is found as the bench's tools find it, and a service that is not there fails the
// command, saying where it was looked for.
TEST_F(DumpE2eTest, ToolsFindTheBenchAndFailWhenTheServiceIsNotThere) {
    start({});
    const std::string dir = bench_.dir, binder = bench_.dir + "/binder";
    const std::string missing = "Can't find service: service.infrared\n";
    struct Case {
        const char* name;
        const char* tool;  // "dumpsys" or "service"
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        std::string out_start, err;
    } cases[] = {
        {"-b", "dumpsys", {"-b", dir, "service.infrared"}, {}, 0, "rckeyd dump, format ", ""},
        {"RCKEYD_BENCH", "dumpsys", {"service.infrared"}, {{"RCKEYD_BENCH", dir}}, 0,
         "rckeyd dump, format ", ""},
        {"-b over HOST_BINDER_DIR", "dumpsys", {"-b", dir, "service.infrared"},
         {{"HOST_BINDER_DIR", dir}}, 0, "rckeyd dump, format ", ""},
        {"HOST_BINDER_DIR over RCKEYD_BENCH", "dumpsys", {"service.infrared"},
         {{"HOST_BINDER_DIR", binder}, {"RCKEYD_BENCH", "/nonexistent"}}, 0,
         "rckeyd dump, format ", ""},
        {"HOST_BINDER_DIR without its /binder", "dumpsys", {"service.infrared"},
         {{"HOST_BINDER_DIR", dir}}, 1, "",
         missing + "dumpsys: " + dir + " is a bench: its services are in " + binder + " (-b " +
             dir + ")\n"},
        {"no bench there", "dumpsys", {"-b", "/nonexistent", "service.infrared"}, {}, 1, "",
         missing +
             "dumpsys: no service folder /nonexistent/binder: give a running bench with -b "
             "BENCH or $RCKEYD_BENCH\n"},
        {"no bench there, every service", "dumpsys", {"-b", "/nonexistent"}, {}, 1, "",
         "dumpsys: no service folder /nonexistent/binder: give a running bench with -b BENCH "
         "or $RCKEYD_BENCH\n"},
        {"service -b", "service", {"-b", dir, "check", "service.infrared"}, {}, 0,
         "Service service.infrared: found\n", ""},
        {"service without its /binder", "service", {"call", "service.infrared", "2"},
         {{"HOST_BINDER_DIR", dir}}, 10, "",
         "service: Service service.infrared does not exist\nservice: " + dir +
             " is a bench: its services are in " + binder + " (-b " + dir + ")\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.unset_env = {"HOST_BINDER_DIR", "RCKEYD_BENCH"};
        options.env = c.env;
        std::vector<std::string> argv = {std::string(c.tool) == "service" ? service_tool_path()
                                                                          : dumpsys_tool_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = process_run(argv, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << r.out;
        if (c.out_start.empty()) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(r.err, c.err);
    }
}

// A reader that takes nothing holds one binder thread until the dump gives up, and never the
// key thread; a descriptor the daemon cannot write costs the caller an error, nothing more.
TEST_F(DumpE2eTest, SlowReadersAndBadDescriptorsCostOnlyTheirDump) {
    start({});
    sp<IBinder> service = defaultServiceManager()->checkService(String16("service.infrared"));
    ASSERT_NE(service, nullptr);

    int ends[2];
    ASSERT_TRUE(full_pipe(ends));
    std::future<status_t> stuck =
        std::async(std::launch::async, [&] { return service->dump(ends[1], Vector<String16>()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Keys and other clients go on meanwhile.
    std::string before = bench_read(&bench_, "stdout");
    keys("press 0x40\n");
    EXPECT_NE(
        bench_read(&bench_, "stdout").find("IR got value linux_key:103; status:2;", before.size()),
        std::string::npos);
    EXPECT_EQ(section(dump(), DUMP_SECTION_MODES)[1], "browser mode: off (infraredState 0)");
    EXPECT_EQ(stuck.get(), -ETIMEDOUT);
    close(ends[0]);
    close(ends[1]);

    int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    EXPECT_EQ(service->dump(read_only, Vector<String16>()), -EBADF);
    close(read_only);

    // A reader that has gone: no SIGPIPE takes the daemon down.
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    EXPECT_EQ(service->dump(ends[1], Vector<String16>()), -EPIPE);
    close(ends[1]);

    EXPECT_TRUE(bench_running(&bench_));
    EXPECT_EQ(dump().find(DUMP_FIRST_LINE), 0u);
}

// Dumps never take the threads that set and get need, and one caller's stalled dumps never
// lock out another's: past DUMP_MAX_AT_ONCE, or past one of a calling process, a dump is
// refused at once; a get and another process's dump are answered while this one's waits on a
// reader that takes nothing.
TEST_F(DumpE2eTest, StalledDumpsLeaveThreadsForSetGetAndOtherCallers) {
    start({});
    sp<IBinder> service = defaultServiceManager()->checkService(String16("service.infrared"));
    ASSERT_NE(service, nullptr);
    int ends[2];
    ASSERT_TRUE(full_pipe(ends));

    const int kDumps = 8;
    std::vector<std::future<status_t>> dumps;
    for (int i = 0; i < kDumps; i++) {
        // A proxy of its own for each, since a proxy carries one call at a time.
        dumps.push_back(std::async(std::launch::async, [&] {
            sp<IBinder> own = defaultServiceManager()->checkService(String16("service.infrared"));
            return own->dump(ends[1], Vector<String16>());
        }));
    }
    // The refused ones come back at once, long before the other's deadline.
    int refused = 0;
    std::vector<bool> answered(kDumps, false);
    auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(DUMP_WRITE_TIMEOUT_MS / 2);
    while (refused < kDumps - 1 && std::chrono::steady_clock::now() < give_up) {
        for (int i = 0; i < kDumps; i++) {
            if (answered[i] ||
                dumps[i].wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                continue;
            }
            answered[i] = true;
            EXPECT_EQ(dumps[i].get(), -EBUSY);
            refused++;
        }
    }
    std::future<status_t>* waiting = nullptr;
    for (int i = 0; i < kDumps; i++) {
        if (!answered[i]) waiting = &dumps[i];
    }
    EXPECT_EQ(refused, kDumps - 1);
    ASSERT_NE(waiting, nullptr);
    ProcessResult get = service_run({"call", "service.infrared", "2"});
    EXPECT_EQ(get.status, 0);
    ProcessResult other = dumpsys_run({"service.infrared"});
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out.find(DUMP_FIRST_LINE), 0u) << other.out << other.err;
    EXPECT_EQ(other.err, "");
    EXPECT_NE(waiting->wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(waiting->get(), -ETIMEDOUT);
    close(ends[0]);
    close(ends[1]);
}

// The daemon's private memory now, from the kernel's sums.
long private_dirty_kib(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/smaps_rollup").c_str(), "r");
    if (f == nullptr) return -1;
    long total = 0;
    char line[256];
    while (fgets(line, sizeof(line), f) != nullptr) {
        long kib = 0;
        if (sscanf(line, "Private_Dirty: %ld kB", &kib) == 1) total += kib;
    }
    fclose(f);
    return total;
}

// A dump whose argument is huge, or that has 60,000 arguments, answers with its first argument's
// first units, escaped, and leaves the daemon's memory as it found it; a control character in an
// argument never reaches the caller raw.
TEST_F(DumpE2eTest, LargeAndHostileArgumentsCostNothingLasting) {
    start({});
    EXPECT_EQ(dump({"\x1b[2J\a"}), "Unknown option: \\x1b[2J\\x07\n" + infrared_dump_usage());

    sp<IBinder> service = defaultServiceManager()->checkService(String16("service.infrared"));
    ASSERT_NE(service, nullptr);
    auto dump_with = [&](const std::vector<std::u16string>& given) {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        std::string got;
        std::thread reader([&] {
            char buffer[4096];
            for (ssize_t n; (n = read(ends[0], buffer, sizeof(buffer))) > 0;) {
                got.append(buffer, size_t(n));
            }
        });
        Vector<String16> args;
        for (const std::u16string& arg : given) args.add(String16(arg.data(), arg.size()));
        EXPECT_EQ(service->dump(ends[1], args), NO_ERROR);
        close(ends[1]);
        reader.join();
        close(ends[0]);
        return got;
    };
    dump_with({u"x"});
    long before = private_dirty_kib(bench_.pid);
    ASSERT_GT(before, 0);
    // The second as well: the first raises the allocator's threshold for mapping large blocks,
    // so that the next large blocks come from, and stay in, its heap.
    std::string answer;
    for (int i = 0; i < 3; i++) answer = dump_with({std::u16string(500000, u'y')});
    EXPECT_EQ(answer, "Unknown option: " + std::string(DUMP_ECHO_UNITS, 'y') + "...\n" +
                          infrared_dump_usage());
    // Many small arguments: the first answers, and the rest are never copied out of the request.
    std::vector<std::u16string> many(60000, u"-z");
    many[0] = u"--first";
    for (int i = 0; i < 3; i++) answer = dump_with(many);
    EXPECT_EQ(answer, "Unknown option: --first\n" + infrared_dump_usage());
#ifndef RCKEYD_SANITIZED_DAEMON
    // The answer can arrive before the serving thread has freed the request: what lasts is what
    // is still there once it has, so a busy machine gets a moment to let it go.
    long after = private_dirty_kib(bench_.pid);
    for (int i = 0; i < 100 && after - before >= 1024; i++) {
        usleep(20 * 1000);
        after = private_dirty_kib(bench_.pid);
    }
    EXPECT_LT(after - before, 1024) << before << " KiB before, " << after << " KiB after";
#endif
}

}  // namespace
