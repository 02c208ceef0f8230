// SPDX-License-Identifier: Apache-2.0
// The key path end to end: the real daemon on the bench, from driver records to the printed
// lines, the injected events and the broadcast.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bench.h"
#include "e2e.h"

namespace {

TEST(StartUp, NoOptionsSendsOnlyTheFetchModeAndStartsBothThreads) {
    BenchResult r = bench_run({{}, "", {}});
    EXPECT_TRUE(r.synced);
    EXPECT_EQ(r.exit_status, -1);
    EXPECT_EQ(r.out, std::string(NO_KEY_MAP_OUT) + WAKEUP_OK_OUT + IR_START_OUT);
    EXPECT_EQ(bench_config_requests(r.ir_log),
              "open /dev/zq_ir flags=0x2 -> 0\n"
              "ioctl 0x40045109 0 -> 0\n");
    // The service thread's own lines may fall between these two.
    size_t creating = r.android_log.find(log_record(3, "rckeyd", MSG_LOG_SERVICE_CREATING));
    size_t created = r.android_log.find(log_record(3, "rckeyd", MSG_LOG_SERVICE_CREATED));
    EXPECT_NE(creating, std::string::npos) << r.android_log;
    EXPECT_NE(created, std::string::npos) << r.android_log;
    EXPECT_LT(creating, created) << r.android_log;
    EXPECT_NE(r.android_log.find(log_record(5, "rckeyd", MSG_LOG_KEY_LOOP)), std::string::npos)
        << r.android_log;
    EXPECT_EQ(r.vinput_log, start_releases());
}

TEST(StartUp, EveryReadProgramsTheTimeOutFirst) {
    BenchResult r = bench_run({{}, "down 0x1\nup 0x1\n", {}});
    ASSERT_TRUE(r.synced);
    // The two key reads and the sync read, each right after its time-out request.
    std::string per_pass =
        "ioctl 0x40045106 200 -> 0\nread 56 -> 56\n"
        "ioctl 0x40045106 200 -> 0\nread 56 -> 56\n"
        "ioctl 0x40045106 200 -> 0\nread 56 -> -1 ETIMEDOUT\n";
    // Starting the pattern at the fetch-mode request ties these reads to the very first ones, with
    // nothing in between. It is a search, not an equality, so what the log holds before and after
    // is left open.
    EXPECT_NE(r.ir_log.find("ioctl 0x40045109 0 -> 0\n" + per_pass), std::string::npos) << r.ir_log;
}

struct FailureCase {
    const char* name;
    BenchSetup setup;
    std::string out;
    std::string err;
    std::string requests;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase.
void PrintTo(const FailureCase& c, std::ostream* os) { e2e_print_case(c, os); }

class StartUpFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(StartUpFailure, PrintsItsLinesAndExits255) {
    const FailureCase& c = GetParam();
    BenchResult r = bench_run({{}, "", c.setup});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, c.out);
    // libxml2 adds its own diagnostic for the missing key map before any of ours.
    std::string err = r.err;
    // The warning is dropped only when it opens the text; anywhere else it stays and fails the
    // comparison. If no newline follows, npos + 1 wraps to 0 and nothing is erased.
    size_t xml_warning = err.find("I/O warning");
    if (xml_warning == 0) err.erase(0, err.find('\n') + 1);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(bench_config_requests(r.ir_log), c.requests);
}

BenchSetup without_vinput() {
    BenchSetup s;
    s.vinput_node = false;
    return s;
}
BenchSetup without_ir() {
    BenchSetup s;
    s.ir_node = false;
    return s;
}
// Makes the given driver request fail with error 5, which is EIO on Linux: the case below expects
// "-1 EIO" in the driver log and "Input/output error" on standard error.
BenchSetup failing(const std::string& request) {
    BenchSetup s;
    s.files[BENCH_IR_FAIL] = request + " 5\n";
    return s;
}

// Ends at the opening message, without the thread line that IR_START_OUT adds, because both cases
// using it fail before that line is printed.
const std::string STARTED = NO_KEY_MAP_OUT + WAKEUP_OK_OUT + MSG_IR_OPENING;

// The cases follow the order of start-up. A missing virtual input node ends the run before the key
// map is loaded, so none of STARTED is printed and no driver request is logged. A missing IR node
// fails at the open, a refused fetch mode one request later.
INSTANTIATE_TEST_SUITE_P(
    Table, StartUpFailure,
    testing::Values(FailureCase{"VinputMissing", without_vinput(),
                                message(MSG_VINPUT_OPEN_FAILED, "/dev/vinput") +
                                    message_line(MSG_VINPUT_FATAL),
                                "", ""},
                    FailureCase{"IrNodeMissing", without_ir(),
                                STARTED + message(MSG_IR_OPEN_ERROR, "/dev/zq_ir"),
                                MSG_IR_OPEN_FAILED + std::string(": No such file or directory\n"),
                                "open /dev/zq_ir flags=0x2 -> -1 ENOENT\n"},
                    FailureCase{"FetchModeRefused", failing("0x40045109"),
                                STARTED + message_line(MSG_IR_FETCH_MODE_FAILED),
                                MSG_FETCH_MODE_FAILED + std::string(": Input/output error\n"),
                                "open /dev/zq_ir flags=0x2 -> 0\nioctl 0x40045109 0 -> -1 EIO\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The vinput field leaves out the releases made at start-up; the test puts them in front, choosing
// them by key_map.
struct KeyCase {
    const char* name;
    std::vector<std::string> args;
    bool key_map;
    std::string keys;
    std::string out;     // after start-up
    std::string vinput;  // injected events
    std::string am;      // broadcasts
};
void PrintTo(const KeyCase& c, std::ostream* os) { e2e_print_case(c, os); }

class KeyPath : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyPath, PrintsInjectsAndBroadcasts) {
    const KeyCase& c = GetParam();
    BenchCase bc{c.args, c.keys, c.key_map ? with_two_remotes() : BenchSetup{}};
    BenchResult r = bench_run(bc);
    ASSERT_TRUE(r.synced) << r.out << r.err;
    EXPECT_EQ(e2e_after_startup(r.out), c.out);
    EXPECT_EQ(r.vinput_log, start_releases() + c.vinput);
    EXPECT_EQ(r.am_log, c.am);
}

// Expected once per press of KEY_POWER (116, status 0); its hold and release add no second line.
const std::string BROADCAST = "broadcast -a com.vastel.ledcmd --es data TURNOFF\n";

// Status 0 injects value 1 and status 2 injects value 0; 1, 7 and 9 are printed but inject
// nothing. An unmapped code also prints key 0, so only the debug line's found flag and the
// injected event tell 0x22, mapped to key 0, from 0x99. The wide code is 2^64 + 0x10, whose low 64
// bits, 0x10, give key 116. Symbols keep 32 bits: 0x1ffffffff becomes -1. In symbol mode even
// "down 0x10" prints as the pair 16, 0, with no debug line despite -D.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyPath,
    testing::Values(
        KeyCase{"NoKeyMapEveryKeyIsKeyZeroAndNothingIsInjected",
                {},
                false,
                "down 0x807f00ff\nhold 0x807f00ff\nup 0x807f00ff\nkey 7 0x1\n",
                key_line(0, 0) + key_line(0, 1) + key_line(0, 2) + key_line(0, 7),
                "",
                ""},
        KeyCase{"UnreadableReadsPrintNothing",
                {},
                false,
                "timeout\nshort 55\nshort 0\nfail\ndown 0x5\n",
                key_line(0, 0),
                "",
                ""},
        KeyCase{"CodeWiderThan64BitsKeepsItsLowBits",
                {"-D"},
                true,
                "down 0x10000000000000010\n",
                message_line(MSG_IR_CODE_TOO_WIDE) + (MSG_POWER_KEY + key_line(116, 0)) +
                    debug_line(0x10, 116, true, "DOWN"),
                key_event(116, 1),
                BROADCAST},
        KeyCase{"SymbolModePrintsOnlyTheSymbols",
                {"-m", "1", "-D"},
                true,
                "symbol 100 200\nsymbol 0x1ffffffff 0x80000000\ndown 0x10\n",
                message(MSG_SYMBOLS, 100, 200) + message(MSG_SYMBOLS, -1, INT32_MIN) +
                    message(MSG_SYMBOLS, 16, 0),
                "",
                ""},
        KeyCase{"PressHoldReleaseInjectPressAndRelease",
                {},
                true,
                "down 0x17\nhold 0x17\nkey 9 0x17\nup 0x17\n",
                key_line(115, 0) + key_line(115, 1) + key_line(115, 9) + key_line(115, 2),
                key_event(115, 1) + key_event(115, 0),
                ""},
        KeyCase{"SecondTableWinsLowerIndexWinsWithinATable",
                {},
                true,
                "down 0x20\ndown 0x21\ndown 0xffffffffffffffff\n",
                key_line(10, 0) + key_line(3, 0) + key_line(352, 0),
                key_event(10, 1) + key_event(3, 1) + key_event(352, 1),
                ""},
        KeyCase{"KeyCodeZeroIsFoundAndInjected",
                {"-D"},
                true,
                "up 0x22\nup 0x99\n",
                key_line(0, 2) + debug_line(0x22, 0, true, "UP") + key_line(0, 2) +
                    debug_line(0x99, 0, false, "UP"),
                key_event(0, 0),
                ""},
        KeyCase{"PowerPressBroadcastsBeforeItIsInjected",
                {},
                true,
                "down 0x10\nhold 0x10\nup 0x10\n",
                MSG_POWER_KEY + key_line(116, 0) + key_line(116, 1) + key_line(116, 2),
                key_event(116, 1) + key_event(116, 0),
                BROADCAST},
        KeyCase{"DebugLineCarriesTheProtocolAndStatusWord",
                {"-D"},
                true,
                "hold 0x11 rc6 32bit data\n",
                key_line(103, 1) + debug_line(0x11, 103, true, "HOLD", "rc6 32bit data"),
                "",
                ""}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST(PowerKey, BroadcastIsSentBeforeThePressIsInjected) {
    BenchCase bc{{}, "down 0x17\ndown 0x10\n", with_two_remotes()};
    bc.setup.env["PATH"] = std::string(E2E_SOURCE_DIR "/am-snapshot:") + getenv("PATH");
    BenchResult r = bench_run(bc);
    ASSERT_TRUE(r.synced);
    EXPECT_EQ(r.am_log, BROADCAST);
    EXPECT_EQ(r.files["vinput-at-broadcast"], start_releases() + key_event(115, 1));
    EXPECT_EQ(r.vinput_log, start_releases() + key_event(115, 1) + key_event(116, 1));
}

}  // namespace
