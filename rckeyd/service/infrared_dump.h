// SPDX-License-Identifier: Apache-2.0
// The dump of "service.infrared" (dumpsys service.infrared): the one description of its text,
// shared by the service that writes it and any tool that reads it.
//
// The text is lines of UTF-8 ending in "\n", in this order, and only grows by new lines in
// later versions:
//
//   rckeyd dump, format 1
//   <Section>:                     a section title, at the start of the line
//     <field>: <value>             a field of the section, two spaces in
//   End of dump
//
// Sections and their fields, named by the constants below:
//   Key map:      path, loaded ("yes", or "no: <why>"), and for remote 1 and 2: "remote N name",
//                 "remote N entries", "remote N full" (yes when it reached the entry limit)
//   Wake-up:      result ("ok", "not run", or "<call> err 0x%08x"), deep restart, keys
//                 programmed, and "key N" (0x%016llx) for each
//   GPIO:         result ("ok", "not run" or "failed"), then one field per call, named after
//                 it: "ok" or "err 0x%08x"
//   Vendor libraries: for each library by its file name, "loaded" or "not loaded: <the loader's
//                 reason>"; then "missing entry points", "none" or their names, ", " between
//   Service:      service.infrared, "registered", "not registered: addService returned <status>"
//                 or "not registered yet"
//   Settings:     fetch mode, read timeout ms, keyup event, keyup timeout, repeat event,
//                 repeat interval ms, module, debug lines; a value the command line did not
//                 give reads "not set"
//   Modes:        mouse mode (0 or 1), infraredState (the stored value), browser mode (0 or 1),
//                 pointer step
//   Counters:     uptime s, then one field per counter, a whole number each; of the power
//                 broadcasts asked for, each ends ok, failed, killed or not run, or is skipped;
//                 one that outlives the key loop's wait also counts as late
//   Key latency:  from a key's read to its injection, one field per bucket: "< 10 us" to
//                 "< 1000000 us", then ">= 1000000 us"
//   Recent keys:  the last 32 keys read, oldest first, one field each, numbered from 1:
//                   <n>: <HH:MM:SS.mmm> 0x<code, 16 digits> <DOWN|HOLD|UP> <protocol or -> <key>
//                 where <key> is "<linux code> <name>" or "not in the key map"
//   Console tail: the last CONSOLE_TAIL_SIZE bytes printed on standard output, each line two
//                 spaces in; the daemon's per-key messages carry no line end, so most of it may
//                 be one line
//
// Text that comes from outside (remote and protocol names, the console) has every byte below
// 0x20 but the tab, and 0x7f, written as \xNN; a space in a protocol name as '_'.
#pragma once

#include <cstddef>
#include <string>

constexpr const char* DUMP_FIRST_LINE = "rckeyd dump, format 1";
constexpr const char* DUMP_LAST_LINE = "End of dump";

constexpr const char* DUMP_SECTION_KEY_MAP = "Key map";
constexpr const char* DUMP_SECTION_WAKEUP = "Wake-up";
constexpr const char* DUMP_SECTION_GPIO = "GPIO";
constexpr const char* DUMP_SECTION_VENDOR = "Vendor libraries";
constexpr const char* DUMP_SECTION_SERVICE = "Service";
constexpr const char* DUMP_FIELD_VENDOR_MISSING = "missing entry points";
constexpr const char* DUMP_FIELD_SERVICE_NAME = "service.infrared";
constexpr const char* DUMP_SECTION_SETTINGS = "Settings";
constexpr const char* DUMP_SECTION_MODES = "Modes";
constexpr const char* DUMP_SECTION_COUNTERS = "Counters";
constexpr const char* DUMP_SECTION_LATENCY = "Key latency";
constexpr const char* DUMP_SECTION_RECENT_KEYS = "Recent keys";
constexpr const char* DUMP_SECTION_CONSOLE = "Console tail";

constexpr const char* DUMP_FIELD_MOUSE_MODE = "mouse mode";
constexpr const char* DUMP_FIELD_INFRARED_STATE = "infraredState";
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

constexpr const char* DUMP_NOT_IN_KEY_MAP = "not in the key map";

// How long the dump waits for a reader to take its text before it gives up, in all.
constexpr int DUMP_WRITE_TIMEOUT_MS = 5000;

// The dump's text as of now. Reads the key thread's records without waiting for it.
std::string infrared_dump_text();

// The usage text of the dump's arguments.
std::string infrared_dump_usage();

// Writes size bytes to fd without ever blocking longer than timeout_ms in all, and without a
// SIGPIPE when the reader has gone: 0, or -errno (-ETIMEDOUT when the reader was too slow).
int infrared_dump_write(int fd, const char* data, size_t size, int timeout_ms);
