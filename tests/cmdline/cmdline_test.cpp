// The command line end to end: the real daemon on a bench, with what it prints on both
// channels, its exit status and the requests the simulated IR driver received.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../e2e/e2e.h"
#include "bench.h"

namespace {

// Expected texts: "@USAGE@" stands for the usage text with the daemon's path, and a line that
// ends in "*" matches any line that begins with the rest of it.
struct CmdlineCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int exit_status;  // -1: the daemon starts and is still running when stopped
    std::string requests;
    std::map<std::string, std::string> files = {};
    bool ir_node = true;
    std::string keys = "";
    std::string pass_request = "";  // a per-pass line that ir.log must hold
};

std::ostream& operator<<(std::ostream& os, const CmdlineCase& c) { return os << c.name; }

// Start-up with the key map below and the default platform: loader, then wake-up.
const std::string kKeyMap = "<key_xml/>\n";
const std::string kStart = message(MSG_KEY_MAP_ROOT, "key_xml") + message_line(MSG_WAKEUP_SET);
const std::string kOpening = MSG_IR_OPENING;
const std::string kThread = message_line(MSG_IR_THREAD);

const std::string kOpenRequest = "open /dev/zq_ir flags=0x2 -> 0\n";
const std::string kOpenFailedRequest = "open /dev/zq_ir flags=0x2 -> -1 ENOENT\n";
const std::string kCloseRequest = "close -> 0\n";
const std::string kKeyModeRequest = "ioctl 0x40045109 0 -> 0\n";
const std::string kSymbolModeRequest = "ioctl 0x40045109 1 -> 0\n";
// The daemon's own configuration with no option: open, then the fetch mode alone.
const std::string kDefaultRequests = kOpenRequest + kKeyModeRequest;

const std::string kList =
    "Available default protocols list:\n"
    "nec full 2headers\n"
    "nec simple 2headers changshu\n"
    "nec simple uPD6121G like\n"
    "nec simple LC7461MCL13 like\n"
    "nec full dezhou like\n"
    "nec full huizhou like\n"
    "nec simple 2headers gd\n"
    "credit\n"
    "sony d7c5\n"
    "sony d7c8\n"
    "tc9012\n"
    "rc6 32bit data\n"
    "rc6 20bit data\n"
    "rc6 16bit data\n"
    "rc5 14bit data\n"
    "extended rc5 14bit\n";

// Enabling or disabling one protocol and verifying it, as the driver sees it.
std::string PairRequests(const std::string& name, bool enable, int state_word) {
    return kOpenRequest + (enable ? "ioctl 0x4004510a \"" : "ioctl 0x4004510b \"") + name +
           "\" -> 0\n" + "ioctl 0xc004510c \"" + name +
           "\" -> 0 state=" + std::to_string(state_word) + "\n" + kCloseRequest;
}

std::string PairOut(int value, const std::string& name, const char* verdict) {
    return "Try set enable status " + std::to_string(value) + " to protocol " + name + ".\n" +
           "Check it out if we do have set succussfully!\n" + verdict + "\n";
}

std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(CMDLINE_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Expand(std::string text) {
    static const std::string usage = [] {
        std::string format = ReadFixture("usage.txt");
        return format.replace(format.find("%s"), 2, bench_daemon_path());
    }();
    for (size_t at; (at = text.find("@USAGE@")) != std::string::npos;) {
        text.replace(at, 7, usage);
    }
    return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!text.empty() && text.back() != '\n') lines.push_back("<no line end>");
    return lines;
}

bool TextMatches(const std::string& actual, const std::string& expected) {
    if (expected.find("*\n") == std::string::npos) return actual == expected;
    std::vector<std::string> got = SplitLines(actual), want = SplitLines(expected);
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); i++) {
        const std::string& w = want[i];
        bool wild = !w.empty() && w.back() == '*';
        if (wild ? got[i].compare(0, w.size() - 1, w, 0, w.size() - 1) != 0 : got[i] != w) {
            return false;
        }
    }
    return true;
}

struct Outcome {
    int exit_status = -1;
    bool synced = false;
    std::string out, err, ir_log;
};

// Waits for a daemon that is to end by itself; syncs with one that is to keep running.
Outcome RunCase(const CmdlineCase& c) {
    BenchSetup setup;
    setup.ir_node = c.ir_node;
    setup.has_key_map = true;
    setup.key_map = kKeyMap;
    setup.files = c.files;
    Bench bench;
    Outcome run;
    if (!bench_create(&bench, setup) || !bench_start(&bench, c.args)) {
        ADD_FAILURE() << "cannot set up the bench";
        bench_remove(&bench);
        return run;
    }
    bool running = false;
    if (c.exit_status >= 0) {
        run.exit_status = bench_wait(&bench);
    } else {
        run.synced = bench_feed(&bench, c.keys) && bench_sync(&bench);
        running = bench_running(&bench);
        if (!running) run.exit_status = bench_wait(&bench, 0);
    }
    // Read before the stop, whose shutdown is no part of the case.
    run.out = bench_read(&bench, "stdout");
    run.err = bench_read(&bench, "stderr");
    run.ir_log = bench_read(&bench, BENCH_IR_LOG);
    if (running) bench_stop(&bench);
    bench_remove(&bench);
    return run;
}

class CmdlineTest : public testing::TestWithParam<CmdlineCase> {};

TEST_P(CmdlineTest, PrintsExitsAndRequests) {
    const CmdlineCase& c = GetParam();
    Outcome run = RunCase(c);
    std::string out = Expand(c.out);
    EXPECT_TRUE(TextMatches(run.out, out)) << "stdout:\n" << run.out << "expected:\n" << out;
    EXPECT_TRUE(TextMatches(run.err, c.err)) << "stderr:\n" << run.err << "expected:\n" << c.err;
    EXPECT_EQ(run.exit_status, c.exit_status);
    if (c.exit_status < 0) {
        EXPECT_TRUE(run.synced) << "the daemon did not reach its key loop";
    }
    EXPECT_EQ(bench_config_requests(run.ir_log), c.requests);
    if (!c.pass_request.empty()) {
        EXPECT_NE(run.ir_log.find(c.pass_request), std::string::npos) << run.ir_log;
    }
}

std::string CaseName(const testing::TestParamInfo<CmdlineCase>& info) { return info.param.name; }

// Commands that end the process while the command line is parsed.
const CmdlineCase kOneShotCases[] = {
    {"Help", {"-h"}, "@USAGE@", "", 0, ""},
    {"UnknownLetter", {"-x"}, "@USAGE@", "", 0, ""},
    {"MissingArgument", {"-m"}, "@USAGE@", "", 0, ""},
    {"HelpStopsLaterOptions", {"-h", "-l"}, "@USAGE@", "", 0, ""},
    {"List", {"-l"}, kList, "", 0, ""},
    {"OptionBeforeListTakesEffect",
     {"-m", "1", "-l"},
     "key fetch mode set to :1\n" + kList,
     "",
     0,
     ""},
    {"ListStopsLaterOptions", {"-l", "-m", "1"}, kList, "", 0, ""},
    {"GetEnabled",
     {"-g", "credit"},
     "try to get the enable status of credit\nThe status of credit is :enabled\n",
     "",
     0,
     kOpenRequest + "ioctl 0xc004510c \"credit\" -> 0 state=0\n" + kCloseRequest},
    {"GetDisabled",
     {"-g", "sony d7c5"},
     "try to get the enable status of sony d7c5\nThe status of sony d7c5 is :disabled\n",
     "",
     0,
     kOpenRequest + "ioctl 0xc004510c \"sony d7c5\" -> 0 state=1\n" + kCloseRequest,
     {{BENCH_IR_PROTOCOLS, "0 credit\n1 sony d7c5\n"}}},
    {"GetRefusedName",
     {"-g", "no such protocol"},
     "try to get the enable status of no such protocol\n"
     "Fail to get protocol status!\nFail to get protocol status!\n",
     "",
     0,
     kOpenRequest + "ioctl 0xc004510c \"no such protocol\" -> -1 EINVAL\n" + kCloseRequest},
    {"GetWithoutDevice",
     {"-g", "credit"},
     "try to get the enable status of credit\nopen IR err./dev/zq_ir\n"
     "Fail to get protocol status!\n",
     "Fail to open ir device!\n: No such file or directory\n",
     0,
     kOpenFailedRequest,
     {},
     false},
    {"PairBeforeGetTakesEffect",
     {"-s", "credit", "-e", "0", "-g", "credit"},
     "protocol enable status will set to :0\n" + PairOut(0, "credit", "Check pass!") +
         "try to get the enable status of credit\nThe status of credit is :disabled\n",
     "",
     0,
     PairRequests("credit", false, 1) + kOpenRequest +
         "ioctl 0xc004510c \"credit\" -> 0 state=1\n" + kCloseRequest},
};
INSTANTIATE_TEST_SUITE_P(OneShot, CmdlineTest, testing::ValuesIn(kOneShotCases), CaseName);

// The -s/-e pair: applied once both halves are there, after which the daemon starts.
const CmdlineCase kPairCases[] = {
    {"ValueBeforeName",
     {"-e", "1", "-s", "credit"},
     "protocol enable status will set to :1\n" + PairOut(1, "credit", "Check pass!") + kStart +
         kOpening + kThread,
     "",
     -1,
     PairRequests("credit", true, 0) + kDefaultRequests},
    {"LaterNameReplacesWaitingOne",
     {"-s", "tc9012", "-s", "credit", "-e", "0"},
     "protocol enable status will set to :0\n" + PairOut(0, "credit", "Check pass!") + kStart +
         kOpening + kThread,
     "",
     -1,
     PairRequests("credit", false, 1) + kDefaultRequests},
    {"TwoPairs",
     {"-s", "credit", "-e", "1", "-s", "tc9012", "-e", "0"},
     "protocol enable status will set to :1\n" + PairOut(1, "credit", "Check pass!") +
         "protocol enable status will set to :0\n" + PairOut(0, "tc9012", "Check pass!") + kStart +
         kOpening + kThread,
     "",
     -1,
     PairRequests("credit", true, 0) + PairRequests("tc9012", false, 1) + kDefaultRequests},
    {"LoneName", {"-s", "credit"}, kStart + kOpening + kThread, "", -1, kDefaultRequests},
    {"LoneValue",
     {"-e", "1"},
     "protocol enable status will set to :1\n" + kStart + kOpening + kThread,
     "",
     -1,
     kDefaultRequests},
    {"ValueTwoEnablesAndFailsTheCheck",
     {"-e", "2", "-s", "credit"},
     "protocol enable status will set to :2\n" + PairOut(2, "credit", "Check fail!") + kStart +
         kOpening + kThread,
     "",
     -1,
     PairRequests("credit", true, 0) + kDefaultRequests},
    // Beyond the range of int the value holds at the largest int: it enables, where a wrap
    // to 0 would have disabled.
    {"HugeValueStillEnables",
     {"-e", "4294967296", "-s", "credit"},
     "protocol enable status will set to :2147483647\n" +
         PairOut(2147483647, "credit", "Check fail!") + kStart + kOpening + kThread,
     "",
     -1,
     PairRequests("credit", true, 0) + kDefaultRequests},
    {"VerifyFails",
     {"-s", "credit", "-e", "0"},
     "protocol enable status will set to :0\nTry set enable status 0 to protocol credit.\n"
     "Check it out if we do have set succussfully!\nFail to get protocol status!\n"
     "Check fail!\n" +
         kStart + kOpening + kThread,
     "",
     -1,
     kOpenRequest + "ioctl 0x4004510b \"credit\" -> 0\n" +
         "ioctl 0xc004510c \"credit\" -> -1 EIO\n" + kCloseRequest + kDefaultRequests,
     {{BENCH_IR_FAIL, "0xc004510c EIO\n"}}},
    {"RequestFails",
     {"-s", "credit", "-e", "1", "-m", "1"},
     "protocol enable status will set to :1\nTry set enable status 1 to protocol credit.\n"
     "Fail to set enable status of credit\n",
     "Fail to set prot_enable!\n: Input/output error\n",
     255,
     kOpenRequest + "ioctl 0x4004510a \"credit\" -> -1 EIO\n" + kCloseRequest,
     {{BENCH_IR_FAIL, "0x4004510a EIO\n"}}},
    {"WithoutDevice",
     {"-e", "0", "-s", "credit"},
     "protocol enable status will set to :0\nopen IR err./dev/zq_ir\n",
     "Fail to open ir device!\n: No such file or directory\n"
     "Fail to set prot_enable!\n: No such file or directory\n",
     255,
     kOpenFailedRequest,
     {},
     false},
    // Refused by the client without a request; the report names that, not a stale errno.
    {"EmptyNameIsRefused",
     {"-s", "", "-e", "1"},
     "protocol enable status will set to :1\nTry set enable status 1 to protocol .\n"
     "Fail to set enable status of \n",
     "Fail to set prot_enable!\n: Invalid argument\n",
     255,
     kOpenRequest + kCloseRequest},
    {"LongNameIsRefused",
     {"-s", "abcdefghijklmnopqrstuvwxyz012345", "-e", "0"},
     "protocol enable status will set to :0\n"
     "Try set enable status 0 to protocol abcdefghijklmnopqrstuvwxyz012345.\n"
     "Fail to set enable status of abcdefghijklmnopqrstuvwxyz012345\n",
     "Fail to set prot_enable!\n: Invalid argument\n",
     255,
     kOpenRequest + kCloseRequest},
};
INSTANTIATE_TEST_SUITE_P(Pair, CmdlineTest, testing::ValuesIn(kPairCases), CaseName);

// Settings that start-up refuses, after the key map and the wake-up controller.
const CmdlineCase kRefusedCases[] = {
    {"FetchModeTwice",
     {"-m", "0", "-m", "0"},
     "key fetch mode set to :0\nkey fetch mode set to :0\n" + kStart + "fetch mode error!\n@USAGE@",
     "",
     255,
     ""},
    {"FetchModeTwo",
     {"-m", "2"},
     "key fetch mode set to :2\n" + kStart + "fetch mode error!\n@USAGE@",
     "",
     255,
     ""},
    {"FetchModeMinusOne",
     {"-m", "-1"},
     "key fetch mode set to :-1\n" + kStart + "fetch mode error!\n@USAGE@",
     "",
     255,
     ""},
    // Wrapped into int this would read as 1 and pass.
    {"FetchModeBeyondInt",
     {"-m", "4294967297"},
     "key fetch mode set to :2147483647\n" + kStart + "fetch mode error!\n@USAGE@",
     "",
     255,
     ""},
    {"KeyupTwice",
     {"-u", "1", "-u", "1"},
     "keyup event set to 1\nkeyup event set to 1\n" + kStart + "keyup event error!\n@USAGE@",
     "",
     255,
     ""},
    {"KeyupTwo",
     {"-u", "2"},
     "keyup event set to 2\n" + kStart + "keyup event error!\n@USAGE@",
     "",
     255,
     ""},
    {"RepeatTwice",
     {"-r", "1", "-r", "0"},
     "repeat event set to 1\nrepeat event set to 0\n" + kStart +
         "Only -g [-s -e] option can be set more than once!\n@USAGE@",
     "",
     255,
     ""},
    {"IntervalTwice",
     {"-R", "100", "-R", "100"},
     "repeat interval set to 100\nrepeat interval set to 100\n" + kStart +
         "Only -g [-s -e] option can be set more than once!\n@USAGE@",
     "",
     255,
     ""},
    // Passes the check; the client refuses it without a request, and says why.
    {"RepeatTwo",
     {"-r", "2"},
     "repeat event set to 2\n" + kStart + kOpening + "para bEnable is invalid.\n",
     "Fail to set repeat key event!: Invalid argument\n",
     255,
     kOpenRequest},
};
INSTANTIATE_TEST_SUITE_P(Refused, CmdlineTest, testing::ValuesIn(kRefusedCases), CaseName);

// Configuration requests the driver fails: start-up reports each through perror and stops.
const CmdlineCase kRequestFailureCases[] = {
    {"KeyupRequestFails",
     {"-u", "1"},
     "keyup event set to 1\n" + kStart + kOpening,
     "Fail to set keyup event!: Input/output error\n",
     255,
     kOpenRequest + "ioctl 0x40045101 1 -> -1 EIO\n",
     {{BENCH_IR_FAIL, "0x40045101 EIO\n"}}},
    {"RepeatRequestFails",
     {"-r", "1"},
     "repeat event set to 1\n" + kStart + kOpening,
     "Fail to set repeat key event!: Input/output error\n",
     255,
     kOpenRequest + "ioctl 0x40045102 1 -> -1 EIO\n",
     {{BENCH_IR_FAIL, "0x40045102 EIO\n"}}},
    {"IntervalRequestFails",
     {"-R", "100"},
     "repeat interval set to 100\n" + kStart + kOpening,
     "Fail to set repeat interval!: Input/output error\n",
     255,
     kOpenRequest + "ioctl 0x40045103 100 -> -1 EIO\n",
     {{BENCH_IR_FAIL, "0x40045103 EIO\n"}}},
    {"ModuleRequestFails",
     {"-E", "1"},
     "Set ir mode to enable state!\n" + kStart + kOpening,
     "Fail to set enable state of ir module!: Input/output error\n",
     255,
     kDefaultRequests + "ioctl 0x40045104 1 -> -1 EIO\n",
     {{BENCH_IR_FAIL, "0x40045104 EIO\n"}}},
};
INSTANTIATE_TEST_SUITE_P(RequestFailure, CmdlineTest, testing::ValuesIn(kRequestFailureCases),
                         CaseName);

// What start-up sends the driver for the settings given.
const CmdlineCase kConfigCases[] = {
    {"NoOptions",
     {},
     kStart + kOpening + kThread,
     "",
     -1,
     kDefaultRequests,
     {},
     true,
     "",
     "ioctl 0x40045106 200 -> 0\n"},
    {"KeyModeInOrder",
     {"-R", "100", "-r", "0", "-u", "1", "-E", "0"},
     "repeat interval set to 100\nrepeat event set to 0\nkeyup event set to 1\n"
     "Set ir mode to disable state!\n" +
         kStart + kOpening + kThread,
     "",
     -1,
     kOpenRequest +
         "ioctl 0x40045101 1 -> 0\nioctl 0x40045102 0 -> 0\nioctl 0x40045103 100 -> 0\n" +
         kKeyModeRequest + "ioctl 0x40045104 0 -> 0\n"},
    {"KeyupTimeoutNotice",
     {"-U", "300"},
     "keyup timeout set to 300\n" + kStart + kOpening +
         "This version cannot support dynamicly change keyup timeout!\n" + kThread,
     "",
     -1,
     kDefaultRequests},
    {"SymbolModeSendsOnlyTheMode",
     {"-m", "1", "-u", "1", "-U", "300", "-r", "1", "-R", "100"},
     "key fetch mode set to :1\nkeyup event set to 1\nkeyup timeout set to 300\n"
     "repeat event set to 1\nrepeat interval set to 100\n" +
         kStart + kOpening + kThread,
     "",
     -1,
     kOpenRequest + kSymbolModeRequest},
    {"IntervalZero",
     {"-R", "0"},
     "repeat interval set to 0\n" + kStart + kOpening + "prompt:u32TimeoutMs == 0, set to 108\n" +
         kThread,
     "",
     -1,
     kOpenRequest + "ioctl 0x40045103 108 -> 0\n" + kKeyModeRequest},
    {"IntervalLargest",
     {"-R", "4294967295"},
     "repeat interval set to -1\n" + kStart + kOpening +
         "prompt:u32TimeoutMs > 65536, set to 65536\n" + kThread,
     "",
     -1,
     kOpenRequest + "ioctl 0x40045103 65536 -> 0\n" + kKeyModeRequest},
    // As strtoul does with a 32-bit long: held at the largest value, not wrapped to 0.
    {"IntervalBeyond32Bits",
     {"-R", "4294967296"},
     "repeat interval set to -1\n" + kStart + kOpening +
         "prompt:u32TimeoutMs > 65536, set to 65536\n" + kThread,
     "",
     -1,
     kOpenRequest + "ioctl 0x40045103 65536 -> 0\n" + kKeyModeRequest},
    {"ModuleRejectedValueKeepsEarlier",
     {"-E", "1", "-E", "5"},
     "Set ir mode to enable state!\n-E parameter not correct, only 0 or 1 allowed!\n" + kStart +
         kOpening + kThread,
     "",
     -1,
     kDefaultRequests + "ioctl 0x40045104 1 -> 0\n"},
    {"ModuleRejectedValueAlone",
     {"-E", "4294967297"},
     "-E parameter not correct, only 0 or 1 allowed!\n" + kStart + kOpening + kThread,
     "",
     -1,
     kDefaultRequests},
    {"ReadTimeoutLastWins",
     {"-T", "1000", "-T", "50"},
     "read syscall timeout set to 1000\nread syscall timeout set to 50\n" + kStart + kOpening +
         kThread,
     "",
     -1,
     kDefaultRequests,
     {},
     true,
     "",
     "ioctl 0x40045106 50 -> 0\n"},
    {"NoDebugLine",
     {},
     kStart + kOpening + kThread + key_line(0, 0),
     "",
     -1,
     kDefaultRequests,
     {},
     true,
     "down 1234\n"},
    {"DebugLine",
     {"-D"},
     kStart + kOpening + kThread + key_line(0, 0) + debug_line(0x1234, 0, false, "DOWN"),
     "",
     -1,
     kDefaultRequests,
     {},
     true,
     "down 1234\n"},
};
INSTANTIATE_TEST_SUITE_P(Config, CmdlineTest, testing::ValuesIn(kConfigCases), CaseName);

}  // namespace
