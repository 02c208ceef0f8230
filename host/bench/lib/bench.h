// SPDX-License-Identifier: Apache-2.0
// Runs the real rckeyd binary on a bench directory of simulated drivers (bench_protocol.h) and
// collects what it printed, requested, injected, logged and broadcast.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "../bench_protocol.h"
#include "rckeyd_devices.h"

// A key script, one item per line ('#' starts a comment):
//   down CODE [PROTOCOL]        a decoded key pressed (status 0); PROTOCOL defaults to
//                               "nec full 2headers" and may contain blanks
//   hold CODE [PROTOCOL]        status 1
//   up CODE [PROTOCOL]          status 2
//   press CODE [PROTOCOL]       a press and its release: down, then up
//   key STATUS CODE [PROTOCOL]  any status value
//   symbol FIRST SECOND         a raw symbol (decimal, or hex with 0x)
//   short N                     a record cut to N bytes (of a DOWN of code 0)
//   timeout                     a read that waits its whole time-out and gets nothing
//   fail                        a read that fails
//   wait MS                     the feeder pauses MS milliseconds, at most BENCH_WAIT_MAX_MS
//   exec COMMAND                (bench_feed only) once the daemon has handled every item
//                               before, runs COMMAND with /bin/sh in the bench's environment
//                               (the bench's commands first on PATH, the daemon's process id in
//                               RCKEYD_PID); its output is appended to the bench file exec.log
// CODE is hex with or without 0x, up to 32 digits: digits beyond the low 16 fill the high word.
// PROTOCOL is one of the driver's decoders as rckeyd -l lists them; another name, or one too
// long for the record's field, is a bad line. The driver drops a key of a decoder that is off
// (ir.protocols), as the box's does.

// The longest wait of a key script: a day, far below where its time would overflow.
constexpr uint64_t BENCH_WAIT_MAX_MS = 24ull * 3600 * 1000;

// One item of a key script, ready to send.
struct BenchScriptItem {
    enum Kind { FRAMES, WAIT, EXEC };
    Kind kind = FRAMES;
    int line = 0;
    std::vector<std::string> frames;  // FRAMES: whole frames, each written in one write
    uint64_t wait_ms = 0;             // WAIT
    std::string command;              // EXEC
};
// True when name is one of the driver's decoders, else false with why, naming them all.
bool bench_protocol_check(const std::string& name, std::string* why);

// Parses a whole key script, exec items only when allowed. False on the first bad line, with
// "key script line N: why: line" in *error; nothing is sent before the whole script is good.
bool bench_script_parse(const std::string& script, bool allow_exec,
                        std::vector<BenchScriptItem>* items, std::string* error);

// What a bench starts with.
struct BenchSetup {
    std::string dir;          // the bench directory to make; empty: a fresh temporary one
    bool ir_node = true;      // the zq_ir FIFO exists
    bool vinput_node = true;  // the vinput node exists
    bool has_key_map = false;
    std::string key_map;                       // text of key.xml when has_key_map
    std::map<std::string, std::string> files;  // further files, by name (ir.fail, ...)
    std::map<std::string, std::string> env;    // further environment of the daemon
    // The daemon runs on a real kernel in a virtual machine (vm.h) instead of on the simulated
    // drivers; exec items run inside the machine. env does not reach it there.
    bool kernel = false;
};

// One bench directory and the daemon running on it.
struct Bench {
    std::string dir;
    pid_t pid = -1;
    int ir_fd = -1;       // held open so fed frames outlive the feeder
    int wait_status = 0;  // of the daemon, once it has ended
    bool ended = false;
    bool stopped = false;  // the bench asked it to stop (bench_stop)
    bool killed = false;   // it did not end in time, and the bench killed it
    int next_sync = 0;
    bool kernel = false;   // pid is the virtual machine's, the daemon runs inside it (vm.h)
    bool vm_lost = false;  // the machine ended without the daemon's status
    std::string error;     // why bench_create failed
};

// Makes the bench directory (by default a fresh one under TMPDIR or /tmp) laid out as setup
// says; a directory named takes bench_dir_claim's rules, and of what an earlier run left there
// only the bench's own files go. False with the reason in bench->error.
bool bench_create(Bench* bench, const BenchSetup& setup);
// Writes a file of the bench whole (or appends to it), without following a link: one planted
// in the bench would have it written through. False when it cannot.
bool bench_write_file(const std::string& path, const std::string& text, bool append = false);
// Why a file the bench makes itself (its IR node, a record, its mark) is not one to give it, or
// null for one it reads (ir.fail, ...). A BenchSetup's files may make a record empty before
// the run; its IR node and mark they may not hold.
const char* bench_file_made(const std::string& name);
// Starts the daemon on the bench with these arguments (argv[0] is the binary's path);
// standard output and error go to the files "stdout" and "stderr" of the bench. It runs in a
// process group of its own, so a terminal's Ctrl-C reaches only the caller, and gets SIGTERM
// when the calling thread ends (PR_SET_PDEATHSIG): start it from a thread that outlives it.
bool bench_start(Bench* bench, const std::vector<std::string>& args);
// As bench_start, for another program in the daemon's place (a host tool): program is its path
// and argv[0]. With stdin_fd, its standard input is a pipe whose write end is stored there, for
// the caller to write and close; without, it reads /dev/null.
bool bench_start_program(Bench* bench, const std::string& program,
                         const std::vector<std::string>& args, int* stdin_fd = nullptr);
// Writes the frames of a key script; false on a script error, a write error or a failed exec
// item (each printed on standard error). A bad script sends nothing.
bool bench_feed(Bench* bench, const std::string& script);
// Opens the IR node of a running bench in dir for writing frames, never through a link nor
// anything but the FIFO: frames written into a file a link points to would overwrite it. The
// descriptor, non-blocking, or -1 with why in *error ("no daemon has DIR/zq_ir open", ...).
int bench_open_ir_node(const std::string& dir, std::string* error);
// Writes the frames of a key script to an open IR node (a bench's zq_ir FIFO).
bool bench_feed_fd(int fd, const std::string& script);
// The same with an error as text: a bad line in *script_error, and false for either failure.
bool bench_feed_fd(int fd, const std::string& script, std::string* script_error);
// True once the daemon has read and handled every frame fed before; false when it ended or
// did not get there within timeout_ms. The default only bounds a daemon that hangs: under an
// emulated CPU on a busy machine, a 30 MB key map alone takes over ten seconds.
bool bench_sync(Bench* bench, int timeout_ms = 60000);
// Waits for the daemon to end by itself. Its exit status 0..255; -1 when it was killed by a
// signal or still runs after timeout_ms (it is then killed).
int bench_wait(Bench* bench, int timeout_ms = 10000);
// True while the daemon runs; reaps it once it has ended.
bool bench_running(Bench* bench);
// Stops a running daemon (SIGTERM) and reaps it.
void bench_stop(Bench* bench);

// How the daemon's run ended, once it has.
enum BenchEnd {
    BENCH_END_RUNNING,  // not reaped yet
    BENCH_END_STOPPED,  // by the bench, as asked
    BENCH_END_KILLED,   // by the bench's SIGKILL, as it did not end in time
    BENCH_END_EXITED,   // by itself, with exit status 0
    BENCH_END_FAILED,   // by itself, with a non-zero exit status
    BENCH_END_CRASHED,  // by a signal the bench did not send
};
BenchEnd bench_end(const Bench* bench);
// The end in words: "ended by itself with status 255", "crashed: killed by signal 11
// (SIGSEGV)", "stopped by the bench".
std::string bench_end_text(const Bench* bench);
// The text of a bench file, empty when it does not exist.
std::string bench_read(const Bench* bench, const std::string& name);

// A bench file read as it grows.
struct BenchFollow {
    std::string path;
    off_t offset = 0;
    std::string partial;  // an unfinished last line, for bench_follow_lines
};
// What the file gained since the last call; empty while it does not exist.
std::string bench_follow(BenchFollow* follow);
// The whole lines it gained, without their line ends.
std::vector<std::string> bench_follow_lines(BenchFollow* follow);
// Stops the daemon if needed and removes the directory.
void bench_remove(Bench* bench);

// The path of the rckeyd binary, the interposer (as LD_PRELOAD names it), the bench's
// command directory (am) and the folder of the vendor library stand-ins.
const char* bench_daemon_path();
const char* bench_preload_path();
const char* bench_command_dir();
const char* bench_vendor_dir();

// In the daemon's process before it starts: the loader finds the vendor library stand-ins,
// which the daemon loads at run time, first in LD_LIBRARY_PATH. A BenchSetup's env that sets
// LD_LIBRARY_PATH replaces it, to point the daemon at other libraries or at none.
void bench_set_library_path();

// One end-to-end run: create, start with args, feed keys, sync, collect, stop (or wait when the
// daemon ends by itself, then collect), remove. What the stop makes the daemon do (release what
// is still pressed, print its shutdown line) is not collected; bench_stop's callers see it.
struct BenchCase {
    std::vector<std::string> args;
    std::string keys;
    BenchSetup setup;
};
struct BenchResult {
    int exit_status = -1;  // 0..255 when the daemon ended by itself, -1 when it was stopped
    bool synced = false;   // the daemon handled every key fed
    std::string out, err, ir_log, vinput_log, android_log, am_log;
    std::map<std::string, std::string> files;  // every other bench file, by name
};
BenchResult bench_run(const BenchCase& c);

// Drops the per-pass lines of the ir.log text (read time-out requests and reads), leaving the
// configuration requests.
std::string bench_config_requests(const std::string& ir_log);
