// The key map checker as an integrator runs it: each fixtures/NAME.xml through the real binary,
// its standard output against NAME.expected (where a line starting "FILE" stands for the
// checked file's path) and its exit status; and its key counts against the daemon's own loader.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keymap/keymap.h"

namespace {

// A file that cannot be opened reads as empty text, just as an empty one does, so a missing
// .expected file shows up only as a mismatch with the output.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Line ends are dropped and a final one adds no empty line: "a\nb\n" and "a\nb" both give two
// lines. Callers put the "\n" back themselves.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct CheckRun {
    // Stays -1 when the fork fails or a signal ends the child, so such a run matches none of the
    // exit statuses 0, 1 and 2 the tests expect.
    int status = -1;
    std::string out, err;
};

// A temporary file for one stream of the child, removed with the object.
struct Capture {
    std::string path;
    int fd;
    // mkstemp writes the chosen name over the X's in place, so path is taken from the buffer only
    // after the call.
    Capture() {
        char name[] = "/tmp/keymap_check_test_XXXXXX";
        fd = mkstemp(name);
        path = name;
    }
    ~Capture() {
        if (fd >= 0) close(fd);
        unlink(path.c_str());
    }
};

// Files rather than pipes take the two streams, so the child can write any amount and the parent
// can wait for its end before it reads anything.
CheckRun run_check(const std::vector<std::string>& args) {
    Capture out, err;
    CheckRun run;
    pid_t pid = fork();
    if (pid == 0) {
        // The pointers borrow from args, which outlives the execv; the casts are there only
        // because execv takes non-const strings, and the list must end in a null pointer.
        std::vector<char*> argv = {const_cast<char*>(KEYMAP_CHECK_BIN)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // With /dev/null as standard input, a child that reads it gets end of file at once instead
        // of waiting on the terminal.
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out.fd, 1);
        dup2(err.fd, 2);
        execv(KEYMAP_CHECK_BIN, argv.data());
        // Reached only when execv fails. _exit leaves out the exit handlers and stdio flushes
        // inherited from the test process, which would otherwise run twice.
        _exit(127);
    }
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        run.status = WEXITSTATUS(wstatus);
    // Opening by path starts at offset 0; the descriptor in Capture shares its offset with the
    // child, which has moved it to the end.
    run.out = read_file(out.path);
    run.err = read_file(err.path);
    return run;
}

// The expected output with each leading FILE replaced by the path.
std::string expected_for(const std::string& name, const std::string& path, bool quiet) {
    std::string text;
    for (const std::string& line :
         split_lines(read_file(std::string(KEYMAP_CHECK_FIXTURE_DIR) + "/" + name + ".expected"))) {
        // The quiet run is held to the same .expected file less its per-remote summary lines, so
        // one fixture serves both runs.
        if (quiet && line.rfind("FILE: remote ", 0) == 0) continue;
        // Only a FILE at the very start is replaced, and the 4 skips those letters: for /a.xml,
        // "FILE: remote A: 2 keys" becomes "/a.xml: remote A: 2 keys".
        text += (line.rfind("FILE", 0) == 0 ? path + line.substr(4) : line) + "\n";
    }
    return text;
}

struct Case {
    const char* name;
    int status;
    bool parser_complains;  // libxml2's own diagnostics on standard error
};

// googletest finds this by argument-dependent lookup and shows the case's name in failures instead
// of the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Only the XML of "sample" lives elsewhere; its .expected file is read from the fixture directory
// like the others.
std::string case_path(const Case& c) {
    return strcmp(c.name, "sample") == 0
               ? std::string(KEYMAP_SAMPLE)
               : std::string(KEYMAP_CHECK_FIXTURE_DIR) + "/" + c.name + ".xml";
}

class FixtureTest : public testing::TestWithParam<Case> {};

TEST_P(FixtureTest, PrintsExpectedAndExits) {
    const Case& c = GetParam();
    std::string path = case_path(c);

    CheckRun run = run_check({path});
    EXPECT_EQ(run.out, expected_for(c.name, path, false));
    EXPECT_EQ(run.status, c.status);
    // Only the path is looked for in the parser's text, so its wording is not pinned; every other
    // case must leave standard error empty.
    if (c.parser_complains)
        EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
    else
        EXPECT_EQ(run.err, "");

    // -q may change what is printed but not the exit status.
    CheckRun quiet = run_check({"-q", path});
    EXPECT_EQ(quiet.out, expected_for(c.name, path, true));
    EXPECT_EQ(quiet.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(KeymapCheck, FixtureTest,
                         testing::Values(Case{"sample", 0, false}, Case{"names", 1, false},
                                         Case{"values", 1, false}, Case{"comment_first", 1, false},
                                         Case{"three_remotes", 1, false},
                                         Case{"entities", 1, false}, Case{"duplicates", 1, false},
                                         Case{"too_many", 1, false}, Case{"wakeup", 0, false},
                                         Case{"no_remote", 2, false}, Case{"wrong_root", 2, false},
                                         Case{"malformed", 2, true}, Case{"empty", 2, true}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(KeymapCheck, SeveralFilesReportInTurnAndExitWithTheWorst) {
    std::string clean = KEYMAP_SAMPLE;
    std::string wakeup = std::string(KEYMAP_CHECK_FIXTURE_DIR) + "/wakeup.xml";
    std::string missing = std::string(KEYMAP_CHECK_FIXTURE_DIR) + "/no_such_file.xml";

    // The unreadable file stands between two that exit 0, so the result shows both that the worst
    // status wins over a later 0 and that checking goes on after a failure.
    CheckRun run = run_check({clean, missing, wakeup});
    EXPECT_EQ(run.out, expected_for("sample", clean, false) + missing +
                           ": error: cannot read the file: No such file or directory\n" +
                           expected_for("wakeup", wakeup, false));
    EXPECT_EQ(run.status, 2);

    // Here the statuses are 0, 1 and 0, and the 1 must survive the last file.
    CheckRun warnings =
        run_check({clean, std::string(KEYMAP_CHECK_FIXTURE_DIR) + "/names.xml", clean});
    EXPECT_EQ(warnings.status, 1);
    CheckRun directory = run_check({KEYMAP_CHECK_FIXTURE_DIR});
    EXPECT_EQ(directory.out, std::string(KEYMAP_CHECK_FIXTURE_DIR) +
                                 ": error: cannot read the file: is a directory\n");
    EXPECT_EQ(directory.status, 2);
}

TEST(KeymapCheck, UsageOnHelpNoFileOrUnknownOption) {
    CheckRun help = run_check({"-h"});
    EXPECT_EQ(help.out.rfind("usage: rckeyd-keymap-check [-q] FILE...\n", 0), 0u) << help.out;
    EXPECT_EQ(help.status, 0);

    // A usage error must leave standard output empty and put the whole help text on standard
    // error, where a further message may stand around it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-q"},
          std::vector<std::string>{"-x", KEYMAP_SAMPLE}}) {
        CheckRun run = run_check(args);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(help.out), std::string::npos) << run.err;
        EXPECT_EQ(run.status, 2);
    }
}

// What the checker counts per remote is what the daemon's loader stores, for every fixture of
// both this tool and the loader.
TEST(KeymapCheck, SummaryAgreesWithTheLoader) {
    int files = 0;
    for (const char* dir : {KEYMAP_CHECK_FIXTURE_DIR, KEYMAP_FIXTURE_DIR}) {
        DIR* listing = opendir(dir);
        ASSERT_NE(listing, nullptr) << dir;
        while (dirent* item = readdir(listing)) {
            std::string name = item->d_name;
            // The length test comes first because size() - 4 would wrap round for a shorter name.
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
            std::string path = std::string(dir) + "/" + name;
            SCOPED_TRACE(path);
            files++;

            // A table the loader does not reach keeps this name.
            KeyMapTable tables[KEY_MAP_TABLE_COUNT] = {};
            // The marker, not a count of 0, tells an unreached table, so a remote that loads with
            // no keys still gives its "0 keys" line to compare.
            for (KeyMapTable& table : tables) strcpy(table.name, "(untouched)");
            // The loader's own messages are captured and thrown away; only the tables matter here.
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            key_map_load_path(path.c_str(), tables, KEY_MAP_TABLE_COUNT);
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();

            std::string loaded;
            for (const KeyMapTable& table : tables) {
                if (strcmp(table.name, "(untouched)") == 0) continue;
                loaded += std::string(table.name) + ": " + std::to_string(table.count) +
                          (table.count == 1 ? " key\n" : " keys\n");
            }
            // "PATH: remote NAME: N keys", up to the wake-up count; no name holds a comma.
            std::string summary;
            std::string prefix = path + ": remote ";
            // A line "PATH: remote A: 3 keys, ..." is cut to "A: 3 keys"; without a comma find
            // gives npos and the whole rest is kept. Remotes are compared in order, as both sides
            // are joined in sequence.
            for (const std::string& line : split_lines(run_check({path}).out)) {
                if (line.rfind(prefix, 0) != 0) continue;
                std::string rest = line.substr(prefix.size());
                summary += rest.substr(0, rest.find(',')) + "\n";
            }
            EXPECT_EQ(summary, loaded);
        }
        closedir(listing);
    }
    // Keeps the test from passing on directories that hold few fixtures or none.
    EXPECT_GT(files, 20);
}

}  // namespace
