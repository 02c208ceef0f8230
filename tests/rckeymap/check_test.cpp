// SPDX-License-Identifier: Apache-2.0
// rckeymap check as an integrator runs it: each fixtures/NAME.xml through the real binary, its
// standard output against NAME.expected (where a line starting "FILE" stands for the checked
// file's path) and its exit status; the JSON document for scripts; the command line.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "keymap/keymap.h"
#include "messages.h"
#include "run.h"

namespace {

using nlohmann::json;

// The name carries its own extension, because the same directory holds both the .xml inputs and
// the .expected outputs.
std::string fixture(const std::string& name) {
    return std::string(RCKEYMAP_FIXTURE_DIR) + "/" + name;
}

// The expected output with each leading FILE replaced by the path; quiet drops the notes and
// the summary.
std::string expected_for(const std::string& name, const std::string& path, bool quiet) {
    std::string text;
    for (const std::string& line : split_lines(read_file(fixture(name + ".expected")))) {
        // Both tests look at the line before FILE is replaced, so a path that happens to contain
        // such words cannot cause a line to be dropped. Errors and warnings match neither test and
        // stay.
        if (quiet &&
            (line.rfind("FILE: remote ", 0) == 0 || line.find(": note: ") != std::string::npos))
            continue;
        // substr(4) cuts off the four letters of FILE: with the path /m/a.xml, "FILE:5: warning:
        // ..." becomes "/m/a.xml:5: warning: ...". A line with another start passes unchanged, and
        // each line is given a newline again.
        text += (line.rfind("FILE", 0) == 0 ? path + line.substr(4) : line) + "\n";
    }
    return text;
}

// One row of the table at the foot of the parameterized tests. Each row is run by both TEST_P
// bodies, so its status has to hold for the text report, for -q and for --json alike.
struct Case {
    // Serves as the stem of the .xml and .expected files and also as the test's name suffix, so it
    // must be unique and made of letters, digits and underscores only.
    const char* name;
    int status;
    bool parser_complains;  // libxml2's own diagnostics on standard error
};

// googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Case. Without it a failure would show the struct as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The sample lives outside the fixture directory, at a path the build supplies. Only its input is
// special: its expected text is still read from sample.expected among the fixtures.
std::string case_path(const Case& c) {
    return strcmp(c.name, "sample") == 0 ? std::string(RCKEYMAP_SAMPLE)
                                         : fixture(std::string(c.name) + ".xml");
}

class CheckFixture : public testing::TestWithParam<Case> {};

TEST_P(CheckFixture, PrintsExpectedAndExits) {
    const Case& c = GetParam();
    std::string path = case_path(c);

    ProcessResult run = run_tool({"check", path});
    EXPECT_EQ(run.out, expected_for(c.name, path, false));
    EXPECT_EQ(run.status, c.status);
    // Only the path is looked for in libxml2's diagnostics, so their wording may differ between
    // library versions. For the other cases standard error must be empty, which catches stray
    // output.
    if (c.parser_complains)
        EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
    else
        EXPECT_EQ(run.err, "");

    // The second run shows that -q changes what is printed and not the verdict: the status must
    // equal that of the full run.
    ProcessResult quiet = run_tool({"check", "-q", path});
    EXPECT_EQ(quiet.out, expected_for(c.name, path, true));
    EXPECT_EQ(quiet.status, c.status);
}

// The JSON says what the text says: same status, same diagnostics in the same order, same
// remotes and key counts.
TEST_P(CheckFixture, JsonAgreesWithText) {
    const Case& c = GetParam();
    std::string path = case_path(c);
    ProcessResult run = run_tool({"check", "--json", path});
    EXPECT_EQ(run.status, c.status);
    json doc = json::parse(run.out);
    // This has to stop the test, not just record a failure: indexing the non-const document past
    // the end of an empty array would quietly add a null element, and the checks below would then
    // run on that.
    ASSERT_EQ(doc["files"].size(), 1u);
    const json& file = doc["files"][0];
    EXPECT_EQ(doc["status"], c.status);
    EXPECT_EQ(file["status"], c.status);
    EXPECT_EQ(file["path"], path);
    EXPECT_TRUE(file["agrees_with_rckeyd"].get<bool>());
    // libxml2's own message, as it printed it.
    EXPECT_EQ(file["parser_message"], run.err);

    // From here the text report is rebuilt from JSON fields alone and compared as a whole with the
    // .expected file. A field that is missing, altered or out of order therefore shows up as a
    // text difference.
    std::string text;
    for (const json& note : file["diagnostics"]) {
        EXPECT_FALSE(note["id"].get<std::string>().empty()) << note;
        long line = note["line"];
        text += path + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
                note["severity"].get<std::string>() + ": " + note["message"].get<std::string>() +
                "\n";
    }
    // The text prints the remotes after all the diagnostics, so this loop has to follow the one
    // above.
    for (const json& remote : file["remotes"]) {
        size_t keys = remote["key_count"];
        EXPECT_EQ(remote["keys"].size(), keys);
        text += path + ": remote " + remote["name"].get<std::string>() + ": " +
                std::to_string(keys) + (keys == 1 ? " key" : " keys");
        // Wake-up keys are listed once for the whole file, not under their remote. The table value
        // ties each one to its remote, so the counts start from zero for each remote and entries
        // of other tables are passed over.
        size_t wakeup = 0, programmed = 0;
        for (const json& key : file["wakeup"]) {
            if (key["table"] != remote["table"]) continue;
            wakeup++;
            // A bool adds 1 or 0, so this counts the keys marked as programmed.
            programmed += key["programmed"].get<bool>();
        }
        // With 20 keys, 7 of them wake-up keys and 6 programmed, the line ends ": 20 keys, 7
        // wake-up keys (6 of them programmed: the box takes 6 in all)". With no wake-up keys
        // neither part is added, since programmed cannot then be less than wakeup.
        if (wakeup > 0)
            text +=
                ", " + std::to_string(wakeup) + (wakeup == 1 ? " wake-up key" : " wake-up keys");
        if (programmed < wakeup)
            text +=
                " (" + std::to_string(programmed) + " of them programmed: the box takes 6 in all)";
        text += "\n";
    }
    EXPECT_EQ(text, expected_for(c.name, path, false));
}

// A new fixture needs a row here plus its .xml and .expected files. The lambda turns the row's
// name into the test name, so a single case can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Rckeymap, CheckFixture,
                         testing::Values(Case{"sample", 0, false}, Case{"names", 1, false},
                                         Case{"values", 1, false}, Case{"comment_first", 1, false},
                                         Case{"three_remotes", 1, false},
                                         Case{"entities", 1, false}, Case{"duplicates", 1, false},
                                         Case{"too_many", 1, false}, Case{"wakeup", 1, false},
                                         Case{"unknown_names", 1, false},
                                         Case{"nothing_loaded", 2, false},
                                         Case{"no_remote", 2, false}, Case{"wrong_root", 2, false},
                                         Case{"malformed", 2, true}, Case{"empty", 2, true}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Scripts pick diagnostics by id: one id per kind, whatever the text says of the entry.
TEST(RckeymapCheck, JsonNamesEachKindOfDiagnostic) {
    // The ids are compared as a full list, so order and repeats count: six unknown names in a row
    // need six equal ids.
    struct Expect {
        const char* fixture;
        std::vector<std::string> ids;
    };
    for (const Expect& e : std::vector<Expect>{
             {"names.xml",
              {"no-power-key", "no-mouse-key", "unknown-key-name", "unknown-key-name",
               "unknown-key-name", "unknown-key-name", "unknown-key-name", "unknown-key-name",
               "unknown-key-name", "entry-without-name", "attribute-misspelt", "entry-without-name",
               "attribute-misspelt", "value-carried", "empty-name"}},
             {"values.xml",
              {"no-power-key", "no-mouse-key", "value-missing", "value-carried", "code-shadowed",
               "unknown-key-name", "value-carried", "value-not-plain-hex", "value-not-plain-hex",
               "code-shadowed", "value-not-plain-hex", "code-shadowed", "value-not-plain-hex",
               "value-not-plain-hex", "value-not-plain-hex", "code-shadowed"}},
             {"duplicates.xml",
              {"no-power-key", "no-mouse-key", "code-outranked", "code-outranked", "code-shadowed",
               "code-shadowed", "code-shadowed"}},
             {"wakeup.xml",
              {"no-mouse-key", "wakeup-key", "wakeup-key", "wakeup-key", "wakeup-key", "wakeup-key",
               "wakeup-key", "wakeup-key-passed-over"}},
             {"comment_first.xml",
              {"no-power-key", "no-mouse-key", "node-in-remote-place", "remote-ignored"}},
             {"three_remotes.xml",
              {"no-power-key", "no-mouse-key", "remote-ignored", "node-ignored"}},
             {"entities.xml",
              {"no-power-key", "no-mouse-key", "node-in-remote-place", "entity-not-expanded",
               "node-ignored"}},
             {"too_many.xml", {"no-power-key", "no-mouse-key", "entries-past-limit"}},
             {"nothing_loaded.xml",
              {"nothing-loaded", "unknown-key-name", "unknown-key-name", "unknown-key-name",
               "unknown-key-name", "node-in-remote-place"}},
             {"no_remote.xml", {"no-remote", "node-in-remote-place"}},
             {"wrong_root.xml", {"wrong-root"}},
             {"malformed.xml",
              {"not-well-formed", "parser-message", "parser-message", "parser-message"}},
             {"no_such_file.xml", {"unreadable"}},
         }) {
        // Names the fixture in a failure message, because all the fixtures share the one assertion
        // below.
        SCOPED_TRACE(e.fixture);
        json doc = json::parse(run_tool({"check", "--json", fixture(e.fixture)}).out);
        std::vector<std::string> ids;
        for (const json& note : doc["files"][0]["diagnostics"]) ids.push_back(note["id"]);
        EXPECT_EQ(ids, e.ids);
    }
}

// "-" is standard input, reported as <stdin>, libxml2's messages too; options go anywhere.
TEST(RckeymapCheck, ReadsStandardInputAndTakesOptionsAnywhere) {
    std::string names = fixture("names.xml");
    ProcessResult from_file = run_tool({"check", names});
    // The second argument of run_tool names the file that becomes the tool's standard input.
    ProcessResult from_stdin = run_tool({"check", "-"}, names);
    std::string expected;
    // Each report line starts with the path the tool was given. Cutting off names.size()
    // characters and putting <stdin> in front turns "PATH:5: warning" into "<stdin>:5: warning",
    // the only difference allowed between the two runs.
    for (const std::string& line : split_lines(from_file.out))
        expected += "<stdin>" + line.substr(names.size()) + "\n";
    EXPECT_EQ(from_stdin.out, expected);
    EXPECT_EQ(from_stdin.status, 1);

    std::string malformed = fixture("malformed.xml");
    ProcessResult bad = run_tool({"check", "--json", "-"}, malformed);
    EXPECT_EQ(bad.status, 2);
    // Held by value on purpose: the parsed document is a temporary that is gone at the end of this
    // statement, so a reference into it would dangle.
    json file = json::parse(bad.out)["files"][0];
    EXPECT_EQ(file["path"], "<stdin>");
    EXPECT_EQ(file["parser_message"], bad.err);
    // rfind with position 0 can match only at the start, so it acts as a starts-with test. The
    // same idiom is used throughout these tests.
    EXPECT_EQ(bad.err.rfind("<stdin>:5: parser error : ", 0), 0u) << bad.err;

    ProcessResult quiet_last = run_tool({"check", names, "-q"});
    EXPECT_EQ(quiet_last.out, run_tool({"check", "-q", names}).out);
    EXPECT_EQ(quiet_last.status, 1);
    ProcessResult json_between = run_tool({"check", RCKEYMAP_SAMPLE, "--json", names});
    EXPECT_EQ(json::parse(json_between.out)["files"].size(), 2u);
    // After --, an option is a file name.
    ProcessResult dashes = run_tool({"check", "--", "-q"});
    // The path is relative, so this relies on there being no file called -q in the directory the
    // test runs in.
    EXPECT_EQ(dashes.out, "-q: error: cannot read the file: No such file or directory\n");
    EXPECT_EQ(dashes.status, 2);
}

TEST(RckeymapCheck, SeveralFilesReportInTurnAndExitWithTheWorst) {
    std::string clean = RCKEYMAP_SAMPLE;
    std::string wakeup = fixture("wakeup.xml");
    std::string missing = fixture("no_such_file.xml");

    // The statuses are 0, 2 and 1 in that order. With the worst in the middle, neither the first
    // nor the last file's status could pass by accident, and the file after the unreadable one
    // must still be reported.
    ProcessResult run = run_tool({"check", clean, missing, wakeup});
    EXPECT_EQ(run.out, expected_for("sample", clean, false) + missing +
                           ": error: cannot read the file: No such file or directory\n" +
                           expected_for("wakeup", wakeup, false));
    EXPECT_EQ(run.status, 2);

    // Here the statuses are 0, 1 and 0: a clean last file must not reset the result.
    EXPECT_EQ(run_tool({"check", clean, fixture("names.xml"), clean}).status, 1);
    ProcessResult directory = run_tool({"check", RCKEYMAP_FIXTURE_DIR});
    EXPECT_EQ(directory.out, std::string(RCKEYMAP_FIXTURE_DIR) +
                                 ": error: cannot read the file: is a directory\n");
    EXPECT_EQ(directory.status, 2);
    // A FIFO is refused at once, as the daemon refuses it, instead of waiting for a writer.
    std::string fifo = testing::TempDir() + "rckeymap_check_fifo.xml";
    // A FIFO left behind by an interrupted run would make mkfifo fail with EEXIST.
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would hang the
    // test here instead of failing it.
    ProcessResult pipe = run_tool({"check", fifo});
    unlink(fifo.c_str());
    EXPECT_EQ(pipe.out, fifo + ": error: cannot read the file: is not a regular file\n");
    EXPECT_EQ(pipe.status, 2);

    ProcessResult both = run_tool({"check", "--json", clean, missing});
    json doc = json::parse(both.out);
    EXPECT_EQ(doc["status"], 2);
    ASSERT_EQ(doc["files"].size(), 2u);
    EXPECT_EQ(doc["files"][0]["status"], 0);
    EXPECT_EQ(doc["files"][1]["loaded"], false);
    EXPECT_EQ(doc["files"][1]["diagnostics"][0]["message"],
              "cannot read the file: No such file or directory");
}

// File text and paths can hold anything; the document stays valid JSON and says it exactly.
TEST(RckeymapCheck, JsonEscapesWhatTheFileAndPathHold) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir_template[] = "/tmp/rckeymap_json_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    // The name holds quotes, a backslash, a tab, a newline and the byte 0xff, which can occur in a
    // Linux file name but never in valid UTF-8.
    std::string path = std::string(dir_template) + "/a \"quoted\\\" na\tme\n\xff.xml";
    {
        FILE* out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // The remote's element name is multi-byte UTF-8. The first key's name decodes to KEY_
        // followed by a quote, a backslash, a tab and the DEL character, and the second key is an
        // ordinary one that must still load.
        fputs(
            "<key_xml>\n  <t\xc3\xa9l\xc3\xa9\xe9\x81\xa5\xe6\x8e\xa7>\n"
            "    <key value=\"0x1\" name=\"KEY_&quot;\\&#9;&#x7f;\"/>\n"
            "    <key value=\"0x2\" name=\"KEY_OK\"/>\n  "
            "</t\xc3\xa9l\xc3\xa9\xe9\x81\xa5\xe6\x8e\xa7>\n"
            "</key_xml>\n",
            out);
        fclose(out);
    }
    ProcessResult run = run_tool({"check", "--json", path});
    // The file and directory are removed before the checks, so a failing assertion leaves nothing
    // behind.
    unlink(path.c_str());
    rmdir(dir_template);

    EXPECT_EQ(run.status, 1);
    json doc = json::parse(run.out);  // throws, failing the test, on invalid JSON or UTF-8
    const json& file = doc["files"][0];
    // JSON text must be UTF-8, so the lone 0xff byte arrives as U+FFFD, the replacement character,
    // whose encoding is ef bf bd. The rest of the path comes back byte for byte.
    EXPECT_EQ(file["path"], std::string(dir_template) + "/a \"quoted\\\" na\tme\n\xef\xbf\xbd.xml");
    EXPECT_EQ(file["remotes"][0]["name"], "t\xc3\xa9l\xc3\xa9\xe9\x81\xa5\xe6\x8e\xa7");
    std::string unknown;
    for (const json& note : file["diagnostics"])
        if (note["id"] == "unknown-key-name") unknown = note["message"];
    // Only the part before the first semicolon is compared. The message escapes the name itself,
    // apart from JSON's own escaping: after parsing, the tab is still the four characters \x09 and
    // DEL is \x7f.
    EXPECT_EQ(unknown.substr(0, unknown.find(';')),
              "unknown key name \"KEY_\\\"\\\\\\x09\\x7f\": the entry is skipped");
    // The entry with the unknown name takes no place in the list, so index 0 is the second entry
    // of the file. The code is written with all 16 hex digits.
    EXPECT_EQ(file["remotes"][0]["keys"][0]["ir_code"], "0x0000000000000002");
    // Raw control characters never reach the document.
    for (char c : run.out) EXPECT_FALSE(c != '\n' && static_cast<unsigned char>(c) < 0x20);
}

// On a terminal or in a log, the file's text can neither steer the terminal (C1 controls such
// as CSI and NEL) nor forge or disguise a line (line separators, a bidirectional override):
// the report escapes them, libxml2's context lines too, and the JSON keeps them as they are.
TEST(RckeymapCheck, TextEscapesWhatWouldSteerATerminalOrForgeALine) {
    char dir_template[] = "/tmp/rckeymap_text_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    // The characters are U+009B, U+0085, U+2028 and U+202E in UTF-8. The literal is split after
    // \x9b because a hex escape takes in every hex digit that follows, and would swallow the 31.
    const std::string name =
        "KEY_\xc2\x9b"
        "31m\xc2\x85\xe2\x80\xa8  loaded: no\xe2\x80\xae";
    ASSERT_TRUE(
        write_file(dir + "/names.xml",
                   "<key_xml>\n  <r>\n    <key value=\"0x1\" name=\"" + name +
                       "\"/>\n    <key value=\"0x2\" name=\"KEY_OK\"/>\n  </r>\n</key_xml>\n"));
    // The bare < before the newline makes the file malformed, so libxml2 quotes this line, control
    // characters included, as context for its error.
    ASSERT_TRUE(write_file(dir + "/broken.xml",
                           "<key_xml>\xc2\x9b"
                           "31m\xe2\x80\xa8<\n"));
    ProcessResult names = run_tool({"check", dir + "/names.xml"});
    ProcessResult broken = run_tool({"check", dir + "/broken.xml"});
    ProcessResult json_run = run_tool({"check", "--json", dir + "/names.xml"});
    unlink((dir + "/names.xml").c_str());
    unlink((dir + "/broken.xml").c_str());
    rmdir(dir.c_str());

    EXPECT_EQ(names.status, 1);
    // Each dangerous character must appear as six visible ones, a backslash, u and four hex
    // digits, while the harmless text around it is unchanged.
    EXPECT_NE(
        names.out.find("unknown key name \"KEY_\\u009b31m\\u0085\\u2028  loaded: no\\u202e\""),
        std::string::npos)
        << names.out;
    EXPECT_EQ(broken.status, 2);
    EXPECT_NE(broken.err.find("\\u009b31m\\u2028<"), std::string::npos) << broken.err;
    // Both streams of both runs are searched, since the report goes to standard output and
    // libxml2's messages to standard error.
    for (const std::string& text : {names.out, names.err, broken.out, broken.err}) {
        for (const char* raw : {"\xc2\x9b", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xae"}) {
            EXPECT_EQ(text.find(raw), std::string::npos) << text;
        }
    }
    std::string message;
    json doc = json::parse(json_run.out);
    for (const json& note : doc["files"][0]["diagnostics"])
        if (note["id"] == "unknown-key-name") message = note["message"];
    // substr(4) drops the KEY_ prefix and leaves the raw characters. Parsing has already undone
    // any JSON escapes, so this fails only if the tool put its visible text escapes into the
    // message.
    EXPECT_NE(message.find(name.substr(4)), std::string::npos) << message;
}

// A file past the largest size the daemon reads is refused in the daemon's own words, from a
// path or from standard input, whose copy stops there (an endless one too).
TEST(RckeymapCheck, TooLargeIsRefusedAsTheDaemonRefusesIt) {
    char expected[128];
    // The format comes from the shared messages header, so a change of the daemon's wording
    // carries over to this test. It must end in a newline, as none is added in the comparisons
    // below.
    snprintf(expected, sizeof expected, MSG_KEY_MAP_TOO_LARGE, KEY_MAP_MAX_FILE_SIZE);
    std::string map = "<key_xml><r><key value=\"0x1\" name=\"KEY_OK\"/></r></key_xml>";
    // Spaces after the root element are legal XML, so the padded map is still well formed and its
    // size, one byte over the limit, is the only reason to refuse it.
    map.resize(size_t(KEY_MAP_MAX_FILE_SIZE) + 1, ' ');
    char path[] = "/tmp/rckeymap_large_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(write_file(path, map));
    ProcessResult named = run_tool({"check", path});
    ProcessResult piped = run_tool({"check", "-"}, path);
    // /dev/zero never reaches end of file: a copy that waited for the end would never return. The
    // message must be the same as for the file that is one byte too large.
    ProcessResult endless = run_tool({"check", "-"}, "/dev/zero");
    unlink(path);
    EXPECT_EQ(named.status, 2);
    EXPECT_EQ(named.out, std::string(path) + ": error: " + expected);
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.out, "<stdin>: error: " + std::string(expected));
    EXPECT_EQ(endless.status, 2);
    EXPECT_EQ(endless.out, piped.out);
}

TEST(RckeymapCheck, UsageOnHelpAndClearErrors) {
    ProcessResult help = run_tool({"-h"});
    EXPECT_EQ(help.out.rfind("usage: rckeymap check [-q] [--json] FILE...\n", 0), 0u) << help.out;
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"check", "learn"}) {
        for (const char* option : {"-h", "--help"}) {
            SCOPED_TRACE(std::string(command) + " " + option);
            ProcessResult run = run_tool({command, option});
            EXPECT_EQ(run.out.rfind(std::string("usage: rckeymap ") + command, 0), 0u) << run.out;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.status, 0);
        }
    }

    // message is looked for anywhere in standard error, so an entry may give just the telling part
    // of a line.
    struct Bad {
        std::vector<std::string> args;
        const char* message;
    };
    for (const Bad& bad : std::vector<Bad>{
             {{}, "rckeymap: no command given\n"},
             {{"chek", RCKEYMAP_SAMPLE}, "rckeymap: unknown command \"chek\"\n"},
             {{"check"}, "rckeymap check: no key map file given\n"},
             {{"check", "-q"}, "rckeymap check: no key map file given\n"},
             {{"check", "-x", RCKEYMAP_SAMPLE}, "invalid option -- 'x'"},
             {{"learn", "-x"}, "invalid option -- 'x'"},
             {{"check", "--jsn", RCKEYMAP_SAMPLE}, "unrecognized option"},
             {{"learn", "extra"}, "rckeymap learn: unexpected argument \"extra\"\n"},
         }) {
        SCOPED_TRACE(bad.args.empty() ? "(none)" : bad.args[0]);
        ProcessResult run = run_tool(bad.args);
        // A command-line error leaves standard output empty, so a script reading it gets no half
        // report, and it exits with 2, as an unreadable file does.
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
        EXPECT_EQ(run.status, 2);
    }
}

// rckeymap check with standard output on a terminal, the environment as given; what it wrote.
std::string check_on_terminal(const std::string& file, const char* no_colour) {
    int master = -1;
    // The child gets the new terminal as standard input, output and error, so the returned string
    // mixes what it writes to the last two.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // The variable is changed in the child only, so the test process keeps its own
        // environment. Null removes it, so that a NO_COLOR set for the test run cannot turn the
        // colours off.
        if (no_colour != nullptr)
            setenv("NO_COLOR", no_colour, 1);
        else
            unsetenv("NO_COLOR");
        execl(RCKEYMAP_BIN, RCKEYMAP_BIN, "check", "-q", file.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process, which exit would run and flush a second time.
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    // On Linux, reading the master side fails with EIO once the child has closed the terminal, so
    // the loop takes an error as the end as well as 0. Reading comes before waitpid because a
    // child with much to write would block on a full terminal buffer.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(master);
    waitpid(pid, nullptr, 0);
    return out;
}

// On a terminal the kind of each diagnostic is in colour, as compilers show it; NO_COLOR, a pipe
// or a file get plain text.
TEST(RckeymapCheck, ColourOnATerminalUnlessNoColor) {
    std::string path = fixture("unknown_names.xml");
    // The line ends in \r\n because the terminal turns each newline written to it into that pair.
    std::string first_plain =
        path +
        ": warning: no entry maps KEY_POWER: the remote cannot turn the box off, and only "
        "KEY_DOT wakes it\r\n";
    std::string coloured = check_on_terminal(path, nullptr);
    // The path with its colon is bold and the word warning bold magenta, each closed by a reset,
    // so the message itself is in the default style.
    EXPECT_EQ(coloured.rfind("\033[1m" + path +
                                 ":\033[0m \033[1;35mwarning:\033[0m no entry maps KEY_POWER: the "
                                 "remote cannot turn the box off, and only KEY_DOT wakes it\r\n",
                             0),
              0u)
        << coloured;
    // When there is a line number it belongs to the same bold stretch as the path.
    EXPECT_NE(coloured.find("\033[1m" + path + ":5:\033[0m \033[1;35mwarning:\033[0m"),
              std::string::npos);
    // Two different values show that the variable's being set is what counts, not a particular
    // word.
    for (const char* no_colour : {"1", "yes"}) {
        std::string plain = check_on_terminal(path, no_colour);
        EXPECT_EQ(plain.rfind(first_plain, 0), 0u) << plain;
        EXPECT_EQ(plain.find('\033'), std::string::npos);
    }
    EXPECT_EQ(run_tool({"check", "-q", path}).out.find('\033'), std::string::npos);
}

// rckeymap keys lists the names the loader knows, and only those: a key map giving every listed
// name, one entry each, loads whole, without an unknown name.
TEST(RckeymapKeys, ListsEveryNameTheLoaderTakes) {
    ProcessResult keys = run_tool({"keys"});
    ASSERT_EQ(keys.status, 0) << keys.err;
    std::vector<std::string> lines = split_lines(keys.out);
    // Each line is a name, a space and its number. These two samples guard against an empty or
    // badly formatted list, which could otherwise pass the comparisons below.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "KEY_POWER 116"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "KEY_FN_S 483"), lines.end());
    std::string xml = "<key_xml>\n<first>\n";
    int entries = 0;
    for (const std::string& line : lines) {
        // A remote holds 300 entries: the rest go to the second.
        if (entries == 300) xml += "</first>\n<second>\n";
        // The running number gives each entry its own value, 4096, 4097 and so on, so no entry
        // shadows another. Only the part of the line before the space is the name.
        xml += "<key value=\"" + std::to_string(0x1000 + entries++) + "\" name=\"" +
               line.substr(0, line.find(' ')) + "\"/>\n";
    }
    // The second remote is opened only when a 301st name turns up, so with exactly 300 names it is
    // still the first that has to be closed.
    xml += std::string(entries > 300 ? "</second>\n" : "</first>\n") + "</key_xml>\n";
    char dir[] = "/tmp/rckeymap-keys.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/all.xml";
    ASSERT_TRUE(write_file(path, xml));
    ProcessResult check = run_tool({"check", "--json", path});
    json doc = json::parse(check.out);
    // Other diagnostics are allowed, and the exit status is not checked: a map holding every name
    // may well draw remarks that have nothing to do with unknown names.
    for (const json& d : doc["files"][0]["diagnostics"]) {
        EXPECT_NE(d["id"], "unknown-key-name") << d["message"];
        EXPECT_NE(d["id"], "entry-skipped") << d["message"];
    }
    // The total over both remotes must equal the number of listed names. This also catches entries
    // lost in another way, such as by running past a remote's limit.
    size_t loaded = 0;
    for (const json& remote : doc["files"][0]["remotes"]) loaded += remote["keys"].size();
    EXPECT_EQ(loaded, lines.size());
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
