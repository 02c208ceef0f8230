// SPDX-License-Identifier: Apache-2.0
// One convention for every tool a person runs beside the daemon: -h and --help print the usage
// on standard output and exit 0; a usage error names its reason on standard error's first line;
// bash completes every option the usage names.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "rckeyd_devices.h"
#include "version.h"

namespace {

// The name does more than label errors: the prefix "scripts/" decides how run() starts the tool
// and whether VersionNamesTheBuild skips it, and the test of usage errors looks its cases up by
// it.
struct Tool {
    std::string name;  // as the tool names itself in its errors
    std::string path;
};

// The tools the shared tests loop over. A case in EveryUsageErrorSaysWhy finds its path here, so
// its tool name must equal one of these exactly. rckeymap is absent and is added by hand where it
// is wanted.
std::vector<Tool> tools() {
    std::string bin = RCKEYD_BIN_DIR "/", scripts = RCKEYD_SOURCE_DIR "/scripts/";
    std::vector<Tool> all;
    for (const char* name :
         {"rckeyd-bench", "rckeyd-key", "rckeyd-remote", "rckeyd-service", "rckeyd-dumpsys"})
        all.push_back({name, bin + name});
    for (const char* name : {"demo", "bench", "soak", "fuzz", "pointer-plot"})
        all.push_back({std::string("scripts/") + name, scripts + name});
    return all;
}

// Runs one tool to its end and hands back its status, output and errors for the tests to compare.
// argv[0] is the full path for a program, which matters where a tool names itself by the path it
// was started with.
ProcessResult run(const Tool& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {tool.path};
    // A script goes to sh as a file to read, so it needs neither its execute bit nor its #! line.
    if (tool.name.rfind("scripts/", 0) == 0) argv = {"/bin/sh", tool.path};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    // A bench set in the caller's shell would change the outcome: the case that expects "no bench:
    // give -b BENCH or set RCKEYD_BENCH" needs the variable gone.
    options.unset_env = {"RCKEYD_BENCH"};
    return process_run(argv, options);
}

// build/bin goes on a person's PATH: a name there that a system folder has too would hide the
// system's command (Debian's service, for one).
TEST(ToolUsage, TheProgramsFolderHidesNoSystemCommand) {
    DIR* dir = opendir(RCKEYD_BIN_DIR);
    ASSERT_NE(dir, nullptr);
    std::set<std::string> names;
    // The name is copied into the set at once, because the entry readdir returns may be
    // overwritten by the next call. The dot check drops "." and ".." along with hidden files.
    for (dirent* e; (e = readdir(dir)) != nullptr;)
        if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(dir);
    // Proof that the right folder was read and is built: with an empty set the loop below would
    // pass without checking anything.
    EXPECT_EQ(names.count("rckeyd-dumpsys"), 1u);
    for (const std::string& name : names) {
        for (const char* system : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin",
                                   "/sbin", "/bin"}) {
            std::string path = std::string(system) + "/" + name;
            // access returns 0 when the file exists and may be executed, so anything else passes.
            // The answer depends on the machine running the test: a copy of a program installed in
            // one of these folders fails it too.
            EXPECT_NE(access(path.c_str(), X_OK), 0) << path << " is hidden by build/bin";
        }
    }
}

TEST(ToolUsage, HelpGoesToStandardOutput) {
    for (const Tool& tool : tools()) {
        for (const char* help : {"-h", "--help"}) {
            SCOPED_TRACE(tool.name + " " + help);
            ProcessResult r = run(tool, {help});
            EXPECT_EQ(r.status, 0) << r.err;
            // rfind with position 0 can match at the very start and nowhere else, so this reads as
            // "starts with"; the same idiom serves throughout these tests.
            EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
}

// --version names the daemon's version and build, as the dump does, whatever the tool.
TEST(ToolUsage, VersionNamesTheBuild) {
    std::vector<Tool> all = tools();
    all.push_back({"rckeymap", RCKEYD_BIN_DIR "/rckeymap"});
    for (const Tool& tool : all) {
        if (tool.name.rfind("scripts/", 0) == 0) continue;
        SCOPED_TRACE(tool.name);
        ProcessResult r = run(tool, {"--version"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The whole text must match, to the last newline.
        EXPECT_EQ(r.out, rckeyd_version_text(tool.name.c_str()));
        // The start is also spelled out here, so a change of format inside rckeyd_version_text
        // fails even if the tool prints the same changed text.
        EXPECT_EQ(r.out.rfind(tool.name + " (rckeyd) " + RCKEYD_VERSION + "\nbuild: commit ", 0),
                  0u);
        EXPECT_EQ(r.err, "");
    }
}

// Runs each wrong command line of the table and checks three things: the exit status, an empty
// standard output, and the first line of standard error.
TEST(ToolUsage, EveryUsageErrorSaysWhy) {
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        // The status differs by tool: 10 for rckeyd-service, 255 for rckeyd-dumpsys, 2 for the
        // rest of the table.
        int status;
        std::string first_line;  // after "<tool>: " (the path, for a program)
    } cases[] = {
        {"rckeyd-bench", {"-x"}, 2, "unknown option -x"},
        {"rckeyd-bench", {"--frob"}, 2, "unknown option --frob"},
        {"rckeyd-bench", {"-k"}, 2, "-k needs an argument"},
        {"rckeyd-bench", {"-E", "NOVALUE"}, 2, "-E wants NAME=VALUE"},
        {"rckeyd-bench", {"-F", "foo"}, 2, "-F wants NAME=FILE"},
        {"rckeyd-bench", {"-m", "sda"}, 2, "-m wants zq_ir or vinput, not sda"},
        {"rckeyd-bench", {"-F", "=/dev/null"}, 2, "-F wants NAME=FILE"},
        {"rckeyd-bench", {"-F", "../outside=/dev/null"}, 2,
         "-F wants NAME=FILE, NAME a file of the bench, not ../outside"},
        {"rckeyd-bench", {"-F", "..=/dev/null"}, 2,
         "-F wants NAME=FILE, NAME a file of the bench, not .."},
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
        {"rckeyd-service", {}, 10, "no command"},
        {"rckeyd-service", {"-b"}, 10, "-b needs a bench folder"},
        {"rckeyd-dumpsys", {"-t", "soon"}, 255,
         "-t wants a whole number of seconds from 1 to 86400, not soon"},
        {"rckeyd-dumpsys", {"-T"}, 255,
         "-T wants a whole number of milliseconds from 1 to 86400000, not nothing"},
        {"rckeyd-dumpsys", {"-l", "service.infrared"}, 255,
         "-l lists the services: it takes no SERVICE"},
        {"rckeyd-dumpsys", {"-x"}, 255, "bad option -x"},
        {"rckeyd-dumpsys", {"-b"}, 255, "-b needs a bench folder"},
        {"scripts/bench", {"--slow"}, 2, "unknown argument --slow"},
        {"scripts/soak", {"many"}, 2, "KEYS must be a whole number, not 'many'"},
        {"scripts/fuzz", {"1m"}, 2, "SECONDS must be a whole number, not '1m'"},
        {"scripts/pointer-plot", {"-i", "0"}, 2, "-i wants a whole number above 0, not '0'"},
        {"scripts/pointer-plot", {"-o"}, 2, "-o needs an argument"},
    };
    for (const Case& c : cases) {
        for (const Tool& tool : tools()) {
            if (tool.name != c.tool) continue;
            SCOPED_TRACE(tool.name + " " + testing::PrintToString(c.args));
            ProcessResult r = run(tool, c.args);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.out, "");
            // The scripts, rckeyd-service and rckeyd-dumpsys put their short name before the
            // reason; the other programs put the path run() started them with, as in "<path>:
            // unknown option -x".
            std::string self = tool.name.rfind("scripts/", 0) == 0 ||
                                       tool.name == "rckeyd-service" ||
                                       tool.name == "rckeyd-dumpsys"
                                   ? tool.name
                                   : tool.path;
            // Just the first line is compared, so a tool may print more after the reason. Without
            // a newline find gives npos, and substr then takes the whole text.
            EXPECT_EQ(r.err.substr(0, r.err.find('\n')), self + ": " + c.first_line) << r.err;
        }
    }
}

// What bash offers after the words typed (the last one may be empty), with the completion
// loaded and the build's programs first on PATH.
std::set<std::string> completions(const std::string& line) {
    // Does by hand what bash does on Tab: splits the line into COMP_WORDS, points COMP_CWORD at
    // the last word, finds the function registered for the command, calls it and prints COMPREPLY.
    // read drops a trailing blank, so an empty word is added for it: "rckeymap learn -r " becomes
    // four words with COMP_CWORD 3, the empty one after -r. The blank in ${1: -1} is needed, as
    // ${1:-1} would mean a default value. The function is called without arguments.
    std::string script = std::string("PATH=") + RCKEYD_BIN_DIR + ":$PATH; . " RCKEYD_SOURCE_DIR
                         "/tools/completion/rckeyd.bash; read -ra COMP_WORDS <<< \"$1\"; " +
                         "[ \"${1: -1}\" = ' ' ] && COMP_WORDS+=(''); " +
                         "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " +
                         "fn=$(complete -p \"${COMP_WORDS[0]}\" | sed 's/.*-F \\([^ ]*\\).*/\\1/'); " +
                         "$fn; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // After -c and the script, "bash" becomes $0 and the typed line $1, so quotes in the line, as
    // in "rckeyd -s 'tc", reach the script unchanged.
    ProcessResult r = process_run({"/bin/bash", "-c", script, "bash", line});
    std::set<std::string> words;
    std::istringstream in(r.out);
    // With no offers printf still prints one empty line; dropping it makes "nothing offered" an
    // empty set. Order and duplicates are lost in the set.
    for (std::string word; std::getline(in, word);)
        if (!word.empty()) words.insert(word);
    return words;
}

// The options a usage text names: -x and --word, not the words after them.
std::set<std::string> usage_options(const std::string& usage) {
    std::set<std::string> options;
    // The first group wants the start of the text or a character that can't belong to a word, so
    // the "-bench" in "rckeyd-bench" is no option while the "-x" in "[-x]" is. The second group
    // holds the option itself. A letter must follow the dashes, which leaves out a bare "--".
    std::regex option("(^|[^A-Za-z0-9_-])(--?[A-Za-z][A-Za-z-]*)");
    // The default-built iterator marks the end. The matches point into usage, which must outlive
    // the loop.
    for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it)
        options.insert((*it)[2]);
    return options;
}

// The usage lines of a -h text: those before the first description.
std::string usage_lines(const std::string& help) {
    std::istringstream in(help);
    std::string lines;
    for (std::string line; std::getline(in, line);) {
        // Seven blanks are the width of "usage: ", so wrapped lines count as usage. The first line
        // of another kind, an empty one included, ends the search.
        if (line.rfind("usage:", 0) != 0 && line.rfind("or:", 0) != 0 &&
            line.rfind("       ", 0) != 0)
            break;
        lines += line + "\n";
    }
    return lines;
}

TEST(ToolUsage, BashCompletesEveryOptionOfTheUsage) {
    struct Case {
        std::vector<std::string> help;  // the tool's help, from the build's folder
        // Ends in a dash, so that the completion is asked for options.
        std::string typed;
    } cases[] = {
        {{"rckeyd", "-h"}, "rckeyd -"},
        {{"rckeyd-bench", "-h"}, "rckeyd-bench -"},
        {{"rckeyd-key", "-h"}, "rckeyd-key -"},
        {{"rckeyd-remote", "-h"}, "rckeyd-remote -"},
        {{"rckeyd-dumpsys", "-h"}, "rckeyd-dumpsys -"},
        {{"rckeymap", "check", "-h"}, "rckeymap check -"},
        {{"rckeymap", "learn", "-h"}, "rckeymap learn -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::vector<std::string> argv = c.help;
        // c is const, so the program's name gets its folder in a copy.
        argv[0] = RCKEYD_BIN_DIR "/" + argv[0];
        std::string help = process_run(argv).out;
        std::set<std::string> wanted = usage_options(usage_lines(help));
        // If no option were found the loop below would check nothing and pass. A failure here ends
        // the whole test, so later cases don't run.
        ASSERT_FALSE(wanted.empty()) << help;
        std::set<std::string> offered = completions(c.typed);
        // Checked in one direction: the completion may offer more than the usage names.
        for (const std::string& option : wanted) EXPECT_EQ(offered.count(option), 1u) << option;
    }
}

TEST(ToolUsage, BashCompletesCommandsAndValues) {
    struct Case {
        // A trailing blank asks for the next word, as in "rckeymap learn -r "; without it the last
        // word is completed, so "p" gives "press".
        std::string typed;
        // Compared as a whole set, so one offer too many fails as well. An offer replaces the
        // entire typed word, which is why "POWER,VOLUMEU" yields "POWER,VOLUMEUP" and not the last
        // name alone.
        std::set<std::string> offered;
    } cases[] = {
        {"rckeymap ", {"check", "learn", "keys", "-h", "--help", "--version"}},
        {"rckeymap learn -r ", {"1", "2"}},
        {"rckeyd-remote -r ", {"1", "2"}},
        {"rckeyd-key -b /tmp/b p", {"press"}},
        {"rckeyd-key press ", {}},
        {"rckeyd-bench -l -- -m ", {"0", "1"}},
        {"rckeyd-bench -m ", {"zq_ir", "vinput"}},
        {"rckeyd-service ", {"list", "check", "call", "-b", "-h", "--help", "--version"}},
        {"rckeyd-service call -", {"-o", "-n", "-d"}},
        {"rckeyd-service call service.infrared ", {"1", "2"}},
        {"rckeyd-service call service.infrared 1 ", {"i32", "i64", "s16"}},
        {"rckeyd-service -b /tmp/b ", {"list", "check", "call"}},
        {"rckeyd-service -b /tmp/b check ", {"service.infrared"}},
        {"rckeyd-dumpsys service.infrared ", {"-h"}},
        // The decoders as the daemon lists them, quoted for their blanks; -g also takes the
        // empty name, which asks for them all.
        {"rckeyd -g rc6", {"'rc6 32bit data'", "'rc6 20bit data'", "'rc6 16bit data'"}},
        {"rckeyd -s 'tc", {"'tc9012'"}},
        {"rckeyd-bench -- -s cre", {"'credit'"}},
        // The key names of the loader, with or without KEY_ as typed, after a list's comma.
        {"rckeymap learn -k POWER,VOLUMEU", {"POWER,VOLUMEUP"}},
        {"rckeymap learn -k KEY_MU", {"KEY_MUTE", "KEY_MUHENKAN"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(completions(c.typed), c.offered) << c.typed;
    }
    std::set<std::string> every = completions("rckeyd -g ");
    // One more than the decoders, for the empty name. The size catches surplus words, which the
    // lookups below would miss.
    EXPECT_EQ(every.size(), size_t(IR_BUILTIN_PROTOCOL_COUNT + 1));
    // The empty name is offered as two quote characters, so completions() doesn't drop it as an
    // empty line.
    EXPECT_EQ(every.count("''"), 1u);
    for (const char* name : IR_BUILTIN_PROTOCOLS) {
        EXPECT_EQ(every.count("'" + std::string(name) + "'"), 1u) << name;
    }
}

}  // namespace
