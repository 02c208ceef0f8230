// SPDX-License-Identifier: Apache-2.0
// The dump of "service.infrared" (dumpsys service.infrared): the one description of its text,
// shared by the service that writes it and any tool that reads it.
//
// The text is lines of UTF-8 ending in "\n", in this order, and only grows by new lines in
// later versions of the same format (format 3 put the Daemon section first and added the
// value, code and hint to a skipped entry's line):
//
//   rckeyd dump, format 3
//   <Section>:                     a section title, at the start of the line
//     <field>: <value>             a field of the section, two spaces in
//   End of dump
//
// A value that is a switch reads "on" or "off". Sections and their fields, named by the
// constants below:
//   Daemon:       version (RCKEYD_VERSION), build ("commit <id>, <build type>, <compiler>,
//                 <target>")
//   Key map:      path, loaded ("yes", or "no: <why>"); the file as start-up read it: "file
//                 size" (bytes), "file modified" (YYYY-MM-DD HH:MM:SS UTC) and "file SHA-256"
//                 (64 hex digits) of the bytes the loader parsed, or "file unreadable: <why>" alone
//                 ("not a regular file" for a FIFO or a device, which is never read; "<size>
//                 bytes, larger than <KEY_MAP_MAX_FILE_SIZE>" for a file too large to load); then
//                 for remote 1 and 2: "remote N name", "remote N entries", "remote N full" (yes
//                 when it reached the entry limit), "remote N skipped" (how many entries the loader
//                 did not store), and for each of the first STATUS_SKIPPED_KEPT of those "remote N
//                 skipped K":
//                   line <line>[, <name>]: <no name|no such key name|past the entry limit>;
//                   <value <its text>|no value>[, code 0x<16 digits>[ from line <line>]]
//                   [; <did you mean ...?, or why no key name is close>]
//                 (on one line) where the code is the one the loader read for it, or carried
//                 from the line of the entry before that had a value (none past the limit, where
//                 nothing is read), and the hint, for an unknown name, is rckeymap check's;
//                 a remote filled by a node that is no element also has "remote N not a
//                 remote: line <line>, <kind>: its table stays empty; <advice>"; last "ignored
//                 nodes" (elements and stray text past the first two nodes under the root, which
//                 are never read) and for each of the first STATUS_IGNORED_KEPT of them
//                 "ignored node K: line <line>, <kind>[ <name>]: the daemon reads only the first
//                 two nodes under the root"
//   Wake-up:      result ("ok", "not run", or "<call> err 0x%08x"), deep restart (a switch),
//                 keys programmed, and "key N" (0x%016llx) for each
//   GPIO:         result ("ok", "not run" or "failed"), then one field per call, named after
//                 it: "ok" or "err 0x%08x"
//   Vendor libraries: for each library by its file name, "loaded" or "not loaded: <the loader's
//                 reason>"; then "missing entry points", "none" or their names, ", " between
//   Service:      service.infrared, "registered", "not registered: addService returned <status>"
//                 or "not registered yet"
//   Settings:     fetch mode, read timeout ms, keyup event, keyup timeout, repeat event,
//                 repeat interval ms, module, debug lines; keyup event, repeat event, module
//                 and debug lines are switches; a value the command line did not give reads
//                 "not set"
//   Decoders:     each of the driver's built-in decoders by its name, as -l lists it, read "on"
//                 or "off" as the driver reports it when the dump is asked (through a
//                 descriptor of the dump's own), or "unknown: <why>" when it refuses the query;
//                 or "not asked: open /dev/zq_ir: <why>" alone when the device cannot be
//                 opened a second time beside the key thread's
//   Modes:        mouse mode (a switch), browser mode ("on" or "off", then the stored
//                 infraredState as "(infraredState <n>)"), pointer step
//   Counters:     uptime s, then one field per counter, a whole number each; of the power
//                 broadcasts asked for, each ends ok, failed, killed or not run, or is skipped;
//                 one that outlives the key loop's wait also counts as late
//   Key latency:  from a key's read to its injection: "p50", "p90" and "p99", each the bucket
//                 that holds it ("< 50 us") or "no key yet"; then one field per bucket, "< 10
//                 us" to "< 1000000 us", then ">= 1000000 us": the count, and when it is not 0
//                 a space and a bar of '#', DUMP_BAR_WIDTH for the fullest bucket
//   Codes not in the key map:
//                 up to STATUS_UNMAPPED_CODES codes read that no remote maps, most read first
//                 (then by code): "0x<code, 16 digits>: <reads>"; then "other codes": the reads
//                 of codes not listed (a new code takes the place of the least read one)
//   Recent keys:  the last 32 keys read, oldest first, one field each, numbered from 1:
//                   <n>: <HH:MM:SS.mmm> 0x<code, 16 digits> <DOWN|HOLD|UP> (<protocol>) <key>
//                        -> <outcome>
//                 (on one line) where <protocol> is the driver's name of it, as -l lists it
//                 and -g takes it, or "no protocol"; <key> is "<linux code> <name>" or "not
//                 in the key map"; <outcome> is "being handled", "nothing: <why>", or what went
//                 out, in order and joined by ", " ("power broadcast <ok|failed|killed|not
//                 run|late|skipped|running>", "press <name>", "release <name>", "pointer dx
//                 <dx> dy <dy>", "pointer button down", "pointer button up", a refused
//                 injection followed by " (failed)"), then "mouse mode on|off" when the key
//                 turned it, ", <n> more" past STATUS_KEY_EVENTS, and " in <us> us" when
//                 anything was injected
//   Console tail: the last CONSOLE_TAIL_SIZE bytes printed on standard output, each line two
//                 spaces in; the daemon's per-key messages carry no line end, so most of it may
//                 be one line
//
// Text that comes from outside (remote, entry and protocol names, the console) has every byte
// below 0x20 but the tab, 0x7f and every byte of no well-formed UTF-8 character (as where a
// name was cut) written as \xNN, and the C1 controls, the line and paragraph separators and
// Unicode's format characters (U+202E and the other bidirectional controls, zero-width
// characters...) as \uNNNN or \UNNNNNNNN (text_escape.h), so that no line can be forged. An
// argument echoed back is cut to DUMP_ECHO_UNITS units, and its tabs, those characters and lone
// surrogates written alike.
#pragma once

#include <cstddef>
#include <string>

constexpr const char* DUMP_FIRST_LINE = "rckeyd dump, format 3";
constexpr const char* DUMP_LAST_LINE = "End of dump";

constexpr const char* DUMP_SECTION_DAEMON = "Daemon";
constexpr const char* DUMP_FIELD_VERSION = "version";
constexpr const char* DUMP_FIELD_BUILD = "build";
constexpr const char* DUMP_SECTION_KEY_MAP = "Key map";
constexpr const char* DUMP_SECTION_WAKEUP = "Wake-up";
constexpr const char* DUMP_SECTION_GPIO = "GPIO";
constexpr const char* DUMP_SECTION_VENDOR = "Vendor libraries";
constexpr const char* DUMP_SECTION_SERVICE = "Service";
constexpr const char* DUMP_FIELD_VENDOR_MISSING = "missing entry points";
constexpr const char* DUMP_FIELD_SERVICE_NAME = "service.infrared";
constexpr const char* DUMP_SECTION_SETTINGS = "Settings";
constexpr const char* DUMP_SECTION_DECODERS = "Decoders";
constexpr const char* DUMP_FIELD_DECODERS_NOT_ASKED = "not asked";
constexpr const char* DUMP_SECTION_MODES = "Modes";
constexpr const char* DUMP_SECTION_COUNTERS = "Counters";
constexpr const char* DUMP_SECTION_LATENCY = "Key latency";
constexpr const char* DUMP_SECTION_UNMAPPED = "Codes not in the key map";
constexpr const char* DUMP_SECTION_RECENT_KEYS = "Recent keys";
constexpr const char* DUMP_SECTION_CONSOLE = "Console tail";

constexpr const char* DUMP_FIELD_FILE_SIZE = "file size";
constexpr const char* DUMP_FIELD_FILE_MODIFIED = "file modified";
constexpr const char* DUMP_FIELD_FILE_SHA256 = "file SHA-256";
constexpr const char* DUMP_FIELD_FILE_UNREADABLE = "file unreadable";
constexpr const char* DUMP_FIELD_REMOTE_NOT_ELEMENT = "not a remote";
constexpr const char* DUMP_FIELD_IGNORED_NODES = "ignored nodes";
constexpr const char* DUMP_FIELD_IGNORED_NODE = "ignored node";

constexpr const char* DUMP_FIELD_MOUSE_MODE = "mouse mode";
constexpr const char* DUMP_FIELD_BROWSER_MODE = "browser mode";
constexpr const char* DUMP_FIELD_POINTER_STEP = "pointer step";

constexpr const char* DUMP_FIELD_UPTIME = "uptime s";
constexpr const char* DUMP_FIELD_KEYS_READ = "keys read";
constexpr const char* DUMP_FIELD_KEYS_DOWN = "keys down";
constexpr const char* DUMP_FIELD_KEYS_HOLD = "keys hold";
constexpr const char* DUMP_FIELD_KEYS_UP = "keys up";
constexpr const char* DUMP_FIELD_KEYS_UNMAPPED = "keys not in the key map";
constexpr const char* DUMP_FIELD_KEYS_INJECTED = "keys injected";
constexpr const char* DUMP_FIELD_POINTER_EVENTS = "pointer events injected";
constexpr const char* DUMP_FIELD_READ_TIMEOUTS = "read time-outs";
constexpr const char* DUMP_FIELD_READ_FAILURES = "failed reads";
constexpr const char* DUMP_FIELD_SYMBOLS_READ = "symbols read";
constexpr const char* DUMP_FIELD_INJECT_FAILURES = "failed injections";
constexpr const char* DUMP_FIELD_BROADCASTS = "power broadcasts";
constexpr const char* DUMP_FIELD_BROADCASTS_OK = "power broadcasts ok";
constexpr const char* DUMP_FIELD_BROADCASTS_FAILED = "power broadcasts failed";
constexpr const char* DUMP_FIELD_BROADCASTS_KILLED = "power broadcasts killed";
constexpr const char* DUMP_FIELD_BROADCASTS_NOT_RUN = "power broadcasts not run";
constexpr const char* DUMP_FIELD_BROADCASTS_LATE = "power broadcasts late";
constexpr const char* DUMP_FIELD_BROADCASTS_SKIPPED = "power broadcasts skipped";
constexpr const char* DUMP_FIELD_BROADCAST_LAST_EXIT = "last power broadcast exit status";

constexpr const char* DUMP_FIELD_OTHER_CODES = "other codes";

constexpr const char* DUMP_NOT_IN_KEY_MAP = "not in the key map";

constexpr size_t DUMP_BAR_WIDTH = 40;

// How long the dump waits for a reader to take its text before it gives up, in all.
constexpr int DUMP_WRITE_TIMEOUT_MS = 5000;

// Dumps served at once, one per calling process; one more, or a second of a process whose first
// still runs, is refused at once with -EBUSY. The fewest pool threads a platform gives the
// service is the host binder's five, so set and get always find three, and a caller that keeps
// its dumps stalled holds one place and leaves the other to everyone else.
constexpr int DUMP_MAX_AT_ONCE = 2;

// Units of an argument echoed back in "Unknown option: "; a longer one is cut, and read no
// further. Only the first argument is read; the service keeps DUMP_ECHO_UNITS + 1 units of it,
// and never copies the others out of the request.
constexpr size_t DUMP_ECHO_UNITS = 64;

// The writer's deadline comes as this real-time signal, SIGRTMIN + the offset, sent to the
// writing thread alone; its handler does nothing.
constexpr int DUMP_DEADLINE_SIGNAL_OFFSET = 0;

// Installs that signal's handler and returns the signal. The first dump does it; the daemon
// does it from the start, so that the signal from outside ends nothing.
int infrared_dump_signal_setup();

// The dump's text as of now. Reads the key thread's records without waiting for it.
std::string infrared_dump_text();

// The usage text of the dump's arguments.
std::string infrared_dump_usage();

// What the service answers to its first argument, of size UTF-16 units (null when there is
// none): the dump, the usage for -h or --help, else the usage after "Unknown option: <arg>".
// Reads at most DUMP_ECHO_UNITS units of it.
std::string infrared_dump_answer(const char16_t* arg, size_t size);

// Echoes an argument of size UTF-16 units, control characters escaped.
void infrared_dump_echo(std::string* out, const char16_t* arg, size_t size);

// Once, before the service takes requests: large blocks (a request's huge argument) are always
// mapped apart, so that freeing them gives them back, where the C library would otherwise raise
// its threshold after the first and keep the next ones in its heap.
void infrared_dump_bound_memory();

// Writes size bytes to fd without ever blocking longer than timeout_ms in all, and without a
// SIGPIPE when the reader has gone: 0, or -errno (-ETIMEDOUT when the reader was too slow).
int infrared_dump_write(int fd, const char* data, size_t size, int timeout_ms);
