// SPDX-License-Identifier: Apache-2.0
#include "check.h"

#include <fcntl.h>
#include <getopt.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "console_capture.h"
#include "json.h"
#include "keymap/key_name_hint.h"
#include "keymap/key_names.h"
#include "keymap/keymap.h"
#include "keymap/keymap_xml.h"
#include "messages.h"
#include "text_escape.h"
#include "wakeup.h"

constexpr size_t RCKEYMAP_QUOTE_MAX = 60;  // bytes of file text quoted in one message
constexpr const char* RCKEYMAP_CHECK_USAGE =
    "usage: rckeymap check [-q] [--json] FILE...\n"
    "Reads key map files (/etc/key.xml on the box; - for standard input) as rckeyd does and\n"
    "reports, as FILE:LINE: error|warning|note: TEXT, what its loader would skip, carry over\n"
    "or ignore and which keys start-up programs for wake-up; then one summary line per remote.\n"
    "Options may come anywhere; -- ends them.\n"
    "  -q, --quiet  only errors and warnings, no notes and no summary\n"
    "  --json       one JSON document on standard output instead\n"
    "Errors and warnings are in colour on a terminal, unless NO_COLOR is set.\n"
    "Exit status: 0 clean, 1 warnings, 2 when rckeyd would load nothing (or on a usage error).\n"
    "A key map loads, yet a button does nothing: its code may never come, when the driver's\n"
    "decoder for the remote is off. rckeyd -g '' and the dump's Decoders section show them,\n"
    "and rckeyd -s NAME -e 1 turns one on (-e 0 off, though rckeyd -h says it the other way).\n";

// The loader's steps so far: diagnostics of one line sort in the order of the steps they are on.
static unsigned long g_check_step = 0;

// What libxml2 said of the file being checked; a file name in it is shown as shown_as.
static struct {
    // Pieces of messages in the order they arrived, with the shown name already put in; copied to
    // the report after the load.
    std::string text;
    // 0 until a message comes with a line; after that it stays.
    long first_line;
    // An empty file means names are left as they are, which is the case for files given by path.
    std::string file, shown_as;
} g_check_parser;

// One complaint of libxml2's: the line it is reported at, and its text.
struct RckeymapParserComplaint {
    long line;
    std::string text;
};

// The complaints in what libxml2 printed ("FILE:5: parser error : TEXT"), without the
// context lines it prints under each.
static std::vector<RckeymapParserComplaint> rckeymap_check_complaints(const std::string& printed) {
    // A line at a time: the box's C++ library has no std::regex::multiline.
    static const std::regex complaint(".*:([0-9]+): [^:]*(error|warning) : (.*)");
    std::vector<RckeymapParserComplaint> found;
    for (size_t at = 0; at < printed.size();) {
        size_t end = printed.find('\n', at);
        if (end == std::string::npos) end = printed.size();
        std::string line = printed.substr(at, end - at);
        at = end + 1;
        std::smatch m;
        if (!std::regex_match(line, m, complaint)) continue;
        std::string text;
        std::string raw = m[3];
        text_escape(&text, raw.data(), raw.size());
        found.push_back({strtol(m[1].str().c_str(), nullptr, 10), text});
    }
    return found;
}

// A diagnostic of the report: its line, severity, stable id (for scripts) and text.
static void rckeymap_check_note(RckeymapReport* report, long line, RckeymapSeverity severity,
                                const char* id, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// A file libxml2 rejects: the error at the line its first complaint that names one names (the
// element left open, where the parser gives up lines later), else at its first complaint's;
// then each complaint as a note at its own line, as the parser said it.
static void rckeymap_check_not_well_formed(RckeymapReport* report) {
    std::vector<RckeymapParserComplaint> complaints = rckeymap_check_complaints(g_check_parser.text);
    static const std::regex names_line(" line ([0-9]+)\\b");
    long line = g_check_parser.first_line;
    std::string why;
    for (const RckeymapParserComplaint& c : complaints) {
        std::smatch named;
        if (std::regex_search(c.text, named, names_line)) {
            line = strtol(named[1].str().c_str(), nullptr, 10);
            why = c.text;
            break;
        }
    }
    if (why.empty() && !complaints.empty()) {
        line = complaints[0].line;
        why = complaints[0].text;
    }
    rckeymap_check_note(report, line, RCKEYMAP_ERROR, "not-well-formed",
                        "not well-formed XML (%s): the daemon loads no key map",
                        why.empty() ? "see the parser's message" : why.c_str());
    for (const RckeymapParserComplaint& c : complaints) {
        rckeymap_check_note(report, c.line, RCKEYMAP_NOTE, "parser-message", "parser: %s",
                            c.text.c_str());
    }
}

// Appends one diagnostic and stamps it with the current g_check_step as its order. A caller that
// wants it beside the diagnostics of an earlier step sets g_check_step first, as
// rckeymap_check_duplicates does.
static void rckeymap_check_note(RckeymapReport* report, long line, RckeymapSeverity severity,
                                const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    int length = vasprintf(&text, format, args);
    va_end(args);
    report->diagnostics.push_back(
        {line > 0 ? line : 0, severity, id, length >= 0 ? text : "(out of memory)", g_check_step});
    free(text);
}

// File text in quotes, on one line and of bounded length whatever the file holds.
static std::string rckeymap_check_quote(const xmlChar* text) {
    std::string quoted = "\"";
    size_t length = strlen(reinterpret_cast<const char*>(text));
    size_t shown = length;
    if (shown > RCKEYMAP_QUOTE_MAX) {
        // If byte 60 continues a UTF-8 character, the cut moves back to where that character
        // starts. For a three-byte character at offsets 58 to 60 that means 58 bytes are shown.
        shown = RCKEYMAP_QUOTE_MAX;
        while (shown > 0 && (text[shown] & 0xc0) == 0x80) shown--;
    }
    for (size_t i = 0; i < shown; i++) {
        unsigned char c = text[i];
        // Quotes and backslashes are escaped so that the end of the quoted text, and a real \x
        // sequence in the file, can be told from what is added here.
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", c);
            quoted += escape;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    // The dots stand inside the closing quote and appear just when bytes were left out; a text of
    // exactly 60 bytes gets none.
    if (shown < length) quoted += "...";
    return quoted + "\"";
}

static long rckeymap_check_line(xmlNodePtr node) {
    // libxml2 reports a missing line as -1; diagnostics use 0 for that and are then printed
    // without a line number.
    long line = xmlGetLineNo(node);
    return line > 0 ? line : 0;
}

const char* rckeymap_key_name(const char* text) { return key_name_meant(text); }

std::vector<const char*> rckeymap_check_suggest(const char* text) { return key_name_suggest(text); }

// "name" or "value" when attr looks like a misspelling of one, else null.
static const char* rckeymap_check_attr_meant(const char* attr) {
    static const char* const known[] = {"name", "value"};
    std::string lower = attr;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (const char* name : known) {
        if (strcmp(attr, name) == 0) return nullptr;
    }
    for (const char* name : known) {
        if (lower == name) return name;
        if (lower.size() >= 3 && strncmp(name, lower.c_str(), lower.size()) == 0) return name;
        if (lower.size() >= 3 && lower.size() <= strlen(name) + 1 &&
            key_name_distance(lower, name, 1) <= 1)
            return name;
    }
    return nullptr;
}

static void rckeymap_check_attributes(xmlNodePtr entry, long line, RckeymapReport* report) {
    // Each attribute is judged by itself, so a misspelt one is reported even if the correct one
    // stands beside it.
    for (xmlAttrPtr attr = entry->properties; attr != nullptr; attr = attr->next) {
        const char* meant = rckeymap_check_attr_meant(reinterpret_cast<const char*>(attr->name));
        if (meant == nullptr) continue;
        rckeymap_check_note(report, line, RCKEYMAP_WARNING, "attribute-misspelt",
                            "attribute \"%s\" is not read: did you mean \"%s\"? (names are exact)",
                            reinterpret_cast<const char*>(attr->name), meant);
    }
}

// Notes what makes a "value" text other than plain hex, with the code the loader read from it.
static void rckeymap_check_value(const xmlChar* value, uint64_t code, long line,
                                 RckeymapReport* report) {
    const char* text = reinterpret_cast<const char*>(value);

    std::string reasons;
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) p++;
    if (*p == '+' || *p == '-') {
        reasons = "a sign";
        p++;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    const char* digits = p;
    while (*p == '0') p++;
    const char* significant = p;
    while (isxdigit(static_cast<unsigned char>(*p))) p++;
    const char* rest = p;
    while (isspace(static_cast<unsigned char>(*rest))) rest++;
    // "-0x" comes here with a sign already noted and gives "a sign, no hex digits". A lone "0"
    // does not, as p has moved past it.
    if (p == digits) {
        reasons += reasons.empty() ? "no hex digits" : ", no hex digits";
    } else {
        // Each hex digit is four bits, so a seventeenth significant one no longer fits the 64-bit
        // code.
        if (p - significant > 16)
            reasons += reasons.empty() ? "more than 16 hex digits" : ", more than 16 hex digits";
        if (*rest != '\0')
            reasons += reasons.empty() ? "text after the digits" : ", text after the digits";
    }
    if (!reasons.empty()) {
        rckeymap_check_note(report, line, RCKEYMAP_WARNING, "value-not-plain-hex",
                            "value %s is not plain hex (%s): the daemon reads code 0x%.08" PRIx64,
                            rckeymap_check_quote(value).c_str(), reasons.c_str(), code);
    }
}

static const char* rckeymap_check_kind(xmlNodePtr node) { return key_map_node_kind(node); }

// The kind of a node in a sentence: "a comment", "stray text".
static std::string rckeymap_check_kind_text(xmlNodePtr node) {
    // Blank text is named apart because a reader sees no text at that place in the file.
    if (node->type == XML_TEXT_NODE) return xmlIsBlankNode(node) ? "blank text" : "stray text";
    std::string kind = rckeymap_check_kind(node);
    // Callers pass nodes that are not elements, so the entity reference is the one kind here that
    // takes "an".
    return (node->type == XML_ENTITY_REF_NODE ? "an " : "a ") + kind;
}

static const char* rckeymap_check_node_name(xmlNodePtr node) {
    return node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
}

// The tables the loader fills for the check, and where each of its steps leaves the report.
struct RckeymapCheckWalk {
    // Belongs to the caller; replaced at the start of each load.
    RckeymapReport* report;
    const KeyMapTable* tables = g_key_map_tables;
    // Where an error about the whole key map is placed, as such an error has no entry of its own.
    long root_line;
    // Set once one of the two table places holds an element; if neither does, the load ends in an
    // error.
    bool any_remote;
    // Of the remote being loaded: the line of its first entry past the last that fits.
    long ignored_line;
    // Of each stored entry, the step that stored it, so a later word on it sorts with its others.
    std::vector<unsigned long> steps[KEY_MAP_TABLE_COUNT];
};

// The warning that a remote's entries after its last that fits are ignored, once it is over.
static void rckeymap_check_end_remote(RckeymapCheckWalk* walk) {
    RckeymapReport* report = walk->report;
    // ignored_line is -1 when there is nothing to report. 0 would not do, as it is the value of a
    // node without a known line.
    if (report->remotes.empty() || report->remotes.back().ignored == 0 || walk->ignored_line < 0)
        return;
    const RckeymapRemote& remote = report->remotes.back();
    rckeymap_check_note(report, walk->ignored_line, RCKEYMAP_WARNING, "entries-past-limit",
                        "remote \"%s\" already has %d keys: this entry and the %u after it "
                        "are ignored",
                        remote.name.c_str(), KEY_MAP_MAX_ENTRIES, remote.ignored - 1);
    // Keeps a later call for the same remote, at an ignored node or at the end of the load, from
    // repeating the warning.
    walk->ignored_line = -1;
}

// One entry of a remote, as the loader decided on it.
static void rckeymap_check_entry(RckeymapCheckWalk* walk, const KeyMapReport& step) {
    RckeymapReport* report = walk->report;
    xmlNodePtr entry = step.node;
    long line = rckeymap_check_line(entry);
    if (entry->type == XML_ENTITY_REF_NODE) {
        rckeymap_check_note(report, line, RCKEYMAP_WARNING, "entity-not-expanded",
                            "entity reference &%s; is not expanded: the daemon reads no entry "
                            "from it",
                            rckeymap_check_node_name(entry));
    }
    // Other nodes than elements carry no attributes: the loader passes over them in silence.
    if (entry->type != XML_ELEMENT_NODE) return;
    rckeymap_check_attributes(entry, line, report);
    if (step.value != nullptr)
        rckeymap_check_value(BAD_CAST step.value, step.ir_code, line, report);

    if (step.fate == KEY_MAP_ENTRY_NO_NAME) {
        rckeymap_check_note(report, line, RCKEYMAP_WARNING, "entry-without-name",
                            "entry without \"name\" is skipped");
        return;
    }
    if (step.fate == KEY_MAP_ENTRY_UNKNOWN_NAME) {
        rckeymap_check_note(report, line, RCKEYMAP_WARNING, "unknown-key-name",
                            "unknown key name %s: the entry is skipped%s",
                            rckeymap_check_quote(BAD_CAST step.text).c_str(),
                            ("; " + key_name_hint(step.text)).c_str());
        return;
    }
    if (step.text[0] == '\0') {
        rckeymap_check_note(report, line, RCKEYMAP_WARNING, "empty-name",
                            "empty \"name\" maps the key to Linux code 0");
    }
    if (step.value == nullptr && step.code_from != nullptr) {
        rckeymap_check_note(report, line, RCKEYMAP_WARNING, "value-carried",
                            "entry without \"value\" gets code 0x%.08" PRIx64
                            ", carried from line %ld",
                            step.ir_code, rckeymap_check_line(step.code_from));
    } else if (step.value == nullptr) {
        rckeymap_check_note(report, line, RCKEYMAP_WARNING, "value-missing",
                            "entry without \"value\" gets code 0x%.08" PRIx64
                            ": no \"value\" before it in this remote",
                            step.ir_code);
    }
    report->remotes.back().keys.push_back({line, step.ir_code, step.linux_code, step.text, true});
    walk->steps[step.table].push_back(g_check_step);
}

// What the loader reports, into the report; nothing here reads the file on its own.
static void rckeymap_check_observe(void* context, const KeyMapReport& step) {
    static const char* const ordinals[KEY_MAP_TABLE_COUNT] = {"first", "second"};
    RckeymapCheckWalk* walk = static_cast<RckeymapCheckWalk*>(context);
    RckeymapReport* report = walk->report;
    g_check_step++;
    switch (step.fate) {
        case KEY_MAP_NOT_PARSED:
            if (step.file != nullptr && step.file->error == KEY_MAP_FILE_TOO_LARGE) {
                // The daemon's own words, without their line end.
                char text[128];
                snprintf(text, sizeof text, MSG_KEY_MAP_TOO_LARGE, KEY_MAP_MAX_FILE_SIZE);
                text[strcspn(text, "\n")] = '\0';
                rckeymap_check_note(report, 0, RCKEYMAP_ERROR, "too-large", "%s", text);
                break;
            }
            rckeymap_check_not_well_formed(report);
            break;
        case KEY_MAP_NO_ROOT:
            rckeymap_check_note(report, 0, RCKEYMAP_ERROR, "no-root-element",
                                "no root element: the daemon loads no key map");
            break;
        case KEY_MAP_WRONG_ROOT:
            rckeymap_check_note(report, rckeymap_check_line(step.node), RCKEYMAP_ERROR,
                                "wrong-root",
                                "root element is \"%s\", not \"key_xml\": the daemon loads no key "
                                "map",
                                rckeymap_check_node_name(step.node));
            break;
        case KEY_MAP_ROOT:
            report->loaded = true;
            walk->root_line = rckeymap_check_line(step.node);
            break;
        case KEY_MAP_REMOTE: {
            rckeymap_check_end_remote(walk);
            xmlNodePtr node = step.node;
            long line = rckeymap_check_line(node);
            bool element = node->type == XML_ELEMENT_NODE;
            if (element) {
                walk->any_remote = true;
            } else {
                rckeymap_check_note(
                    report, line, RCKEYMAP_WARNING, "node-in-remote-place",
                    "%s directly under the root takes the %s remote's table (an empty table "
                    "named \"%s\"); %s",
                    rckeymap_check_kind_text(node).c_str(), ordinals[step.table],
                    rckeymap_check_node_name(node),
                    node->type == XML_COMMENT_NODE ? KEY_MAP_COMMENT_ADVICE : KEY_MAP_NODE_ADVICE);
            }
            report->remotes.push_back({step.text, line, element, {}, 0});
            break;
        }
        case KEY_MAP_ENTRY_LOADED:
        case KEY_MAP_ENTRY_NO_NAME:
        case KEY_MAP_ENTRY_UNKNOWN_NAME:
            rckeymap_check_entry(walk, step);
            break;
        case KEY_MAP_TABLE_FULL:
            break;
        case KEY_MAP_ENTRY_IGNORED:
            if (step.node->type != XML_ELEMENT_NODE) break;
            if (report->remotes.back().ignored++ == 0)
                walk->ignored_line = rckeymap_check_line(step.node);
            break;
        case KEY_MAP_NODE_IGNORED: {
            rckeymap_check_end_remote(walk);
            xmlNodePtr node = step.node;
            long line = rckeymap_check_line(node);
            report->ignored_nodes.push_back(
                {line, rckeymap_check_kind(node), rckeymap_check_node_name(node)});
            if (node->type == XML_ELEMENT_NODE) {
                rckeymap_check_note(report, line, RCKEYMAP_WARNING, "remote-ignored",
                                    "remote \"%s\" is ignored: %s", rckeymap_check_node_name(node),
                                    KEY_MAP_IGNORED_WHY);
            } else if (node->type != XML_COMMENT_NODE) {
                rckeymap_check_note(report, line, RCKEYMAP_WARNING, "node-ignored",
                                    "%s under the root is ignored: %s",
                                    rckeymap_check_kind_text(node).c_str(), KEY_MAP_IGNORED_WHY);
            }
            break;
        }
    }
}

// Which stored entry each key with a code translates to, by the daemon's own look-up: an entry
// an earlier one of its table shadows, or one the second remote outranks, never answers.
static void rckeymap_check_duplicates(RckeymapCheckWalk* walk) {
    RckeymapReport* report = walk->report;
    unsigned long after_load = g_check_step;
    for (size_t t = 0; t < report->remotes.size(); t++) {
        const KeyMapTable& table = walk->tables[t];
        std::vector<RckeymapKey>& keys = report->remotes[t].keys;
        for (size_t i = 0; i < keys.size() && i < table.count; i++) {
            // Asks the daemon's look-up with this one table. The entry itself holds the code, so
            // there is a match, and its distance from the start of the array is its index. If
            // entries 0 and 3 share a code, the look-up for 3 gives 0, and entry 3 is marked.
            const KeyMapEntry* first = key_map_lookup(&table, 1, table.entries[i].ir_keycode);
            size_t shadow = static_cast<size_t>(first - table.entries);
            if (shadow == i) continue;
            // Goes back to the step that stored the entry, so the warning sorts next to the others
            // about that entry.
            g_check_step = walk->steps[t][i];
            rckeymap_check_note(report, keys[i].line, RCKEYMAP_WARNING, "code-shadowed",
                                "IR code 0x%.08" PRIx64
                                " is already mapped at line %ld (%s), which wins: this entry "
                                "never does",
                                keys[i].code, keys[shadow].line, keys[shadow].name.c_str());
            keys[i].wins = false;
        }
    }
    // The warnings of the second pass and of the later checks belong after the load and sort
    // behind the loader's own on the same line.
    g_check_step = after_load;
    for (size_t t = 0; t < report->remotes.size(); t++) {
        std::vector<RckeymapKey>& keys = report->remotes[t].keys;
        for (size_t i = 0; i < keys.size() && i < walk->tables[t].count; i++) {
            // Already reported as shadowed in its own table; a second warning would add nothing.
            if (!keys[i].wins) continue;
            const KeyMapEntry* winner =
                key_map_lookup(walk->tables, KEY_MAP_TABLE_COUNT, keys[i].code);
            // The same entry, compared by address: it answers for its code and stays marked as
            // winning.
            if (winner == &walk->tables[t].entries[i]) continue;
            // Only a later table outranks a table's first match: the second.
            const RckeymapKey& other =
                report->remotes[1].keys[static_cast<size_t>(winner - walk->tables[1].entries)];
            rckeymap_check_note(report, keys[i].line, RCKEYMAP_WARNING, "code-outranked",
                                "IR code 0x%.08" PRIx64
                                " is also mapped by the second remote at line %ld (%s), which "
                                "wins: this entry never does",
                                keys[i].code, other.line, other.name.c_str());
            keys[i].wins = false;
        }
    }
}

// The keys start-up hands to the wake-up controller, by start-up's own rule.
static void rckeymap_check_wakeup(RckeymapCheckWalk* walk) {
    RckeymapReport* report = walk->report;
    // Room for the case that each entry of both tables is a wake-up key, so the search does not
    // run out of space.
    std::vector<WakeupKey> keys(KEY_MAP_TABLE_COUNT * KEY_MAP_MAX_ENTRIES);
    unsigned count = wakeup_find_keys(walk->tables, keys.data(), keys.size());
    for (unsigned n = 0; n < count && n < keys.size(); n++) {
        if (static_cast<size_t>(keys[n].table) >= report->remotes.size()) continue;
        // The index counts entries of the table, which is also the position in keys.
        const RckeymapKey& key = report->remotes[keys[n].table].keys[keys[n].index];
        // The keys arrive in the order start-up takes them, over both remotes together, so a key's
        // position decides whether there is room for it.
        bool programmed = n < WAKEUP_MAX_KEYS;
        report->wakeup.push_back({keys[n].table, key.line, key.code, key.name, programmed});
        if (programmed) {
            // A note has no influence on the exit status and is left out with -q. A key that is
            // passed over is a warning and counts.
            rckeymap_check_note(report, key.line, RCKEYMAP_NOTE, "wakeup-key",
                                "wake-up key %u: start-up programs IR code 0x%.08" PRIx64
                                " (%s) to wake the box",
                                n + 1, key.code, key.name.c_str());
        } else {
            rckeymap_check_note(report, key.line, RCKEYMAP_WARNING, "wakeup-key-passed-over",
                                "wake-up key %s (IR code 0x%.08" PRIx64
                                ") is passed over: start-up programs only the first %d of "
                                "both remotes",
                                key.name.c_str(), key.code, WAKEUP_MAX_KEYS);
        }
    }
}

// The keys a remote is expected to have: KEY_POWER to wake and turn off the box, KEY_FN_S for
// mouse mode and KEY_ENTER, its click. Said only of a key map the daemon loads keys from.
static void rckeymap_check_missing_keys(RckeymapReport* report, size_t keys) {
    // With nothing loaded the caller reports that as an error, and a list of missing keys would
    // only repeat it.
    if (keys == 0) return;
    bool power = false, mouse = false, click = false, wakeup = !report->wakeup.empty();
    for (const RckeymapRemote& remote : report->remotes) {
        for (const RckeymapKey& key : remote.keys) {
            power = power || key.linux_code == KEY_POWER;
            mouse = mouse || key.linux_code == KEY_FN_S;
            click = click || key.linux_code == KEY_ENTER;
        }
    }
    if (!power) {
        rckeymap_check_note(report, 0, RCKEYMAP_WARNING, "no-power-key", "%s",
                            wakeup ? "no entry maps KEY_POWER: the remote cannot turn the box "
                                     "off, and only KEY_DOT wakes it"
                                   : "no entry maps KEY_POWER: the remote cannot wake the box");
    }
    if (!mouse) {
        rckeymap_check_note(report, 0, RCKEYMAP_WARNING, "no-mouse-key",
                            "no entry maps KEY_FN_S: the remote cannot switch mouse mode on");
    } else if (!click) {
        rckeymap_check_note(report, 0, RCKEYMAP_WARNING, "no-click-key", "%s",
                            "an entry maps KEY_FN_S but none KEY_ENTER: in mouse mode the "
                            "remote cannot click");
    }
}

// libxml2's own messages, kept for the report and passed on to standard error as the daemon's
// parse prints them; the first complaint's line is where the file goes wrong.
static void rckeymap_check_parser_message(void*, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    int length = vasprintf(&text, format, args);
    va_end(args);
    if (length < 0) return;
    std::string piece = text;
    free(text);
    if (!g_check_parser.file.empty() && piece.find(g_check_parser.file) != std::string::npos)
        piece.replace(piece.find(g_check_parser.file), g_check_parser.file.size(),
                      g_check_parser.shown_as);
    g_check_parser.text += piece;
    // Its context line is the file's own text: escaped, but for the line ends.
    std::string shown;
    for (size_t start = 0; start < piece.size();) {
        size_t end = piece.find('\n', start);
        if (end == std::string::npos) end = piece.size();
        text_escape(&shown, piece.data() + start, end - start);
        if (end < piece.size()) shown += '\n';
        start = end + 1;
    }
    fputs(shown.c_str(), stderr);
    xmlErrorPtr error = xmlGetLastError();
    if (g_check_parser.first_line == 0 && error != nullptr && error->line > 0)
        g_check_parser.first_line = error->line;
}

static void rckeymap_check_load(const std::string& load_path, const std::string& shown_as,
                                RckeymapReport* report);

// Standard input copied into a temporary file, which the loader reads as it reads any key map;
// its name, or empty with errno set.
static std::string rckeymap_check_copy_stdin() {
    const char* dir = getenv("TMPDIR");
    std::string path =
        std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/rckeymap-stdin.XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0) return "";
    char buffer[65536];
    // A byte past the largest key map is enough for the loader to refuse it.
    for (size_t copied = 0; copied <= size_t(KEY_MAP_MAX_FILE_SIZE);) {
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        bool written = n >= 0;
        for (ssize_t done = 0; written && done < n;) {
            ssize_t w = write(fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            written = w > 0;
            done += w > 0 ? w : 0;
        }
        if (!written) {
            int saved = errno;
            close(fd);
            unlink(path.c_str());
            errno = saved;
            return "";
        }
        if (n == 0) break;
        copied += size_t(n);
    }
    close(fd);
    return path;
}

// Fills report for one path and returns its status. A path that cannot be read gives a single
// error and never reaches the loader; for others the file is opened here just to test it, and the
// loader opens it again by name.
int rckeymap_check_file(const char* path, RckeymapReport* report) {
    if (strcmp(path, "-") == 0) {
        report->path = RCKEYMAP_STDIN_NAME;
        std::string copy = rckeymap_check_copy_stdin();
        if (copy.empty()) {
            rckeymap_check_note(report, 0, RCKEYMAP_ERROR, "unreadable",
                                "cannot read standard input: %s", strerror(errno));
            report->status = RCKEYMAP_NOTHING_LOADED;
            return report->status;
        }
        rckeymap_check_load(copy, RCKEYMAP_STDIN_NAME, report);
        // The report holds copies of all texts, so the temporary file is not needed once the load
        // is over.
        unlink(copy.c_str());
        return report->status;
    }
    report->path = path;
    // Not blocking: a FIFO or a device would hold the open for ever, and the daemon refuses
    // them anyway.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Settled before the descriptor is closed, as errno could change there.
        std::string reason = fd < 0                ? strerror(errno)
                             : S_ISDIR(st.st_mode) ? "is a directory"
                                                   : "is not a regular file";
        if (fd >= 0) close(fd);
        rckeymap_check_note(report, 0, RCKEYMAP_ERROR, "unreadable", "cannot read the file: %s",
                            reason.c_str());
        report->status = RCKEYMAP_NOTHING_LOADED;
        return report->status;
    }
    close(fd);

    // libxml2 would fetch a path that looks like a URL.
    std::string parse_path = path;
    if (parse_path.find("://") != std::string::npos) parse_path = "./" + parse_path;
    rckeymap_check_load(parse_path, "", report);
    return report->status;
}

// Checks the key map at load_path, whose name libxml2's messages show as shown_as unless empty.
static void rckeymap_check_load(const std::string& load_path, const std::string& shown_as,
                                RckeymapReport* report) {
    const std::string& parse_path = load_path;

    // The daemon's own load of the file, which says what it decides at every step; its lines go
    // nowhere, its parser's messages to standard error as the daemon's do.
    static RckeymapCheckWalk walk;
    // The walk is static and outlives the call, so what the last file left in it is reset here;
    // tables stays, as it points at the same global tables each time.
    walk.report = report;
    walk.root_line = 0;
    walk.any_remote = false;
    walk.ignored_line = -1;
    for (std::vector<unsigned long>& steps : walk.steps) steps.clear();
    g_check_step = 0;
    g_check_parser = {};
    if (!shown_as.empty()) {
        g_check_parser.file = load_path;
        // With an empty file name the message handler looks for nothing to replace.
        g_check_parser.shown_as = shown_as;
    }
    KeyMapObserver observer = {rckeymap_check_observe, &walk};
    std::string loader_lines;
    console_capture(&loader_lines);
    // Must be in place before the load, or the line of a syntax error would be missing when the
    // loader reports that step.
    xmlSetGenericErrorFunc(nullptr, rckeymap_check_parser_message);
    key_map_load_path(parse_path.c_str(), &observer);
    // Back to libxml2's default handler, so that later parses elsewhere do not write into
    // g_check_parser.
    xmlSetGenericErrorFunc(nullptr, nullptr);
    console_capture(nullptr);
    // Gives what follows a step of its own, after the last one of the loader.
    g_check_step++;
    rckeymap_check_end_remote(&walk);
    report->parser_message = g_check_parser.text;

    // If the root was refused, the tables hold nothing from this file and there is nothing to look
    // up.
    if (report->loaded) {
        rckeymap_check_duplicates(&walk);
        // Has to run before the check for missing keys, which reads the list of wake-up keys to
        // word its warning.
        rckeymap_check_wakeup(&walk);
        size_t keys = 0;
        for (const RckeymapRemote& remote : report->remotes) keys += remote.keys.size();
        rckeymap_check_missing_keys(report, keys);
        // An element among the first two nodes is asked for first, since without one the keys are
        // missing too and one error is enough.
        if (!walk.any_remote) {
            rckeymap_check_note(report, walk.root_line, RCKEYMAP_ERROR, "no-remote",
                                "key_xml holds no remote in its first two nodes: the daemon "
                                "translates no key");
        } else if (keys == 0) {
            rckeymap_check_note(report, walk.root_line, RCKEYMAP_ERROR, "nothing-loaded",
                                "no entry of the first two nodes is loaded: the daemon translates "
                                "no key");
        }
    }

    std::stable_sort(report->diagnostics.begin(), report->diagnostics.end(),
                     [](const RckeymapDiagnostic& a, const RckeymapDiagnostic& b) {
                         // By line first and by step within a line. Diagnostics without a line
                         // have 0 and come before the rest.
                         return a.line != b.line ? a.line < b.line : a.order < b.order;
                     });
    for (const RckeymapDiagnostic& note : report->diagnostics) {
        if (note.severity == RCKEYMAP_ERROR) report->status = RCKEYMAP_NOTHING_LOADED;
        // max keeps a warning from lowering the status an earlier error has set; notes change
        // nothing.
        if (note.severity == RCKEYMAP_WARNING)
            report->status = std::max(report->status, RCKEYMAP_WARNINGS);
    }
}

// Diagnostics in colour, as compilers write them: on a terminal, unless NO_COLOR is set.
static bool g_check_colour = false;

// Set once before printing; rckeymap_check_print reads it for each report and writes no escape
// sequences while it is off.
void rckeymap_check_colour(bool on) { g_check_colour = on; }

bool rckeymap_check_colour_wanted(int fd) {
    // An empty NO_COLOR counts as not set.
    const char* no_colour = getenv("NO_COLOR");
    return isatty(fd) && (no_colour == nullptr || no_colour[0] == '\0');
}

void rckeymap_check_print(const RckeymapReport& report, bool quiet) {
    static const char* const kinds[] = {"note", "warning", "error"};
    // Bold cyan, bold magenta, bold red; the place in bold.
    static const char* const colours[] = {"\033[1;36m", "\033[1;35m", "\033[1;31m"};
    const char* bold = g_check_colour ? "\033[1m" : "";
    const char* reset = g_check_colour ? "\033[0m" : "";
    // The file's own text and its path are shown escaped: a terminal obeys C1 controls, and a
    // line separator or a bidirectional override would forge or disguise a line.
    const std::string shown_path = text_escaped(report.path);
    const char* path = shown_path.c_str();
    for (const RckeymapDiagnostic& note : report.diagnostics) {
        if (quiet && note.severity == RCKEYMAP_NOTE) continue;
        const char* colour = g_check_colour ? colours[note.severity] : "";
        const std::string text = text_escaped(note.text);
        if (note.line > 0)
            printf("%s%s:%ld:%s %s%s:%s %s\n", bold, path, note.line, reset, colour,
                   kinds[note.severity], reset, text.c_str());
        else
            printf("%s%s:%s %s%s:%s %s\n", bold, path, reset, colour, kinds[note.severity], reset,
                   text.c_str());
    }
    if (quiet) return;
    for (size_t table = 0; table < report.remotes.size(); table++) {
        const RckeymapRemote& remote = report.remotes[table];
        int wakeup = 0;
        int programmed = 0;
        for (const RckeymapWakeupKey& key : report.wakeup) {
            if (key.table != static_cast<int>(table)) continue;
            wakeup++;
            programmed += key.programmed;
        }
        size_t count = remote.keys.size();
        printf("%s: remote %s: %zu key%s", path, text_escaped(remote.name).c_str(), count,
               count == 1 ? "" : "s");
        if (wakeup > 0) printf(", %d wake-up key%s", wakeup, wakeup == 1 ? "" : "s");
        if (programmed < wakeup)
            printf(" (%d of them programmed: the box takes %d in all)", programmed,
                   WAKEUP_MAX_KEYS);
        printf("\n");
    }
}

int rckeymap_check_main(int argc, char** argv) {
    static const option options[] = {{"quiet", no_argument, nullptr, 'q'},
                                     {"json", no_argument, nullptr, 'j'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    bool quiet = false;
    bool json = false;
    // getopt keeps its position in a global variable. Setting it back starts at this command's
    // first argument, whatever was parsed before.
    optind = 1;
    int option;
    while ((option = getopt_long(argc, argv, "qh", options, nullptr)) != -1) {
        switch (option) {
            case 'q':
                quiet = true;
                break;
            // 'j' comes from the long option alone; it is not in the short list, so -j ends in the
            // usage error.
            case 'j':
                json = true;
                break;
            case 'h':
                fputs(RCKEYMAP_CHECK_USAGE, stdout);
                return 0;
            default:
                fputs(RCKEYMAP_CHECK_USAGE, stderr);
                return RCKEYMAP_NOTHING_LOADED;
        }
    }
    if (optind >= argc) {
        fputs("rckeymap check: no key map file given\n", stderr);
        fputs(RCKEYMAP_CHECK_USAGE, stderr);
        return RCKEYMAP_NOTHING_LOADED;
    }
    rckeymap_check_colour(!json && rckeymap_check_colour_wanted(STDOUT_FILENO));
    int status = RCKEYMAP_CLEAN;
    std::vector<RckeymapReport> reports;
    for (int i = optind; i < argc; i++) {
        // The report is built in place in the vector. The pointer to it is used before the next
        // one is added, as growing the vector can move its elements.
        reports.emplace_back();
        status = std::max(status, rckeymap_check_file(argv[i], &reports.back()));
        if (!json) {
            rckeymap_check_print(reports.back(), quiet);
            // libxml2's diagnostics go to standard error: keep the two in order on a terminal.
            fflush(stdout);
        }
    }
    // Written after the last file, because the document covers all reports and the overall status.
    if (json) fputs(rckeymap_json_check(reports, status).c_str(), stdout);
    return status;
}
