// SPDX-License-Identifier: Apache-2.0
// One convention for every tool a person runs beside the daemon: -h and --help print the usage
// on standard output and exit 0; a usage error names its reason on standard error's first line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

namespace {

struct Tool {
    std::string name;  // as the tool names itself in its errors
    std::string path;
};

std::vector<Tool> tools() {
    std::string bin = RCKEYD_BIN_DIR "/", scripts = RCKEYD_SOURCE_DIR "/scripts/";
    std::vector<Tool> all;
    for (const char* name : {"rckeyd-bench", "rckeyd-key", "rckeyd-remote", "service", "dumpsys"})
        all.push_back({name, bin + name});
    for (const char* name : {"demo", "bench", "soak", "fuzz"})
        all.push_back({std::string("scripts/") + name, scripts + name});
    return all;
}

ProcessResult run(const Tool& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {tool.path};
    if (tool.name.rfind("scripts/", 0) == 0) argv = {"/bin/sh", tool.path};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.unset_env = {"RCKEYD_BENCH"};
    return process_run(argv, options);
}

TEST(ToolUsage, HelpGoesToStandardOutput) {
    for (const Tool& tool : tools()) {
        for (const char* help : {"-h", "--help"}) {
            SCOPED_TRACE(tool.name + " " + help);
            ProcessResult r = run(tool, {help});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(ToolUsage, EveryUsageErrorSaysWhy) {
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int status;
        std::string first_line;  // after "<tool>: " (the path, for a program)
    } cases[] = {
        {"rckeyd-bench", {"-x"}, 2, "unknown option -x"},
        {"rckeyd-bench", {"--frob"}, 2, "unknown option --frob"},
        {"rckeyd-bench", {"-k"}, 2, "-k needs an argument"},
        {"rckeyd-bench", {"-E", "NOVALUE"}, 2, "-E wants NAME=VALUE"},
        {"rckeyd-key", {"press", "0x17"}, 2, "no bench: give -b BENCH or set RCKEYD_BENCH"},
        {"rckeyd-key", {"-b", "/nonexistent"}, 2, "no item: give one, or -f SCRIPT"},
        {"rckeyd-key", {"-b", "/nonexistent", "-f", "-", "up", "1"}, 2,
         "-f SCRIPT takes no item besides"},
        {"rckeyd-key", {"-q"}, 2, "unknown option -q"},
        {"rckeyd-remote", {}, 2, "-k KEYMAP or -b DIR is needed"},
        {"rckeyd-remote", {"-b"}, 2, "-b needs an argument"},
        {"rckeyd-remote", {"--frob"}, 2, "unknown option --frob"},
        {"rckeyd-remote", {"-r", "3", "-k", "x"}, 2,
         "-r wants 1 or 2, the remote of the key map, not 3"},
        {"service", {}, 10, "no command"},
        {"dumpsys", {"-t", "soon"}, 255,
         "-t wants a whole number of seconds from 1 to 86400, not soon"},
        {"dumpsys", {"-T"}, 255,
         "-T wants a whole number of milliseconds from 1 to 86400000, not nothing"},
        {"dumpsys", {"-l", "service.infrared"}, 255, "-l lists the services: it takes no SERVICE"},
        {"dumpsys", {"-x"}, 255, "bad option -x"},
        {"scripts/bench", {"--slow"}, 2, "unknown argument --slow"},
        {"scripts/soak", {"many"}, 2, "KEYS must be a whole number, not 'many'"},
        {"scripts/fuzz", {"1m"}, 2, "SECONDS must be a whole number, not '1m'"},
    };
    for (const Case& c : cases) {
        for (const Tool& tool : tools()) {
            if (tool.name != c.tool) continue;
            SCOPED_TRACE(tool.name + " " + testing::PrintToString(c.args));
            ProcessResult r = run(tool, c.args);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.out, "");
            std::string self = tool.name.rfind("scripts/", 0) == 0 ||
                                       tool.name == "service" || tool.name == "dumpsys"
                                   ? tool.name
                                   : tool.path;
            EXPECT_EQ(r.err.substr(0, r.err.find('\n')), self + ": " + c.first_line) << r.err;
        }
    }
}

}  // namespace
