// SPDX-License-Identifier: Apache-2.0
// rckeymap check: runs the daemon's own loader on a key map, hears what it decides at every
// step, and says with the line what it skips, carries over or ignores and what start-up
// would program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How a key map read from standard input ("-") is named in reports.
constexpr const char* RCKEYMAP_STDIN_NAME = "<stdin>";

// Exit statuses of the check, also a report's status.
constexpr int RCKEYMAP_CLEAN = 0;
constexpr int RCKEYMAP_WARNINGS = 1;
constexpr int RCKEYMAP_NOTHING_LOADED = 2;  // also a file that cannot be read, and usage errors

enum RckeymapSeverity { RCKEYMAP_NOTE, RCKEYMAP_WARNING, RCKEYMAP_ERROR };

struct RckeymapDiagnostic {
    long line;  // 0 when there is none
    RckeymapSeverity severity;
    const char* id;  // names the kind of diagnostic, whatever its text: "unknown-key-name"
    std::string text;
    unsigned long order;  // the loader's step it is on: diagnostics of a line sort by it
};

// One entry the loader stores.
struct RckeymapKey {
    long line;
    uint64_t code;
    int32_t linux_code;
    std::string name;  // as written in the file
    bool wins;         // a key with this code translates to this entry
};

// One table the loader fills, from the node standing first or second under the root.
struct RckeymapRemote {
    std::string name;  // the table's name, cut as the daemon cuts it
    long line;
    bool element;  // false for a comment, text or other node in a remote's place
    std::vector<RckeymapKey> keys;
    unsigned ignored;  // entries past the last that fits
};

// A node under the root past the two the loader reads.
struct RckeymapIgnoredNode {
    long line;
    std::string kind;  // "element", "comment", "text", ...
    std::string name;
};

// A key start-up would hand to the wake-up controller, or pass over when six came before.
struct RckeymapWakeupKey {
    int table;  // 0 or 1
    long line;
    uint64_t code;
    std::string name;
    bool programmed;
};

struct RckeymapReport {
    std::string path;
    int status = RCKEYMAP_CLEAN;
    bool loaded = false;  // the loader accepts the file and fills tables from it
    bool agrees = true;   // the report is the daemon's loader's own reading, by construction
    std::vector<RckeymapDiagnostic> diagnostics;  // by line
    std::vector<RckeymapRemote> remotes;
    std::vector<RckeymapIgnoredNode> ignored_nodes;
    std::vector<RckeymapWakeupKey> wakeup;
    std::string parser_message;  // what libxml2 said of the file, as the daemon prints it
};

// Checks the key map at path; the report's status is the result.
int rckeymap_check_file(const char* path, RckeymapReport* report);

// The key name of the table that text stands for, as a person would write it: in any case,
// with or without KEY_, blanks around it; null when it stands for none.
const char* rckeymap_key_name(const char* text);

// Diagnostics printed in colour from now on, or not; whether fd is a terminal that wants them
// (NO_COLOR unset or empty).
void rckeymap_check_colour(bool on);
bool rckeymap_check_colour_wanted(int fd);

// The report as compilers write diagnostics, then one summary line per remote; quiet leaves
// out the notes and the summary.
void rckeymap_check_print(const RckeymapReport& report, bool quiet);

// Up to three key names of the table the writer of text most likely meant, best first: one equal
// but for case, surrounding blanks or a missing KEY_, else the closest within a few edits.
std::vector<const char*> rckeymap_check_suggest(const char* text);

// The "check" subcommand's command line; returns the exit status.
int rckeymap_check_main(int argc, char** argv);
