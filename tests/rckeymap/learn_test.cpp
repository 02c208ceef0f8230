// SPDX-License-Identifier: Apache-2.0
// rckeymap learn on the bench: the real binary reads the simulated driver through the daemon's
// IR client while the test answers its prompts, as a person with a remote would, and the key map
// it writes is compared byte for byte and then checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "ir/ir.h"
#include "run.h"

namespace {

using nlohmann::json;

// Drives whole sessions of the program in lockstep. A test starts it with bench_start_program,
// waits in expect_output for a prompt, answers with key records through press or with a line
// through type, and appends what should be printed next to a transcript. Standard output is
// compared from its beginning, so the transcript has to keep growing for as long as a run lasts,
// and an answer goes out only once its prompt has been seen. When a run has ended, its exit
// status, standard error and the files it wrote or had to leave alone are compared.
struct Press {
    // An int and not limited to the KEY_STATUS_ values: one test sends 5 among the records of a
    // held button.
    int status;
    // 64 bits wide because codes may need more than 32: 0x1e817ff00, used below, takes 33.
    uint64_t code;
    // Not owned: the tests pass string literals, and press reads them before it returns.
    const char* protocol;
};

// The records in one write, so the tool never sees part of them: what follows the first DOWN
// is already there when it takes it.
void press(const Bench& bench, const std::vector<Press>& presses) {
    // Holds header, record, header, record and so on, with no gap between them, so one write
    // carries the whole sequence in the order of presses.
    std::string frames;
    for (const Press& p : presses) {
        IrKeyRecordBytes record = ir_key_record_pack(p.status, 0, p.code, p.protocol);
        // The length counts the record's bytes alone, not the header in front of them.
        BenchFrameHeader header = {BENCH_FRAME_RECORD, sizeof record.bytes};
        frames.append(reinterpret_cast<const char*>(&header), sizeof header);
        frames.append(reinterpret_cast<const char*>(record.bytes), sizeof record.bytes);
    }
    // 4096 is PIPE_BUF on Linux, the largest write a pipe is sure to take as one piece. A longer
    // sequence could be split, and the promise of a single write would be gone.
    ASSERT_LE(frames.size(), 4096u);
    // A short write would leave half a frame for the reader, so the full count is required. An
    // ASSERT in a helper returns from the helper only: a test that must not go on after a failure
    // wraps the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(write(bench.ir_fd, frames.data(), frames.size()),
              static_cast<ssize_t>(frames.size()));
}

void type(int fd, const std::string& text) {
    // The text goes out as given, so callers add the newline that ends an answer themselves.
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Waits until the tool has printed exactly transcript so far.
void expect_output(Bench* bench, const std::string& transcript) {
    // A steady clock, so setting the system time cannot stretch or cut the ten seconds. When they
    // run out the loop just ends, and the comparison below reports whatever was printed by then.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string out;
    while (std::chrono::steady_clock::now() < deadline) {
        out = bench_read(bench, "stdout");
        // Compares lengths, not text: output that is long enough but wrong fails at once instead
        // of after ten seconds. Text printed after this moment is not seen by this call, but the
        // next one catches it, since it compares from the beginning again.
        if (out.size() >= transcript.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Standard error is added to the failure message, as a program that stopped early usually says
    // why there.
    ASSERT_EQ(out, transcript) << bench_read(bench, "stderr");
}

// The prompt for the n-th of all buttons.
std::string prompt(const std::string& label, int n, int all) {
    // For example, prompt("POWER", 1, 5) gives "Press POWER (1 of 5), or Enter to skip" and a
    // newline. The number is the button's place among those asked for, so it stays the same when a
    // button is asked again.
    return "Press " + label + " (" + std::to_string(n) + " of " + std::to_string(all) +
           "), or Enter to skip\n";
}

// Takes five buttons through different answers: a press with leftovers, a press after stray
// records, a skip, a code used twice, and a line that is no answer. Four are learned and one is
// skipped, which the closing line has to count correctly.
TEST(RckeymapLearn, ScriptedSessionWritesAKeyMapThatChecksClean) {
    Bench bench;
    ASSERT_TRUE(bench_create(&bench, BenchSetup{}));
    std::string output = bench.dir + "/learned.xml";
    // bench_start_program sets this to the descriptor that feeds the program's standard input. The
    // test closes it.
    int in = -1;
    // "mute" is given in lower case while its prompt below shows MUTE. OK and MOUSE are button
    // labels whose keys have other names: the file gets KEY_ENTER and KEY_FN_S for them.
    ASSERT_TRUE(bench_start_program(
        &bench, RCKEYMAP_BIN,
        {"learn", "-o", output, "-n", "tv_remote", "-k", "POWER,OK,mute,VOLUMEUP,MOUSE"}, &in));

    std::string transcript =
        "Learning remote \"tv_remote\" from /dev/zq_ir: 5 buttons. Press each button when asked; "
        "Enter skips one, q and Enter stops.\n" +
        prompt("POWER", 1, 5);
    expect_output(&bench, transcript);
    // Held, released and bounced: only the first DOWN counts, the rest is left over.
    press(bench, {{KEY_STATUS_DOWN, 0xed12ff00, "nec full 2headers"},
                  {KEY_STATUS_HOLD, 0xed12ff00, "nec full 2headers"},
                  {5, 0xed12ff00, "nec full 2headers"},
                  {KEY_STATUS_UP, 0xed12ff00, "nec full 2headers"},
                  {KEY_STATUS_DOWN, 0xed12ff00, "nec full 2headers"}});
    // The last DOWN of the batch must not answer the OK prompt. If it did, the output would go on
    // with a warning that OK gives the same code as POWER.
    transcript += "POWER: 0xed12ff00 (nec full 2headers)\n" + prompt("OK", 2, 5);
    expect_output(&bench, transcript);

    // A hold and a release with no press of their own are no answer, and said once.
    press(bench, {{KEY_STATUS_HOLD, 0x11, "rc5"},
                  {KEY_STATUS_UP, 0x11, "rc5"},
                  {KEY_STATUS_DOWN, 0x800f0422, "rc6 mode0"}});
    // One note covers both the HOLD and the UP, and names the first of them. The DOWN behind them
    // in the same write still answers the prompt. The code 0x11 is printed with at least eight
    // digits, as 0x00000011.
    transcript +=
        "note: the driver sent HOLD with no DOWN (IR code 0x00000011, rc5): a button's code is "
        "taken from its press; release it and press it again\n"
        "OK: 0x800f0422 (rc6 mode0)\n" +
        prompt("MUTE", 3, 5);
    expect_output(&bench, transcript);

    // An empty line is the skip: MUTE counts as not learned and the session moves on to the next
    // button.
    type(in, "\n");
    transcript += "MUTE: skipped\n" + prompt("VOLUMEUP", 4, 5);
    expect_output(&bench, transcript);

    // The code POWER already has. It is refused and VOLUMEUP is asked again under the same number,
    // 4 of 5.
    press(bench, {{KEY_STATUS_DOWN, 0xed12ff00, "nec full 2headers"}});
    transcript +=
        "warning: VOLUMEUP gives IR code 0xed12ff00, as POWER did: one code maps to one key, try "
        "again\n" +
        prompt("VOLUMEUP", 4, 5);
    expect_output(&bench, transcript);
    // Nine hex digits show that the code is kept whole on its way through. Cut to 32 bits it would
    // be printed and written as 0xe817ff00.
    press(bench, {{KEY_STATUS_DOWN, 0x1e817ff00, "nec full 2headers"},
                  {KEY_STATUS_UP, 0x1e817ff00, "nec full 2headers"}});
    transcript += "VOLUMEUP: 0x1e817ff00 (nec full 2headers)\n" + prompt("MOUSE", 5, 5);
    expect_output(&bench, transcript);

    // A line that is neither empty nor q changes nothing: the help line is printed without a new
    // prompt, and MOUSE is still the button being asked for.
    type(in, "what\n");
    transcript += "Press MOUSE on the remote; Enter skips it, q and Enter stops\n";
    expect_output(&bench, transcript);
    // The driver's name goes into an XML comment: no "--", nothing but printable ASCII.
    press(bench, {{KEY_STATUS_DOWN, 0xb34cff00, "odd--name\x01\xff-"}});
    transcript +=
        "MOUSE: 0xb34cff00 (odd-name?\?- )\n"
        "Skipped: MUTE\n"
        "Wrote " +
        output +
        ": remote \"tv_remote\", 4 keys, 1 button not learned; "
        "rckeymap check finds it clean\n";
    expect_output(&bench, transcript);
    // The session has already ended by itself with its last button, so closing the input is only
    // tidying up here. Other tests use it to end a session.
    close(in);
    EXPECT_EQ(bench_wait(&bench), 0);
    EXPECT_EQ(bench_read(&bench, "stderr"), "");

    // The whole file is compared, so the order of the entries counts too: they stand in the order
    // the buttons were asked for, and MUTE has none. The space added after the protocol's last
    // hyphen shows up as two spaces before "-->".
    EXPECT_EQ(
        read_file(output),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<!-- Learnt with rckeymap learn: each key's button and the protocol that decoded "
        "it. -->\n"
        "<key_xml>\n"
        "    <tv_remote>\n"
        "        <key value=\"0xed12ff00\" name=\"KEY_POWER\"/> <!-- POWER, nec full 2headers -->\n"
        "        <key value=\"0x800f0422\" name=\"KEY_ENTER\"/> <!-- OK, rc6 mode0 -->\n"
        "        <key value=\"0x1e817ff00\" name=\"KEY_VOLUMEUP\"/> <!-- VOLUMEUP, nec full "
        "2headers -->\n"
        "        <key value=\"0xb34cff00\" name=\"KEY_FN_S\"/> <!-- MOUSE, odd-name?\?-  -->\n"
        "    </tv_remote>\n"
        "</key_xml>\n");
    struct stat st;
    ASSERT_EQ(stat(output.c_str(), &st), 0);
    // st_mode also holds the file's type, so it is masked down to the permission bits before
    // comparing.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A separate run of the checker has to agree with the verdict the session printed: no output
    // and status 0.
    ProcessResult check = run_tool({"check", "-q", output});
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.status, 0);

    // Decoded keys asked for, nothing else configured.
    EXPECT_EQ(bench_config_requests(bench_read(&bench, BENCH_IR_LOG)),
              "open /dev/zq_ir flags=0x2 -> 0\n"
              "ioctl 0x40045109 0 -> 0\n"
              "close -> 0\n");
    bench_remove(&bench);
}

// q ends the session early and keeps what was learned; -f lets it replace a file.
TEST(RckeymapLearn, StopsEarlyAndOverwritesOnlyWhenAsked) {
    // Both runs share one bench and one output path: the first must leave the file alone, the
    // second may replace it.
    Bench bench;
    ASSERT_TRUE(bench_create(&bench, BenchSetup{}));
    std::string output = bench.dir + "/key.map";
    ASSERT_TRUE(write_file(output, "old\n"));
    int in = -1;
    ASSERT_TRUE(
        bench_start_program(&bench, RCKEYMAP_BIN, {"learn", "-o", output, "-k", "POWER,1"}, &in));
    // Waits before closing the input, so the program has to give up by itself. The refusal comes
    // before the banner, as the empty standard output below shows, so nobody presses buttons for a
    // file that cannot be written.
    EXPECT_EQ(bench_wait(&bench), 1);
    close(in);
    EXPECT_EQ(bench_read(&bench, "stderr"),
              "rckeymap learn: " + output + " exists: -f overwrites it\n");
    EXPECT_EQ(bench_read(&bench, "stdout"), "");
    EXPECT_EQ(read_file(output), "old\n");

    // The same command with -f added. The first run printed nothing to standard output, so none of
    // its text can be mistaken for this run's.
    ASSERT_TRUE(bench_start_program(&bench, RCKEYMAP_BIN,
                                    {"learn", "-f", "-o", output, "-k", "POWER,1"}, &in));
    std::string transcript =
        "Learning remote \"remote\" from /dev/zq_ir: 2 buttons. Press each button when asked; "
        "Enter skips one, q and Enter stops.\n" +
        prompt("POWER", 1, 2);
    expect_output(&bench, transcript);
    press(bench, {{KEY_STATUS_DOWN, 0x10, "rc5"}});
    transcript += "POWER: 0x00000010 (rc5)\n" + prompt("1", 2, 2);
    expect_output(&bench, transcript);
    // Sent only after the prompt for 1 was seen, so that button counts as asked but not learned:
    // one key, one button not learned.
    type(in, "q\n");
    // Its check's warnings come first: a remote without the mouse-mode key.
    // The button being asked was asked: it is not among those never asked.
    transcript += "Stopped.\nAsked when stopped: 1\n" + output +
                  ": warning: no entry maps KEY_FN_S: the remote cannot switch mouse mode on\n"
                  "Wrote " +
                  output +
                  ": remote \"remote\", 1 key, 1 button not learned; rckeymap check warns as "
                  "above\n";
    expect_output(&bench, transcript);
    close(in);
    EXPECT_EQ(bench_wait(&bench), 0);
    // Looks for the one entry only. The file around it is compared in full by the first test.
    EXPECT_NE(read_file(output).find(
                  "<key value=\"0x00000010\" name=\"KEY_POWER\"/> <!-- POWER, rc5 -->\n"),
              std::string::npos);
    bench_remove(&bench);
}

// A key map of one remote, tv, up to its last key: the tests add after it.
const std::string kOneRemoteKeys =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!-- the box's remote -->\n"
    "<key_xml>\n"
    "    <tv>\n"
    "        <key value=\"0xed12ff00\" name=\"KEY_POWER\"/>\n"
    "        <key value=\"0x10\" name=\"KEY_1\"/> <!-- one -->\n";
// Both strings are built before main runs. Within one source file that happens in order of
// definition, so kOneRemoteKeys has to stay above this one.
const std::string kOneRemote = kOneRemoteKeys +
                               "    </tv>\n"
                               "</key_xml>\n";

// -u adds to a key map in place: only the buttons its remote lacks are asked for, a code it maps
// already is refused, and the rest of the file stays as it was.
TEST(RckeymapLearn, AddsButtonsToAKeyMapInPlace) {
    Bench bench;
    ASSERT_TRUE(bench_create(&bench, BenchSetup{}));
    std::string file = bench.dir + "/key.xml";
    ASSERT_TRUE(write_file(file, kOneRemote));
    // Differs from the 0644 that a newly written key map gets in the first test, so the check at
    // the end can tell whether an update keeps the file's own mode.
    chmod(file.c_str(), 0600);
    int in = -1;
    // Options after the command's other options, in any order.
    ASSERT_TRUE(bench_start_program(&bench, RCKEYMAP_BIN,
                                    {"learn", "-k", "POWER,1,MUTE,MOUSE", "-u", file}, &in));
    // Four buttons are named with -k, but POWER and 1 are mapped in the file already. That leaves
    // two, and the numbering counts only those: MUTE is 1 of 2.
    std::string transcript = "Adding to remote \"tv\" (the first) of " + file +
                             " from /dev/zq_ir: 2 buttons, 2 it maps already left out. Press "
                             "each button when asked; Enter skips one, q and Enter stops.\n" +
                             prompt("MUTE", 1, 2);
    expect_output(&bench, transcript);
    press(bench, {{KEY_STATUS_DOWN, 0x10, "rc5"}});
    transcript += "warning: MUTE gives IR code 0x00000010, which " + file +
                  " maps to KEY_1 at line 6: one code maps to one key, try again\n" +
                  prompt("MUTE", 1, 2);
    expect_output(&bench, transcript);
    // The release comes first and has no press before it, so it is noted. The DOWN right behind it
    // is then taken as the answer for MUTE.
    press(bench, {{KEY_STATUS_UP, 0x20, "rc5"}, {KEY_STATUS_DOWN, 0x20, "rc5"}});
    transcript +=
        "note: the driver sent UP with no DOWN (IR code 0x00000020, rc5): a button's code is "
        "taken from its press; release it and press it again\n"
        "MUTE: 0x00000020 (rc5)\n" +
        prompt("MOUSE", 2, 2);
    expect_output(&bench, transcript);
    // The last button asked for: the session checks, writes and ends without further input.
    press(bench, {{KEY_STATUS_DOWN, 0x30, "rc5"}});
    // The mouse-mode key without a click: the check says so before the file is put in place.
    transcript += "MOUSE: 0x00000030 (rc5)\n" + file +
                  ": warning: an entry maps KEY_FN_S but none KEY_ENTER: in mouse mode the remote "
                  "cannot click\nWrote " +
                  file +
                  ": remote \"tv\", 2 keys added, 0 buttons not learned; rckeymap check warns as "
                  "above\n";
    expect_output(&bench, transcript);
    close(in);
    EXPECT_EQ(bench_wait(&bench), 0);
    EXPECT_EQ(bench_read(&bench, "stderr"), "");
    // Everything up to the last old entry must come back byte for byte, including the comments and
    // the short 0x10. The new entries go in just before the closing tag of tv.
    EXPECT_EQ(read_file(file),
              kOneRemoteKeys +
                  "        <key value=\"0x00000020\" name=\"KEY_MUTE\"/> <!-- MUTE, rc5 -->\n"
                  "        <key value=\"0x00000030\" name=\"KEY_FN_S\"/> <!-- MOUSE, rc5 -->\n"
                  "    </tv>\n"
                  "</key_xml>\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    bench_remove(&bench);
}

// -r 2 fills the second remote, adding it after the first when the key map has none; -o writes
// the result elsewhere and leaves the file as it was.
TEST(RckeymapLearn, FillsTheSecondRemote) {
    Bench bench;
    ASSERT_TRUE(bench_create(&bench, BenchSetup{}));
    std::string file = bench.dir + "/key.xml";
    std::string output = bench.dir + "/both.xml";
    ASSERT_TRUE(write_file(file, kOneRemote));
    int in = -1;
    // The key map holds only tv, so the session has to create the second remote, and -n gives it
    // its name. "home" is prompted for as HOME and written as KEY_HOMEPAGE.
    ASSERT_TRUE(bench_start_program(
        &bench, RCKEYMAP_BIN,
        {"learn", "-u", file, "-r", "2", "-n", "spare", "-o", output, "-k", "OK,home,MOUSE"}, &in));
    std::string transcript = "Adding to remote \"spare\" (the second) of " + file +
                             " from /dev/zq_ir: 3 buttons, 0 it maps already left out. Press "
                             "each button when asked; Enter skips one, q and Enter stops.\n" +
                             prompt("OK", 1, 3);
    expect_output(&bench, transcript);
    press(bench, {{KEY_STATUS_DOWN, 0x40, "rc5"}});
    transcript += "OK: 0x00000040 (rc5)\n" + prompt("HOME", 2, 3);
    expect_output(&bench, transcript);
    press(bench, {{KEY_STATUS_DOWN, 0x42, "rc5"}});
    transcript += "HOME: 0x00000042 (rc5)\n" + prompt("MOUSE", 3, 3);
    expect_output(&bench, transcript);
    press(bench, {{KEY_STATUS_DOWN, 0x41, "rc5"}});
    transcript += "MOUSE: 0x00000041 (rc5)\nWrote " + output +
                  ": remote \"spare\", 3 keys added, 0 buttons not learned; rckeymap check finds "
                  "it clean\n";
    expect_output(&bench, transcript);
    close(in);
    EXPECT_EQ(bench_wait(&bench), 0);
    // With -o the file named by -u is only read, so it must still equal what the test wrote.
    EXPECT_EQ(read_file(file), kOneRemote);
    // The new remote follows the closing tag of tv inside the same key_xml, and the entries of tv
    // are not touched.
    EXPECT_EQ(read_file(output),
              kOneRemoteKeys +
                  "    </tv>\n"
                  "    <spare>\n"
                  "        <key value=\"0x00000040\" name=\"KEY_ENTER\"/> <!-- OK, rc5 -->\n"
                  "        <key value=\"0x00000042\" name=\"KEY_HOMEPAGE\"/> <!-- HOME, rc5 -->\n"
                  "        <key value=\"0x00000041\" name=\"KEY_FN_S\"/> <!-- MOUSE, rc5 -->\n"
                  "    </spare>\n"
                  "</key_xml>\n");
    // Reads the result back through the checker's JSON. Index 1 is the second remote, as the array
    // counts from 0.
    ProcessResult check = run_tool({"check", "--json", output});
    json doc = json::parse(check.out);
    EXPECT_EQ(doc["files"][0]["remotes"][1]["name"], "spare");
    bench_remove(&bench);
}

// Ctrl-C stops the session as q does, and so do a hang-up, a stop and a quit: what was learned
// is written, and what was not is named.
TEST(RckeymapLearn, InterruptKeepsWhatWasLearned) {
    // The signal to send and the first line it should produce. SIGINT has a wording of its own,
    // and the others are named. Each line starts with a newline, which leaves an empty line after
    // the prompt.
    const struct {
        int signal;
        const char* line;
    } cases[] = {
        {SIGINT, "\nInterrupted: 1 button learned so far kept.\n"},
        {SIGHUP, "\nStopped by SIGHUP: 1 button learned so far kept.\n"},
        {SIGTERM, "\nStopped by SIGTERM: 1 button learned so far kept.\n"},
        {SIGQUIT, "\nStopped by SIGQUIT: 1 button learned so far kept.\n"},
    };
    for (const auto& c : cases) {
        // Adds the signal's number to failure messages, since all cases run the same lines.
        SCOPED_TRACE(c.signal);
        Bench bench;
        ASSERT_TRUE(bench_create(&bench, BenchSetup{}));
        std::string output = bench.dir + "/key.xml";
        int in = -1;
        ASSERT_TRUE(bench_start_program(&bench, RCKEYMAP_BIN,
                                        {"learn", "-o", output, "-k", "POWER,MUTE,1,2"}, &in));
        std::string transcript =
            "Learning remote \"remote\" from /dev/zq_ir: 4 buttons. Press each button when "
            "asked; Enter skips one, q and Enter stops.\n" +
            prompt("POWER", 1, 4);
        // Stops the whole test on a mismatch. Without the wrapper it would go on to press keys and
        // send the signal to a program that is not where the test believes it to be.
        ASSERT_NO_FATAL_FAILURE(expect_output(&bench, transcript));
        press(bench, {{KEY_STATUS_DOWN, 0x10, "rc5"}, {KEY_STATUS_UP, 0x10, "rc5"}});
        transcript += "POWER: 0x00000010 (rc5)\n" + prompt("MUTE", 2, 4);
        ASSERT_NO_FATAL_FAILURE(expect_output(&bench, transcript));
        type(in, "\n");
        transcript += "MUTE: skipped\n" + prompt("1", 3, 4);
        ASSERT_NO_FATAL_FAILURE(expect_output(&bench, transcript));
        // Sent once the prompt for 1 has been seen. By then POWER is learned, MUTE is skipped, 1
        // is being asked and 2 has not come up, so each kind of outcome appears in the summary:
        // one key and three buttons not learned.
        ASSERT_EQ(kill(bench.pid, c.signal), 0);
        // One side of a + has to be a std::string, because two character pointers cannot be added.
        transcript += c.line + std::string("Skipped: MUTE\nAsked when stopped: 1\nNot asked: 2\n") +
                      output +
                      ": warning: no entry maps KEY_FN_S: the remote cannot switch mouse mode on\n"
                      "Wrote " +
                      output +
                      ": remote \"remote\", 1 key, 3 buttons not learned; rckeymap check warns "
                      "as above\n";
        expect_output(&bench, transcript);
        // Status 0 means the program handled the signal and finished its work instead of dying
        // from it. The input is closed only after this, so the end of input cannot be what stopped
        // the session.
        EXPECT_EQ(bench_wait(&bench), 0);
        close(in);
        EXPECT_NE(read_file(output).find("<key value=\"0x00000010\" name=\"KEY_POWER\"/>"),
                  std::string::npos);
        bench_remove(&bench);
    }
}

// The banner of a --replace session.
std::string replacing(const std::string& file, int buttons, int mapped) {
    // The count of buttons includes the mapped ones, unlike the banner of plain -u, which leaves
    // them out: with 1 mapped and MUTE not, it says 2 buttons, 1 mapped already.
    return "Replacing in remote \"tv\" (the first) of " + file + " from /dev/zq_ir: " +
           std::to_string(buttons) + " buttons, " + std::to_string(mapped) +
           " it maps already, whose codes are replaced. Press each button when asked; Enter "
           "skips one, q and Enter stops.\n";
}

// --replace learns a button the remote maps already: its entry keeps its place and takes the new
// code; the code it had is no conflict. Learned again, its note replaces the last learn's, and
// a person's own comment stays.
TEST(RckeymapLearn, ReplaceLearnsAMappedButtonAgain) {
    Bench bench;
    ASSERT_TRUE(bench_create(&bench, BenchSetup{}));
    std::string file = bench.dir + "/key.xml";
    ASSERT_TRUE(write_file(file, kOneRemote));
    int in = -1;
    // The buttons are asked for in the order given, 1 before POWER, while the file has POWER
    // first. The result has to keep the file's order.
    ASSERT_TRUE(bench_start_program(&bench, RCKEYMAP_BIN,
                                    {"learn", "-u", file, "--replace", "-k", "1,POWER"}, &in));
    std::string transcript = replacing(file, 2, 2) + prompt("1", 1, 2);
    expect_output(&bench, transcript);
    press(bench, {{KEY_STATUS_DOWN, 0x11, "rc5"}});
    transcript += "1: 0x00000011 (rc5)\n" + prompt("POWER", 2, 2);
    expect_output(&bench, transcript);
    // The code POWER has in the file already. It must be accepted without the warning that one
    // code maps to one key, and it counts as replaced.
    press(bench, {{KEY_STATUS_DOWN, 0xed12ff00, "nec"}});
    transcript += "POWER: 0xed12ff00 (nec)\n" + file +
                  ": warning: no entry maps KEY_FN_S: the remote cannot switch mouse mode on\n"
                  "Wrote " +
                  file +
                  ": remote \"tv\", 0 keys added, 2 replaced, 0 buttons not learned; rckeymap "
                  "check warns as above\n";
    expect_output(&bench, transcript);
    close(in);
    EXPECT_EQ(bench_wait(&bench), 0);
    // KEY_1 goes from 0x10 to 0x00000011 in its old place. The note from learning is put between
    // the entry and the comment that was there, which stays last on the line.
    EXPECT_EQ(read_file(file),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<!-- the box's remote -->\n"
              "<key_xml>\n"
              "    <tv>\n"
              "        <key value=\"0xed12ff00\" name=\"KEY_POWER\"/> <!-- POWER, nec -->\n"
              "        <key value=\"0x00000011\" name=\"KEY_1\"/> <!-- 1, rc5 --> <!-- one -->\n"
              "    </tv>\n"
              "</key_xml>\n");

    // Learns KEY_1 twice more over an entry that now carries a learned note. Were notes added
    // instead of replaced, the line looked for at the end would hold several of them and not be
    // found.
    for (uint64_t code : {0x12, 0x13}) {
        // Not the last run's lines, read before this one's start has emptied the file.
        unlink((bench.dir + "/" BENCH_STDOUT).c_str());
        ASSERT_TRUE(bench_start_program(&bench, RCKEYMAP_BIN,
                                        {"learn", "-u", file, "--replace", "-k", "1,MUTE"}, &in));
        // Two buttons are asked for, but only 1 is in the key map; MUTE is new to it.
        transcript = replacing(file, 2, 1) + prompt("1", 1, 2);
        ASSERT_NO_FATAL_FAILURE(expect_output(&bench, transcript));
        press(bench, {{KEY_STATUS_DOWN, code, "rc6"}});
        char line[64];
        // The precision of 8 pads with zeros to at least eight digits, so 0x12 gives 0x00000012 as
        // the program prints it.
        snprintf(line, sizeof line, "1: 0x%.08llx (rc6)\n", static_cast<unsigned long long>(code));
        transcript += line + prompt("MUTE", 2, 2);
        ASSERT_NO_FATAL_FAILURE(expect_output(&bench, transcript));
        // MUTE is still being asked for. The end of input stops the session, and the code learned
        // for 1 is written all the same, as the status and the check after the loop show.
        close(in);
        EXPECT_EQ(bench_wait(&bench), 0);
    }
    EXPECT_NE(read_file(file).find("        <key value=\"0x00000013\" name=\"KEY_1\"/> "
                                   "<!-- 1, rc6 --> <!-- one -->\n"),
              std::string::npos)
        << read_file(file);
    bench_remove(&bench);
}

// The release of the button just learned, come after the next prompt, is its own and no
// stray key; a quick press, hold and release gives one code and one next prompt.
TEST(RckeymapLearn, TheLastButtonsReleaseIsNoStrayKey) {
    Bench bench;
    ASSERT_TRUE(bench_create(&bench, BenchSetup{}));
    std::string output = bench.dir + "/key.xml";
    int in = -1;
    ASSERT_TRUE(bench_start_program(&bench, RCKEYMAP_BIN,
                                    {"learn", "-o", output, "-k", "POWER,1,2,3"}, &in));
    std::string transcript =
        "Learning remote \"remote\" from /dev/zq_ir: 4 buttons. Press each button when asked; "
        "Enter skips one, q and Enter stops.\n" +
        prompt("POWER", 1, 4);
    ASSERT_NO_FATAL_FAILURE(expect_output(&bench, transcript));
    // Only the DOWN is sent, so the program moves on to the prompt for 1 while the POWER button
    // is, to all appearances, still held.
    press(bench, {{KEY_STATUS_DOWN, 0x10, "rc5"}});
    transcript += "POWER: 0x00000010 (rc5)\n" + prompt("1", 2, 4);
    // A person lets go later than the driver's quiet time.
    ASSERT_NO_FATAL_FAILURE(expect_output(&bench, transcript));
    // The first test shows that a HOLD without a press brings a note. This one carries the code
    // just learned, so it must pass without a word, and so must the UP sent after it.
    press(bench, {{KEY_STATUS_HOLD, 0x10, "rc5"}});
    // The pause gives the program time to take each record by itself, which one write with all of
    // them would not test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    press(bench, {{KEY_STATUS_UP, 0x10, "rc5"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    press(bench, {{KEY_STATUS_DOWN, 0x20, "rc5"}});
    // Unlike the batches sent in one write, these come a few milliseconds after their DOWN, so
    // they may arrive while the program is still dealing with the press or when it already waits
    // for the next button.
    for (int status : {KEY_STATUS_HOLD, KEY_STATUS_UP}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        press(bench, {{status, 0x20, "rc5"}});
    }
    transcript += "1: 0x00000020 (rc5)\n" + prompt("2", 3, 4);
    ASSERT_NO_FATAL_FAILURE(expect_output(&bench, transcript));
    // Another button's release is still said.
    press(bench, {{KEY_STATUS_UP, 0x44, "rc5"}, {KEY_STATUS_DOWN, 0x30, "rc5"}});
    transcript +=
        "note: the driver sent UP with no DOWN (IR code 0x00000044, rc5): a button's code is "
        "taken from its press; release it and press it again\n"
        "2: 0x00000030 (rc5)\n" +
        prompt("3", 4, 4);
    ASSERT_NO_FATAL_FAILURE(expect_output(&bench, transcript));
    // A line that must not come cannot be waited for. The test gives late output 400 ms to appear
    // and then compares once more, because expect_output returns as soon as the text it expects is
    // there.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(bench_read(&bench, "stdout"), transcript);
    // Button 3 has had no answer: the end of input ends the session, with three buttons learned.
    close(in);
    EXPECT_EQ(bench_wait(&bench), 0);
    bench_remove(&bench);
}

// A read that fails or comes short gives no code: the button is not learned from it, and the
// session says why; the next whole press is taken.
TEST(RckeymapLearn, AFailedOrShortReadIsNoCode) {
    Bench bench;
    ASSERT_TRUE(bench_create(&bench, BenchSetup{}));
    std::string output = bench.dir + "/key.xml";
    int in = -1;
    ASSERT_TRUE(
        bench_start_program(&bench, RCKEYMAP_BIN, {"learn", "-o", output, "-k", "POWER,1"}, &in));
    std::string transcript =
        "Learning remote \"remote\" from /dev/zq_ir: 2 buttons. Press each button when asked; "
        "Enter skips one, q and Enter stops.\n" +
        prompt("POWER", 1, 2);
    ASSERT_NO_FATAL_FAILURE(expect_output(&bench, transcript));
    // The beginning that both notes share; each use adds the label of the button being asked for
    // at that moment.
    const std::string failed =
        "note: a read of /dev/zq_ir failed (Input/output error): no code is taken from it; if "
        "you pressed ";
    // The first 20 bytes of a DOWN of code 0x55.
    IrKeyRecordBytes record = ir_key_record_pack(KEY_STATUS_DOWN, 0, 0x55, "rc5");
    // The header announces 20 bytes and exactly 20 follow. The frame itself is whole, and only the
    // record inside it is cut short, so the next frame still starts where the reader expects it.
    BenchFrameHeader header = {BENCH_FRAME_RECORD, 20};
    std::string frame(reinterpret_cast<const char*>(&header), sizeof header);
    frame.append(reinterpret_cast<const char*>(record.bytes), 20);
    ASSERT_EQ(write(bench.ir_fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    press(bench, {{KEY_STATUS_DOWN, 0x10, "rc5"}, {KEY_STATUS_UP, 0x10, "rc5"}});
    // The short record brings the same note as a failed read, and its code 0x55 appears nowhere.
    // The prompt is not repeated: the whole press that follows answers it.
    transcript += failed + "POWER, press it again\nPOWER: 0x00000010 (rc5)\n" + prompt("1", 2, 2);
    ASSERT_NO_FATAL_FAILURE(expect_output(&bench, transcript));
    // A frame of this kind has no bytes after its header, hence length 0.
    header = {BENCH_FRAME_FAIL, 0};
    ASSERT_EQ(write(bench.ir_fd, &header, sizeof header), static_cast<ssize_t>(sizeof header));
    transcript += failed + "1, press it again\n";
    ASSERT_NO_FATAL_FAILURE(expect_output(&bench, transcript));
    // Ends the session while 1 is still unanswered. One learned button is enough for the file to
    // be written and the status to be 0.
    close(in);
    EXPECT_EQ(bench_wait(&bench), 0);
    std::string written = read_file(output);
    EXPECT_NE(written.find("<key value=\"0x00000010\" name=\"KEY_POWER\"/>"), std::string::npos);
    // A code taken from the failed read would have produced an entry for KEY_1.
    EXPECT_EQ(written.find("KEY_1"), std::string::npos) << written;
    bench_remove(&bench);
}

// With no node to open, the hint fits where learn runs: on the PC, the bench.
TEST(RckeymapLearn, MissingNodeHintPointsToTheBench) {
    // On a machine that has the node the open could succeed, and the message this test compares
    // would not appear.
    if (access("/dev/zq_ir", F_OK) == 0) GTEST_SKIP() << "this machine has /dev/zq_ir";
    ProcessResult r = run_tool({"learn", "-o", "/nonexistent/key.xml", "-k", "POWER"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "rckeymap learn: cannot open /dev/zq_ir: No such file or directory (this PC has no "
              "IR driver: learn on the bench with --bench DIR, and press the buttons with "
              "rckeyd-key -b DIR or rckeyd-remote -b DIR)\n");
}

// --bench takes a folder as the bench tools do: not one another user could change, and in one
// of its own, no record goes through a link planted where it would be.
TEST(RckeymapLearn, BenchFolderIsTheBenchsOwn) {
    Bench bench;
    BenchSetup setup;
    // The bench makes no node here, so the session has to make its own in the folder named by
    // --bench.
    setup.ir_node = false;
    setup.env = {{"LD_PRELOAD", ""}, {BENCH_ENV, ""}};
    ASSERT_TRUE(bench_create(&bench, setup));
    std::string lab = bench.dir + "/lab";
    ASSERT_EQ(mkdir(lab.c_str(), 0777), 0);
    // The mode given to mkdir is cut down by the umask, often to 0755. chmod is not, so this is
    // what really lets other users write to the folder.
    ASSERT_EQ(chmod(lab.c_str(), 0777), 0);
    ASSERT_TRUE(bench_start_program(&bench, RCKEYMAP_BIN,
                                    {"learn", "--bench", lab, "-o", bench.dir + "/k.xml"}));
    EXPECT_EQ(bench_wait(&bench), 1);
    EXPECT_EQ(bench_read(&bench, "stderr"),
              "rckeymap learn: --bench: " + lab +
                  ": refusing a bench folder that other users could change: users other than its "
                  "owner may write to it (mode 0777, owner uid " +
                  std::to_string(geteuid()) + ")\n");
    // The refusal has to come before anything is created in the folder.
    EXPECT_FALSE(std::filesystem::exists(lab + "/" BENCH_IR_NODE));

    // From here on the folder is the owner's alone, so the second run gets past the check that
    // stopped the first and reaches the links.
    ASSERT_EQ(chmod(lab.c_str(), 0700), 0);
    ASSERT_TRUE(write_file(lab + "/" BENCH_MARK, ""));
    std::string victim = bench.dir + "/victim";
    ASSERT_TRUE(write_file(victim, "root only\n"));
    // Both names lead to the victim file. Opening either for writing through its link would change
    // that file, which is compared with its first content once the session has ended.
    for (const char* name : {BENCH_IR_LOG, BENCH_IR_KEYS})
        ASSERT_EQ(symlink(victim.c_str(), (lab + "/" + name).c_str()), 0);
    int in = -1;
    std::string output = bench.dir + "/key.xml";
    ASSERT_TRUE(bench_start_program(&bench, RCKEYMAP_BIN,
                                    {"learn", "--bench", lab, "-o", output, "-k", "POWER"}, &in));
    ASSERT_NO_FATAL_FAILURE(expect_output(
        &bench, "On the bench " + lab + ": press the buttons with rckeyd-key -b " + lab +
                    " press CODE\n"
                    "Learning remote \"remote\" from /dev/zq_ir: 1 button. Press each button "
                    "when asked; Enter skips one, q and Enter stops.\n" +
                    prompt("POWER", 1, 1)));
    // The session makes the node, so the test can open it only after the prompt has shown that the
    // program is up. press writes to bench.ir_fd, which therefore has to be set here by hand.
    bench.ir_fd = open((lab + "/" BENCH_IR_NODE).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(bench.ir_fd, 0);
    press(bench, {{KEY_STATUS_DOWN, 0x10, "rc5"}});
    close(in);
    EXPECT_EQ(bench_wait(&bench), 0);
    EXPECT_EQ(read_file(victim), "root only\n");
    EXPECT_NE(read_file(output).find("0x00000010"), std::string::npos);
    bench_remove(&bench);
}

// Another process holding the node would take the keys the session waits for: it is named.
TEST(RckeymapLearn, SaysWhenAnotherProcessHoldsTheNode) {
    Bench bench;
    ASSERT_TRUE(bench_create(&bench, BenchSetup{}));
    std::string node = bench.dir + "/" BENCH_IR_NODE;
    // The child stands in for the other process: it opens the node and then becomes sleep, which
    // keeps it open without reading from it.
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Opened without O_CLOEXEC, so the descriptor survives execl and the node stays open in
        // sleep.
        int fd = open(node.c_str(), O_RDWR);
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and buffered output that
        // the child copied from the test process.
        _exit(fd < 0 ? 126 : 127);
    }
    // Until the holder has it open.
    std::string fd_dir = "/proc/" + std::to_string(holder) + "/fd/3";
    // Up to 1000 looks, 2 ms apart, so about two seconds. The warning can only name a process that
    // already holds the node when the session starts.
    for (int i = 0; i < 1000 && access(fd_dir.c_str(), F_OK) != 0; i++) usleep(2000);
    // No input descriptor is asked for, so the session's input ends at once. The warning does not
    // stop it: it goes on, learns nothing and exits with 1.
    ASSERT_TRUE(bench_start_program(&bench, RCKEYMAP_BIN, {"learn", "-o", bench.dir + "/k.xml"}));
    EXPECT_EQ(bench_wait(&bench), 1);
    // The holder has to live until the session has ended. waitpid then collects it, so no zombie
    // is left behind.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(bench_read(&bench, "stderr"),
              "rckeymap learn: warning: /dev/zq_ir is open in process " + std::to_string(holder) +
                  " (sleep) too: it may take the keys this session waits for; stop it first (on "
                  "the box: stop rckeyd)\n"
                  "rckeymap learn: no button learned: " +
                  bench.dir + "/k.xml is not written\n");
    bench_remove(&bench);
}

// --bench makes the bench's node and preloads its driver itself: nothing set up beforehand. Any
// spelling getopt takes is left out of the run again, which would otherwise start itself anew.
TEST(RckeymapLearn, BenchOptionSetsTheBenchUp) {
    // The full option, a shortened form that getopt_long accepts while it is unambiguous, and the
    // form with the value joined on.
    for (const char* spelling : {"--bench", "--b", "--bench="}) {
        SCOPED_TRACE(spelling);
        BenchSetup setup;
        setup.ir_node = false;
        setup.env = {{"LD_PRELOAD", ""}, {BENCH_ENV, ""}};
        Bench bench;
        ASSERT_TRUE(bench_create(&bench, setup));
        std::string lab = bench.dir + "/lab";
        std::string output = bench.dir + "/key.xml";
        std::vector<std::string> args = {"learn"};
        // A spelling that ends in "=" takes the folder in the same argument; the others take it as
        // the next one.
        if (spelling[strlen(spelling) - 1] == '=') {
            args.push_back(spelling + lab);
        } else {
            args.insert(args.end(), {spelling, lab});
        }
        args.insert(args.end(), {"-o", output, "-k", "POWER"});
        int in = -1;
        ASSERT_TRUE(bench_start_program(&bench, RCKEYMAP_BIN, args, &in));
        std::string transcript =
            "On the bench " + lab + ": press the buttons with rckeyd-key -b " + lab +
            " press CODE\n"
            "Learning remote \"remote\" from /dev/zq_ir: 1 button. Press each button when asked; "
            "Enter skips one, q and Enter stops.\n" +
            prompt("POWER", 1, 1);
        ASSERT_NO_FATAL_FAILURE(expect_output(&bench, transcript));
        // The node comes from the session itself, so it is there to open only after the program
        // has started.
        bench.ir_fd = open((lab + "/" BENCH_IR_NODE).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(bench.ir_fd, 0);
        press(bench, {{KEY_STATUS_DOWN, 0x10, "rc5"}});
        transcript += "POWER: 0x00000010 (rc5)\n" + output +
                      ": warning: no entry maps KEY_FN_S: the remote cannot switch mouse mode on\n"
                      "Wrote " +
                      output +
                      ": remote \"remote\", 1 key, 0 buttons not learned; rckeymap check "
                      "warns as above\n";
        // POWER is the only button asked for, so the session ends by itself after this press. Had
        // --bench been left in the arguments of the second start, the run would not get this far.
        expect_output(&bench, transcript);
        close(in);
        EXPECT_EQ(bench_wait(&bench), 0);
        EXPECT_EQ(bench_read(&bench, "stderr"), "");
        bench_remove(&bench);
    }
}

// Each case runs on a bench of its own and must end with the expected status, begin its standard
// error with the expected text and leave no output file.
TEST(RckeymapLearn, FailsClearly) {
    struct Bad {
        const char* what;
        // False leaves the zq_ir node out of the bench, so that opening it fails.
        bool ir_node;
        // Added after "learn -o OUTPUT", which all cases share.
        std::vector<std::string> args;
        // 2 where the options themselves are wrong, 1 where the device, the input or the key map
        // to update stops the session.
        int status;
        // Only the beginning of what is expected, as more may follow. OUT stands for the output
        // path, which is not known before the bench exists.
        const char* err;
    };
    for (const Bad& bad : std::vector<Bad>{
             {"device missing",
              false,
              {},
              1,
              "rckeymap learn: cannot open /dev/zq_ir: No such file or directory (the bench has "
              "no zq_ir node)\n"},
             {"input ends first",
              true,
              {},
              1,
              "rckeymap learn: no button learned: OUT is not written\n"},
             {"unknown key",
              true,
              {"-k", "POWER,VOLUP"},
              2,
              "rckeymap learn: -k: \"VOLUP\" is not a key name; did you mean KEY_VOLUMEUP?\n"},
             {"empty key",
              true,
              {"-k", "POWER,"},
              2,
              "rckeymap learn: -k: \"\" is not a key name\n"},
             {"bad label",
              true,
              {"-k", "O K=KEY_ENTER"},
              2,
              "rckeymap learn: -k: label \"O K\" must be 1 to 40 letters, digits or _-+.\n"},
             {"bad remote",
              true,
              {"-n", "my remote"},
              2,
              "rckeymap learn: -n: \"my remote\" is no remote name: 1 to 63 letters, digits or "
              "_-., starting with a letter or _, and not xml...\n"},
             {"second remote of a new key map",
              true,
              {"-r", "2"},
              2,
              "rckeymap learn: -r 2 needs -u FILE: a new key map has one remote\n"},
             {"replace without a key map to replace in",
              true,
              {"--replace"},
              2,
              "rckeymap learn: --replace needs -u FILE: it learns again what FILE maps\n"},
             {"third remote",
              true,
              {"-r", "3"},
              2,
              "rckeymap learn: -r: \"3\": 1 or 2, the first remote or the second\n"},
             {"update of a missing key map",
              true,
              {"-u", "/nonexistent/key.xml"},
              1,
              "rckeymap learn: -u: /nonexistent/key.xml: No such file or directory\n"},
             {"update of a key map rckeyd loads nothing from",
              true,
              {"-u", RCKEYMAP_FIXTURE_DIR "/wrong_root.xml"},
              1,
              "rckeymap learn: -u: rckeyd loads nothing from " RCKEYMAP_FIXTURE_DIR
              "/wrong_root.xml: mend it first\n"},
             {"update of a remote's place that a comment takes",
              true,
              {"-u", RCKEYMAP_FIXTURE_DIR "/comment_first.xml"},
              1,
              "rckeymap learn: -u: in " RCKEYMAP_FIXTURE_DIR
              "/comment_first.xml the first remote's place is taken by a node that is no remote "
              "(line 4): rckeymap check " RCKEYMAP_FIXTURE_DIR "/comment_first.xml says more\n"},
         }) {
        SCOPED_TRACE(bad.what);
        BenchSetup setup;
        setup.ir_node = bad.ir_node;
        Bench bench;
        ASSERT_TRUE(bench_create(&bench, setup));
        std::string output = bench.dir + "/out.xml";
        std::vector<std::string> args = {"learn", "-o", output};
        args.insert(args.end(), bad.args.begin(), bad.args.end());
        // Standard input is /dev/null: it ends at once.
        ASSERT_TRUE(bench_start_program(&bench, RCKEYMAP_BIN, args));
        EXPECT_EQ(bench_wait(&bench), bad.status);
        std::string err = bad.err;
        size_t at = err.find("OUT");
        if (at != std::string::npos) err.replace(at, 3, output);
        std::string got = bench_read(&bench, "stderr");
        // Compares only as many characters as are expected. substr stops at the end of a shorter
        // text, so too little output fails the comparison without throwing, and the whole text is
        // shown.
        EXPECT_EQ(got.substr(0, err.size()), err) << got;
        // A session that fails must not leave an output file behind, not even an empty one.
        EXPECT_NE(access(output.c_str(), F_OK), 0);
        bench_remove(&bench);
    }
}

}  // namespace
