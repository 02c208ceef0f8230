// SPDX-License-Identifier: Apache-2.0
// The command line end to end: the real daemon on a bench, with what it prints on both
// channels, its exit status and the requests the simulated IR driver received.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../e2e/e2e.h"
#include "bench.h"

namespace {

// Expected texts: "@USAGE@" stands for the usage text with the daemon's path, and a line that
// ends in "*" matches any line that begins with the rest of it.
struct CmdlineCase {
    // Becomes the last part of the gtest name through CaseName, so it has to be unique within its
    // array and hold only letters, digits and underscores.
    const char* name;
    // Handed to bench_start unchanged. The order is part of the case: "-m 1 -l" prints the fetch
    // mode before the list, while "-l -m 1" prints the list alone.
    std::vector<std::string> args;
    // Goes through Expand before the comparison, so @USAGE@ is filled in here.
    std::string out;
    // Compared as it stands, without Expand; @USAGE@ would be taken literally here.
    std::string err;
    // Also picks the path in RunCase: 0 or more waits for the process to end, a negative value
    // feeds the keys and syncs.
    int exit_status;  // -1: the daemon starts and is still running when stopped
    // Compared with what bench_config_requests picks out of the log, not with the whole log. The
    // read time-out request, for one, is left out of it and has to be checked through
    // pass_request.
    std::string requests;
    // Bench files by name. BENCH_IR_PROTOCOLS presets decoder states ("1 sony d7c5" makes its
    // query answer state=1), and BENCH_IR_FAIL makes a request fail ("0xc004510c EIO").
    std::map<std::string, std::string> files = {};
    // When false, the daemon's open of the IR device fails with ENOENT.
    bool ir_node = true;
    // Fed only when exit_status is negative; a case that waits for the end of the process ignores
    // it.
    std::string keys = "";
    // Searched for in the raw IR log, at whatever place; empty skips the check.
    std::string pass_request = "";  // a per-pass line that ir.log must hold
};

// gtest prints the parameter with this instead of dumping the bytes of the struct. It is found by
// argument-dependent lookup, so it must stay in the same namespace as CmdlineCase.
std::ostream& operator<<(std::ostream& os, const CmdlineCase& c) { return os << c.name; }

// Start-up with the key map below and the default platform: loader, then wake-up.
const std::string kKeyMap = "<key_xml/>\n";
// "key_xml" is the root element of kKeyMap; the two have to change together.
const std::string kStart = message(MSG_KEY_MAP_ROOT, "key_xml") + message_line(MSG_WAKEUP_SET);
// Taken without message_line, so no line end is added to the text here.
const std::string kOpening = MSG_IR_OPENING;
const std::string kThread = message_line(MSG_IR_THREAD);

// The strings from here on are built from one another and then copied into the case arrays.
// Objects of one source file are initialized in the order of their definitions, so a string must
// stay above whatever uses it.
const std::string kOpenRequest = "open /dev/zq_ir flags=0x2 -> 0\n";
const std::string kOpenFailedRequest = "open /dev/zq_ir flags=0x2 -> -1 ENOENT\n";
const std::string kCloseRequest = "close -> 0\n";
// The request codes are written out as numbers, so a changed code in the daemon fails these cases
// instead of changing the expectation along with it.
const std::string kKeyModeRequest = "ioctl 0x40045109 0 -> 0\n";
// Sent for -m 1. In that mode no other configuration request is expected, even with -u, -U, -r and
// -R given.
const std::string kSymbolModeRequest = "ioctl 0x40045109 1 -> 0\n";
// The daemon's own configuration with no option: open, then the fetch mode alone.
const std::string kDefaultRequests = kOpenRequest + kKeyModeRequest;

// These names are literals, not read from IR_BUILTIN_PROTOCOLS, so a changed name or order in what
// -l prints has to be followed here by hand.
const std::string kList = message_line(MSG_PROTOCOL_LIST) +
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

// -g '': every built-in decoder asked through one open, each line as -g NAME prints it; the
// state words and the refused queries come from the driver, by name.
struct EveryDecoder {
    // Both texts grow in the same pass over the decoders, which keeps the printed lines and the
    // driver requests in the same order.
    std::string out, requests;
};
// words gives the driver's state word for a name; a name missing from it counts as 0. A name in
// refused gets the failure texts whatever words says about it.
EveryDecoder EveryDecoderQuery(const std::map<std::string, int>& words,
                               const std::set<std::string>& refused = {}) {
    // One open here and one close after the loop: the queries share a descriptor, unlike separate
    // -g options, which open and close for themselves.
    EveryDecoder e{message_line(MSG_PROTOCOL_QUERY_ALL), kOpenRequest};
    for (const char* name : IR_BUILTIN_PROTOCOLS) {
        std::string quoted = std::string("ioctl 0xc004510c \"") + name + "\" -> ";
        // A refused query costs only its own line. The expectation goes on with the next decoder,
        // so one failure must not end the listing.
        if (refused.count(name) != 0) {
            e.out += message(MSG_PROTOCOL_STATUS_FAILED_OF, name);
            e.requests += quoted + "-1 EIO\n";
            continue;
        }
        // The map is const, so operator[] is not available; count first keeps at() from throwing
        // for a name that is not listed.
        int word = words.count(name) != 0 ? words.at(name) : 0;
        // The word works the other way round from -e: 0 means enabled and other values mean
        // disabled. With {"tc9012", 1} the line says disabled and the request ends in state=1.
        e.out += message(MSG_PROTOCOL_STATUS, name, word == 0 ? "enabled" : "disabled");
        e.requests += quoted + "0 state=" + std::to_string(word) + "\n";
    }
    e.requests += kCloseRequest;
    return e;
}
// The two names with word 1 must match the BENCH_IR_PROTOCOLS file of the GetEveryDecoder case,
// which is what makes the simulated driver answer that way.
const EveryDecoder kEveryDecoder = EveryDecoderQuery({{"sony d7c5", 1}, {"tc9012", 1}});
// For the case where the query request itself is set to fail, so that no decoder gets an answer.
std::set<std::string> AllDecoders() {
    return std::set<std::string>(std::begin(IR_BUILTIN_PROTOCOLS), std::end(IR_BUILTIN_PROTOCOLS));
}

// Enabling or disabling one protocol and verifying it, as the driver sees it.
std::string PairRequests(const std::string& name, bool enable, int state_word) {
    // Set and query travel over the same open. PairRequests("credit", false, 1) gives the open,
    // 0x4004510b for "credit", then 0xc004510c for "credit" answering state=1, then the close.
    // state_word is that answer: 0 after enabling, 1 after disabling.
    return kOpenRequest + (enable ? "ioctl 0x4004510a \"" : "ioctl 0x4004510b \"") + name +
           "\" -> 0\n" + "ioctl 0xc004510c \"" + name +
           "\" -> 0 state=" + std::to_string(state_word) + "\n" + kCloseRequest;
}

// Covers what is printed once both halves of the pair are known. The MSG_PROTOCOL_ENABLE_VALUE
// line appears as soon as -e is parsed, so each case adds it in front. value is the number as
// printed, such as 2, not the enabled or disabled state it leads to.
std::string PairOut(int value, const std::string& name, const char* verdict) {
    return message(MSG_PROTOCOL_SET, value, name.c_str()) + message_line(MSG_PROTOCOL_CHECK) +
           message_line(verdict);
}

// A file that cannot be read gives an empty string and no error of its own.
std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(CMDLINE_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// text is taken by value because the replacements are made in place.
std::string Expand(std::string text) {
    // Read and filled in once, at the first call, then shared by the later cases.
    static const std::string usage = [] {
        std::string format = ReadFixture("usage.txt");
        // usage.txt must hold a %s, the spot for the daemon's path: without one, find returns npos
        // and replace throws std::out_of_range. The first %s alone is replaced.
        return format.replace(format.find("%s"), 2, bench_daemon_path());
    }();
    // Each search starts again from the beginning, so the usage text must not hold @USAGE@ itself,
    // or the loop would not end. The 7 below is the length of that mark.
    for (size_t at; (at = text.find("@USAGE@")) != std::string::npos;) {
        text.replace(at, 7, usage);
    }
    return text;
}

// Lines come without their line ends; an empty text gives no lines at all.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // getline yields the same lines for "a" and "a\n". The extra entry keeps them apart: "a\nb"
    // becomes "a", "b", "<no line end>".
    if (!text.empty() && text.back() != '\n') lines.push_back("<no line end>");
    return lines;
}

// The star counts only directly before a line end, so a star that closes the text without one is
// compared literally.
bool TextMatches(const std::string& actual, const std::string& expected) {
    if (expected.find("*\n") == std::string::npos) return actual == expected;
    std::vector<std::string> got = SplitLines(actual), want = SplitLines(expected);
    // Equal counts keep want[i] in range below, and they mean that a starred line stands for
    // exactly one line, not for several or none.
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); i++) {
        const std::string& w = want[i];
        // back() on an empty string is undefined, hence the test for empty first.
        bool wild = !w.empty() && w.back() == '*';
        // Compares the part before the star. For "abc*" that is three characters: "abcd" matches,
        // and "ab" does not, since compare takes what is there and finds it shorter. A lone "*"
        // compares nothing and matches any line. Lines without a star must be equal in full.
        if (wild ? got[i].compare(0, w.size() - 1, w, 0, w.size() - 1) != 0 : got[i] != w) {
            return false;
        }
    }
    return true;
}

struct Outcome {
    // Stays -1 while the daemon runs, the same value a case uses to ask for that.
    int exit_status = -1;
    // Left false for a daemon that ends by itself; the test does not look at it then.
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
    // A failed create skips the start. Both failures share the cleanup below, so the bench is
    // removed on this path too.
    if (!bench_create(&bench, setup) || !bench_start(&bench, c.args)) {
        // ASSERT macros return without a value and so cannot be used in a function that returns an
        // Outcome; the failure is recorded and a default Outcome handed back.
        ADD_FAILURE() << "cannot set up the bench";
        bench_remove(&bench);
        return run;
    }
    // Still false at the end for a daemon that ended by itself, so that bench_stop is left out for
    // it.
    bool running = false;
    if (c.exit_status >= 0) {
        run.exit_status = bench_wait(&bench);
    } else {
        // The sync is skipped when feeding fails. It has to come before the reads below: without
        // it they could miss what the daemon has yet to print for the keys.
        run.synced = bench_feed(&bench, c.keys) && bench_sync(&bench);
        running = bench_running(&bench);
        // A daemon that ended although it should run is collected here, so the failed comparison
        // shows its real exit status instead of -1.
        if (!running) run.exit_status = bench_wait(&bench, 0);
    }
    // Read before the stop, whose shutdown is no part of the case.
    run.out = bench_read(&bench, "stdout");
    run.err = bench_read(&bench, "stderr");
    run.ir_log = bench_read(&bench, BENCH_IR_LOG);
    // Stopped before the bench is removed from under it.
    if (running) bench_stop(&bench);
    bench_remove(&bench);
    return run;
}

// Holds no state: each case builds and removes a bench of its own in RunCase, so cases do not
// depend on their order.
class CmdlineTest : public testing::TestWithParam<CmdlineCase> {};

// The checks are EXPECTs, so a failing case reports both channels, the exit status and the
// requests together rather than the first difference alone.
TEST_P(CmdlineTest, PrintsExitsAndRequests) {
    const CmdlineCase& c = GetParam();
    Outcome run = RunCase(c);
    std::string out = Expand(c.out);
    EXPECT_TRUE(TextMatches(run.out, out)) << "stdout:\n" << run.out << "expected:\n" << out;
    EXPECT_TRUE(TextMatches(run.err, c.err)) << "stderr:\n" << run.err << "expected:\n" << c.err;
    // For a case that expects -1 this passes only if the daemon was still running after the sync.
    EXPECT_EQ(run.exit_status, c.exit_status);
    if (c.exit_status < 0) {
        // A daemon can be alive and yet stuck before its key loop, which the exit status alone
        // would not show.
        EXPECT_TRUE(run.synced) << "the daemon did not reach its key loop";
    }
    EXPECT_EQ(bench_config_requests(run.ir_log), c.requests);
    if (!c.pass_request.empty()) {
        // Uses the whole log, because requests outside the configuration are filtered out of the
        // comparison above.
        EXPECT_NE(run.ir_log.find(c.pass_request), std::string::npos) << run.ir_log;
    }
}

// Without this gtest would number the cases. With it a case runs by name, as in
// OneShot/CmdlineTest.PrintsExitsAndRequests/Help.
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
     message(MSG_OPTION_FETCH_MODE, 1) + kList,
     "",
     0,
     ""},
    {"ListStopsLaterOptions", {"-l", "-m", "1"}, kList, "", 0, ""},
    {"GetEnabled",
     {"-g", "credit"},
     message(MSG_PROTOCOL_QUERY, "credit") + message(MSG_PROTOCOL_STATUS, "credit", "enabled"),
     "",
     0,
     kOpenRequest + "ioctl 0xc004510c \"credit\" -> 0 state=0\n" + kCloseRequest},
    {"GetDisabled",
     {"-g", "sony d7c5"},
     message(MSG_PROTOCOL_QUERY, "sony d7c5") +
         message(MSG_PROTOCOL_STATUS, "sony d7c5", "disabled"),
     "",
     0,
     kOpenRequest + "ioctl 0xc004510c \"sony d7c5\" -> 0 state=1\n" + kCloseRequest,
     {{BENCH_IR_PROTOCOLS, "0 credit\n1 sony d7c5\n"}}},
    {"GetRefusedName",
     {"-g", "no such protocol"},
     message(MSG_PROTOCOL_QUERY, "no such protocol") + message_line(MSG_PROTOCOL_STATUS_FAILED) +
         message_line(MSG_PROTOCOL_STATUS_FAILED),
     "",
     0,
     kOpenRequest + "ioctl 0xc004510c \"no such protocol\" -> -1 EINVAL\n" + kCloseRequest},
    {"GetWithoutDevice",
     {"-g", "credit"},
     message(MSG_PROTOCOL_QUERY, "credit") + message(MSG_IR_OPEN_ERROR, "/dev/zq_ir") +
         message_line(MSG_PROTOCOL_STATUS_FAILED),
     std::string(MSG_PROTOCOL_OPEN_FAILED) + ": No such file or directory\n",
     0,
     kOpenFailedRequest,
     {},
     false},
    {"GetEveryDecoder",
     {"-g", ""},
     kEveryDecoder.out,
     "",
     0,
     kEveryDecoder.requests,
     {{BENCH_IR_PROTOCOLS, "1 sony d7c5\n1 tc9012\n"}}},
    {"GetEveryDecoderRefused",
     {"-g", ""},
     EveryDecoderQuery({}, AllDecoders()).out,
     "",
     0,
     EveryDecoderQuery({}, AllDecoders()).requests,
     {{BENCH_IR_FAIL, "0xc004510c EIO\n"}}},
    {"GetEveryDecoderWithoutDevice",
     {"-g", ""},
     message_line(MSG_PROTOCOL_QUERY_ALL) + message(MSG_IR_OPEN_ERROR, "/dev/zq_ir") +
         message_line(MSG_PROTOCOL_STATUS_FAILED),
     std::string(MSG_PROTOCOL_OPEN_FAILED) + ": No such file or directory\n",
     0,
     kOpenFailedRequest,
     {},
     false},
    {"PairBeforeGetTakesEffect",
     {"-s", "credit", "-e", "0", "-g", "credit"},
     message(MSG_PROTOCOL_ENABLE_VALUE, 0) + PairOut(0, "credit", MSG_PROTOCOL_CHECK_PASS) +
         message(MSG_PROTOCOL_QUERY, "credit") + message(MSG_PROTOCOL_STATUS, "credit", "disabled"),
     "",
     0,
     PairRequests("credit", false, 1) + kOpenRequest +
         "ioctl 0xc004510c \"credit\" -> 0 state=1\n" + kCloseRequest},
};
// Cases here exit with 0 even when the query is refused or the device cannot be opened; the
// failure shows only in the texts. They hold no start-up lines, since the process ends before the
// key map is loaded.
INSTANTIATE_TEST_SUITE_P(OneShot, CmdlineTest, testing::ValuesIn(kOneShotCases), CaseName);

// The -s/-e pair: applied once both halves are there, after which the daemon starts.
const CmdlineCase kPairCases[] = {
    {"ValueBeforeName",
     {"-e", "1", "-s", "credit"},
     message(MSG_PROTOCOL_ENABLE_VALUE, 1) + PairOut(1, "credit", MSG_PROTOCOL_CHECK_PASS) +
         kStart + kOpening + kThread,
     "",
     -1,
     PairRequests("credit", true, 0) + kDefaultRequests},
    {"LaterNameReplacesWaitingOne",
     {"-s", "tc9012", "-s", "credit", "-e", "0"},
     message(MSG_PROTOCOL_ENABLE_VALUE, 0) + PairOut(0, "credit", MSG_PROTOCOL_CHECK_PASS) +
         kStart + kOpening + kThread,
     "",
     -1,
     PairRequests("credit", false, 1) + kDefaultRequests},
    {"TwoPairs",
     {"-s", "credit", "-e", "1", "-s", "tc9012", "-e", "0"},
     message(MSG_PROTOCOL_ENABLE_VALUE, 1) + PairOut(1, "credit", MSG_PROTOCOL_CHECK_PASS) +
         message(MSG_PROTOCOL_ENABLE_VALUE, 0) + PairOut(0, "tc9012", MSG_PROTOCOL_CHECK_PASS) +
         kStart + kOpening + kThread,
     "",
     -1,
     PairRequests("credit", true, 0) + PairRequests("tc9012", false, 1) + kDefaultRequests},
    {"LoneName", {"-s", "credit"}, kStart + kOpening + kThread, "", -1, kDefaultRequests},
    {"LoneValue",
     {"-e", "1"},
     message(MSG_PROTOCOL_ENABLE_VALUE, 1) + kStart + kOpening + kThread,
     "",
     -1,
     kDefaultRequests},
    {"ValueTwoEnablesAndFailsTheCheck",
     {"-e", "2", "-s", "credit"},
     message(MSG_PROTOCOL_ENABLE_VALUE, 2) + PairOut(2, "credit", MSG_PROTOCOL_CHECK_FAIL) +
         kStart + kOpening + kThread,
     "",
     -1,
     PairRequests("credit", true, 0) + kDefaultRequests},
    // Beyond the range of int the value holds at the largest int: it enables, where a wrap
    // to 0 would have disabled.
    {"HugeValueStillEnables",
     {"-e", "4294967296", "-s", "credit"},
     message(MSG_PROTOCOL_ENABLE_VALUE, 2147483647) +
         PairOut(2147483647, "credit", MSG_PROTOCOL_CHECK_FAIL) + kStart + kOpening + kThread,
     "",
     -1,
     PairRequests("credit", true, 0) + kDefaultRequests},
    {"VerifyFails",
     {"-s", "credit", "-e", "0"},
     message(MSG_PROTOCOL_ENABLE_VALUE, 0) + message(MSG_PROTOCOL_SET, 0, "credit") +
         message_line(MSG_PROTOCOL_CHECK) + message_line(MSG_PROTOCOL_STATUS_FAILED) +
         message_line(MSG_PROTOCOL_CHECK_FAIL) + kStart + kOpening + kThread,
     "",
     -1,
     kOpenRequest + "ioctl 0x4004510b \"credit\" -> 0\n" +
         "ioctl 0xc004510c \"credit\" -> -1 EIO\n" + kCloseRequest + kDefaultRequests,
     {{BENCH_IR_FAIL, "0xc004510c EIO\n"}}},
    {"RequestFails",
     {"-s", "credit", "-e", "1", "-m", "1"},
     message(MSG_PROTOCOL_ENABLE_VALUE, 1) + message(MSG_PROTOCOL_SET, 1, "credit") +
         message(MSG_PROTOCOL_SET_ERROR, "credit"),
     std::string(MSG_PROTOCOL_SET_FAILED) + ": Input/output error\n",
     255,
     kOpenRequest + "ioctl 0x4004510a \"credit\" -> -1 EIO\n" + kCloseRequest,
     {{BENCH_IR_FAIL, "0x4004510a EIO\n"}}},
    {"WithoutDevice",
     {"-e", "0", "-s", "credit"},
     message(MSG_PROTOCOL_ENABLE_VALUE, 0) + message(MSG_IR_OPEN_ERROR, "/dev/zq_ir"),
     std::string(MSG_PROTOCOL_OPEN_FAILED) + ": No such file or directory\n" +
         std::string(MSG_PROTOCOL_SET_FAILED) + ": No such file or directory\n",
     255,
     kOpenFailedRequest,
     {},
     false},
    // Refused by the client without a request; the report names that, not a stale errno.
    {"EmptyNameIsRefused",
     {"-s", "", "-e", "1"},
     message(MSG_PROTOCOL_ENABLE_VALUE, 1) + message(MSG_PROTOCOL_SET, 1, "") +
         message(MSG_PROTOCOL_SET_ERROR, ""),
     std::string(MSG_PROTOCOL_SET_FAILED) + ": Invalid argument\n",
     255,
     kOpenRequest + kCloseRequest},
    {"LongNameIsRefused",
     {"-s", "abcdefghijklmnopqrstuvwxyz012345", "-e", "0"},
     message(MSG_PROTOCOL_ENABLE_VALUE, 0) +
         message(MSG_PROTOCOL_SET, 0, "abcdefghijklmnopqrstuvwxyz012345") +
         message(MSG_PROTOCOL_SET_ERROR, "abcdefghijklmnopqrstuvwxyz012345"),
     std::string(MSG_PROTOCOL_SET_FAILED) + ": Invalid argument\n",
     255,
     kOpenRequest + kCloseRequest},
};
// Half a pair sends no request and start-up goes on. A request that fails ends the daemon with 255
// before start-up, so RequestFails never prints its -m 1; a failed check does not stop it. With -e
// 2 the enable request goes out and the driver answers state=0, yet the verdict is a failure. The
// refused long name has 32 characters, and for it only the open and the close reach the driver.
INSTANTIATE_TEST_SUITE_P(Pair, CmdlineTest, testing::ValuesIn(kPairCases), CaseName);

// Settings that start-up refuses, after the key map and the wake-up controller.
const CmdlineCase kRefusedCases[] = {
    {"FetchModeTwice",
     {"-m", "0", "-m", "0"},
     message(MSG_OPTION_FETCH_MODE, 0) + message(MSG_OPTION_FETCH_MODE, 0) + kStart +
         message_line(MSG_FETCH_MODE_ERROR) + "@USAGE@",
     "",
     255,
     ""},
    {"FetchModeTwo",
     {"-m", "2"},
     message(MSG_OPTION_FETCH_MODE, 2) + kStart + message_line(MSG_FETCH_MODE_ERROR) + "@USAGE@",
     "",
     255,
     ""},
    {"FetchModeMinusOne",
     {"-m", "-1"},
     message(MSG_OPTION_FETCH_MODE, -1) + kStart + message_line(MSG_FETCH_MODE_ERROR) + "@USAGE@",
     "",
     255,
     ""},
    // Wrapped into int this would read as 1 and pass.
    {"FetchModeBeyondInt",
     {"-m", "4294967297"},
     message(MSG_OPTION_FETCH_MODE, 2147483647) + kStart + message_line(MSG_FETCH_MODE_ERROR) +
         "@USAGE@",
     "",
     255,
     ""},
    {"KeyupTwice",
     {"-u", "1", "-u", "1"},
     message(MSG_OPTION_KEYUP_EVENT, 1) + message(MSG_OPTION_KEYUP_EVENT, 1) + kStart +
         message_line(MSG_KEYUP_EVENT_ERROR) + "@USAGE@",
     "",
     255,
     ""},
    {"KeyupTwo",
     {"-u", "2"},
     message(MSG_OPTION_KEYUP_EVENT, 2) + kStart + message_line(MSG_KEYUP_EVENT_ERROR) + "@USAGE@",
     "",
     255,
     ""},
    {"RepeatTwice",
     {"-r", "1", "-r", "0"},
     message(MSG_OPTION_REPEAT_EVENT, 1) + message(MSG_OPTION_REPEAT_EVENT, 0) + kStart +
         message_line(MSG_OPTION_REPEATED) + "@USAGE@",
     "",
     255,
     ""},
    {"IntervalTwice",
     {"-R", "100", "-R", "100"},
     message(MSG_OPTION_REPEAT_INTERVAL, 100) + message(MSG_OPTION_REPEAT_INTERVAL, 100) + kStart +
         message_line(MSG_OPTION_REPEATED) + "@USAGE@",
     "",
     255,
     ""},
    // Passes the check; the client refuses it without a request, and says why.
    {"RepeatTwo",
     {"-r", "2"},
     message(MSG_OPTION_REPEAT_EVENT, 2) + kStart + kOpening + message_line(MSG_IR_FLAG_BAD),
     std::string(MSG_REPEAT_EVENT_FAILED) + ": Invalid argument\n",
     255,
     kOpenRequest},
};
// Each value is printed while it is parsed and judged only after kStart, so both come before the
// error. A repeated option is refused even with the same value, as in "-m 0 -m 0". The empty
// request strings show that these checks come before the device is opened; RepeatTwo gets past
// them, so its log holds the open.
INSTANTIATE_TEST_SUITE_P(Refused, CmdlineTest, testing::ValuesIn(kRefusedCases), CaseName);

// Configuration requests the driver fails: start-up reports each through perror and stops.
const CmdlineCase kRequestFailureCases[] = {
    {"KeyupRequestFails",
     {"-u", "1"},
     message(MSG_OPTION_KEYUP_EVENT, 1) + kStart + kOpening,
     std::string(MSG_KEYUP_EVENT_FAILED) + ": Input/output error\n",
     255,
     kOpenRequest + "ioctl 0x40045101 1 -> -1 EIO\n",
     {{BENCH_IR_FAIL, "0x40045101 EIO\n"}}},
    {"RepeatRequestFails",
     {"-r", "1"},
     message(MSG_OPTION_REPEAT_EVENT, 1) + kStart + kOpening,
     std::string(MSG_REPEAT_EVENT_FAILED) + ": Input/output error\n",
     255,
     kOpenRequest + "ioctl 0x40045102 1 -> -1 EIO\n",
     {{BENCH_IR_FAIL, "0x40045102 EIO\n"}}},
    {"IntervalRequestFails",
     {"-R", "100"},
     message(MSG_OPTION_REPEAT_INTERVAL, 100) + kStart + kOpening,
     std::string(MSG_REPEAT_INTERVAL_FAILED) + ": Input/output error\n",
     255,
     kOpenRequest + "ioctl 0x40045103 100 -> -1 EIO\n",
     {{BENCH_IR_FAIL, "0x40045103 EIO\n"}}},
    {"ModuleRequestFails",
     {"-E", "1"},
     message(MSG_OPTION_MODULE, "enable") + kStart + kOpening,
     std::string(MSG_MODULE_FAILED) + ": Input/output error\n",
     255,
     kDefaultRequests + "ioctl 0x40045104 1 -> -1 EIO\n",
     {{BENCH_IR_FAIL, "0x40045104 EIO\n"}}},
};
// The log stops at the failed request: nothing is sent after it and no close is expected.
// ModuleRequestFails has the fetch mode before its failure because the module request is sent
// last. kThread is missing from the output, as the failure comes before that line, and the usage
// text is not printed for these.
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
     message(MSG_OPTION_REPEAT_INTERVAL, 100) + message(MSG_OPTION_REPEAT_EVENT, 0) +
         message(MSG_OPTION_KEYUP_EVENT, 1) + message(MSG_OPTION_MODULE, "disable") + kStart +
         kOpening + kThread,
     "",
     -1,
     kOpenRequest +
         "ioctl 0x40045101 1 -> 0\nioctl 0x40045102 0 -> 0\nioctl 0x40045103 100 -> 0\n" +
         kKeyModeRequest + "ioctl 0x40045104 0 -> 0\n"},
    {"KeyupTimeoutNotice",
     {"-U", "300"},
     message(MSG_OPTION_KEYUP_TIMEOUT, 300) + kStart + kOpening +
         message_line(MSG_KEYUP_TIMEOUT_UNSUPPORTED) + kThread,
     "",
     -1,
     kDefaultRequests},
    {"SymbolModeSendsOnlyTheMode",
     {"-m", "1", "-u", "1", "-U", "300", "-r", "1", "-R", "100"},
     message(MSG_OPTION_FETCH_MODE, 1) + message(MSG_OPTION_KEYUP_EVENT, 1) +
         message(MSG_OPTION_KEYUP_TIMEOUT, 300) + message(MSG_OPTION_REPEAT_EVENT, 1) +
         message(MSG_OPTION_REPEAT_INTERVAL, 100) + kStart + kOpening + kThread,
     "",
     -1,
     kOpenRequest + kSymbolModeRequest},
    {"IntervalZero",
     {"-R", "0"},
     message(MSG_OPTION_REPEAT_INTERVAL, 0) + kStart + kOpening +
         message_line(MSG_IR_TIMEOUT_ZERO) + kThread,
     "",
     -1,
     kOpenRequest + "ioctl 0x40045103 108 -> 0\n" + kKeyModeRequest},
    {"IntervalLargest",
     {"-R", "4294967295"},
     message(MSG_OPTION_REPEAT_INTERVAL, -1) + kStart + kOpening +
         message_line(MSG_IR_TIMEOUT_CAPPED) + kThread,
     "",
     -1,
     kOpenRequest + "ioctl 0x40045103 65536 -> 0\n" + kKeyModeRequest},
    // As strtoul does with a 32-bit long: held at the largest value, not wrapped to 0.
    {"IntervalBeyond32Bits",
     {"-R", "4294967296"},
     message(MSG_OPTION_REPEAT_INTERVAL, -1) + kStart + kOpening +
         message_line(MSG_IR_TIMEOUT_CAPPED) + kThread,
     "",
     -1,
     kOpenRequest + "ioctl 0x40045103 65536 -> 0\n" + kKeyModeRequest},
    {"ModuleRejectedValueKeepsEarlier",
     {"-E", "1", "-E", "5"},
     message(MSG_OPTION_MODULE, "enable") + message_line(MSG_OPTION_MODULE_BAD) + kStart +
         kOpening + kThread,
     "",
     -1,
     kDefaultRequests + "ioctl 0x40045104 1 -> 0\n"},
    {"ModuleRejectedValueAlone",
     {"-E", "4294967297"},
     message_line(MSG_OPTION_MODULE_BAD) + kStart + kOpening + kThread,
     "",
     -1,
     kDefaultRequests},
    {"ReadTimeoutLastWins",
     {"-T", "1000", "-T", "50"},
     message(MSG_OPTION_READ_TIMEOUT, 1000) + message(MSG_OPTION_READ_TIMEOUT, 50) + kStart +
         kOpening + kThread,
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
// The driver gets the settings in a fixed order, not in that of the command line: KeyModeInOrder
// gives -R, -r, -u, -E and expects key-up, repeat, interval, fetch mode, module. An interval of 0
// is sent as 108 and one of 4294967295 as 65536; the latter prints as -1, its 32 bits read as
// signed. Repeating -T is allowed and the last value counts, so 1000 then 50 sends 50; without -T
// it is 200.
INSTANTIATE_TEST_SUITE_P(Config, CmdlineTest, testing::ValuesIn(kConfigCases), CaseName);

}  // namespace
