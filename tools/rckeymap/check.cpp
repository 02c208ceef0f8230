#include "check.h"

#include <getopt.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console_capture.h"
#include "json.h"
#include "keymap/key_names.h"
#include "keymap/keymap.h"

constexpr int RCKEYMAP_WAKEUP_MAX = 6;        // wake-up keys start-up programs, both remotes
constexpr size_t RCKEYMAP_QUOTE_MAX = 60;     // bytes of file text quoted in one message
constexpr size_t RCKEYMAP_SUGGEST_MAX = 64;   // longer names get no suggestion
constexpr size_t RCKEYMAP_SUGGESTIONS = 3;    // names offered for one unknown name
constexpr int RCKEYMAP_SUGGEST_DISTANCE = 3;  // edits at most between a name and a suggestion
constexpr const char* RCKEYMAP_CHECK_USAGE =
    "usage: rckeymap check [-q] [--json] FILE...\n"
    "Reads key map files (/etc/key.xml on the box) as rckeyd does and reports, as\n"
    "FILE:LINE: error|warning|note: TEXT, what its loader would skip, carry over or ignore\n"
    "and which keys start-up programs for wake-up; then one summary line per remote.\n"
    "  -q, --quiet  only errors and warnings, no notes and no summary\n"
    "  --json       one JSON document on standard output instead\n"
    "Exit status: 0 clean, 1 warnings, 2 when rckeyd would load nothing (or on a usage error).\n";

static void rckeymap_check_note(RckeymapReport* report, long line, RckeymapSeverity severity,
                                const char* format, ...) __attribute__((format(printf, 4, 5)));

static void rckeymap_check_note(RckeymapReport* report, long line, RckeymapSeverity severity,
                                const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    int length = vasprintf(&text, format, args);
    va_end(args);
    report->diagnostics.push_back(
        {line > 0 ? line : 0, severity, length >= 0 ? text : "(out of memory)"});
    free(text);
}

// File text in quotes, on one line and of bounded length whatever the file holds.
static std::string rckeymap_check_quote(const xmlChar* text) {
    std::string quoted = "\"";
    size_t length = strlen(reinterpret_cast<const char*>(text));
    size_t shown = length;
    if (shown > RCKEYMAP_QUOTE_MAX) {
        shown = RCKEYMAP_QUOTE_MAX;
        while (shown > 0 && (text[shown] & 0xc0) == 0x80) shown--;
    }
    for (size_t i = 0; i < shown; i++) {
        unsigned char c = text[i];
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
    if (shown < length) quoted += "...";
    return quoted + "\"";
}

static long rckeymap_check_line(xmlNodePtr node) {
    long line = xmlGetLineNo(node);
    return line > 0 ? line : 0;
}

// Edit distance counting a swap of two neighbours as one edit, or limit + 1 as soon as it must
// exceed limit, or past the longest text compared (a key name with "KEY_" put before it).
static int rckeymap_check_distance(const std::string& a, const std::string& b, int limit) {
    constexpr size_t longest = RCKEYMAP_SUGGEST_MAX + 4;
    if (a.size() > longest || b.size() > longest) return limit + 1;
    static int d[longest + 1][longest + 1];
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); i++) {
        int row_least = d[i][0];
        for (size_t j = 1; j <= b.size(); j++) {
            int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            row_least = std::min(row_least, d[i][j]);
        }
        if (row_least > limit) return limit + 1;
    }
    return d[a.size()][b.size()];
}

static std::string rckeymap_check_trim(const char* text) {
    const char* begin = text;
    const char* end = text + strlen(text);
    while (begin < end && isspace(static_cast<unsigned char>(*begin))) begin++;
    while (end > begin && isspace(static_cast<unsigned char>(end[-1]))) end--;
    return std::string(begin, end);
}

// The text as a table name would be written: no surrounding blanks, upper case.
static std::string rckeymap_check_normal(const char* text) {
    std::string key = rckeymap_check_trim(text);
    for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return key;
}

std::vector<const char*> rckeymap_check_suggest(const char* text) {
    std::string key = rckeymap_check_normal(text);
    if (key.empty() || key.size() > RCKEYMAP_SUGGEST_MAX) return {};
    std::string prefixed = key.rfind("KEY_", 0) == 0 ? key : "KEY_" + key;
    for (const LinuxKeyName& row : LinuxKeyNameTable) {
        if (row.name[0] == '\0') continue;
        if (key == row.name || prefixed == row.name) return {row.name};
    }

    // Only names within a few edits can be suggested, and none farther than the best so far:
    // the difference in length bounds the distance from below.
    std::vector<const char*> best;
    int best_distance = RCKEYMAP_SUGGEST_DISTANCE;
    for (const LinuxKeyName& row : LinuxKeyNameTable) {
        if (row.name[0] == '\0') continue;
        std::string name = row.name;
        int distance = INT_MAX;
        for (const std::string* candidate : {&key, &prefixed}) {
            if (candidate == &prefixed && prefixed == key) break;
            size_t gap =
                std::max(candidate->size(), name.size()) - std::min(candidate->size(), name.size());
            if (static_cast<int>(gap) > best_distance) continue;
            distance = std::min(distance, rckeymap_check_distance(*candidate, name, best_distance));
        }
        // Within a quarter of the length: "KEY_A" is no suggestion for "KEY_Z".
        size_t length = std::max(key.size(), name.size());
        if (distance > best_distance || static_cast<size_t>(distance) * 4 > length) continue;
        if (distance < best_distance) best.clear();
        best_distance = distance;
        if (best.size() < RCKEYMAP_SUGGESTIONS &&
            std::find(best.begin(), best.end(), row.name) == best.end())
            best.push_back(row.name);
    }
    return best;
}

// "; did you mean A?" with the way an exact-looking name differs, or nothing.
static std::string rckeymap_check_hint(const char* text) {
    std::vector<const char*> names = rckeymap_check_suggest(text);
    if (names.empty()) return "";
    std::string hint = "; did you mean ";
    for (size_t i = 0; i < names.size(); i++) {
        if (i > 0) hint += i + 1 == names.size() ? " or " : ", ";
        hint += names[i];
    }
    hint += "?";
    // Equal but for case or blanks: say which, as the name looks right at a glance.
    std::string normal = rckeymap_check_normal(text);
    if (names.size() == 1 && normal == names[0]) {
        std::string trimmed = rckeymap_check_trim(text);
        bool blanks = trimmed.size() != strlen(text);
        bool letter_case = trimmed != names[0];
        if (letter_case && blanks)
            hint += " (letter case and blanks count)";
        else if (letter_case)
            hint += " (letter case counts)";
        else if (blanks)
            hint += " (blanks count)";
    }
    return hint;
}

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
            rckeymap_check_distance(lower, name, 1) <= 1)
            return name;
    }
    return nullptr;
}

static void rckeymap_check_attributes(xmlNodePtr entry, long line, RckeymapReport* report) {
    for (xmlAttrPtr attr = entry->properties; attr != nullptr; attr = attr->next) {
        const char* meant = rckeymap_check_attr_meant(reinterpret_cast<const char*>(attr->name));
        if (meant == nullptr) continue;
        rckeymap_check_note(report, line, RCKEYMAP_WARNING,
                            "attribute \"%s\" is not read: did you mean \"%s\"? (names are exact)",
                            reinterpret_cast<const char*>(attr->name), meant);
    }
}

// The code the daemon reads from a "value" text, noting what makes the text other than plain hex.
static uint64_t rckeymap_check_value(const xmlChar* value, long line, RckeymapReport* report) {
    const char* text = reinterpret_cast<const char*>(value);
    uint64_t code = strtoull(text, nullptr, 16);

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
    if (p == digits) {
        reasons += reasons.empty() ? "no hex digits" : ", no hex digits";
    } else {
        if (p - significant > 16)
            reasons += reasons.empty() ? "more than 16 hex digits" : ", more than 16 hex digits";
        if (*rest != '\0')
            reasons += reasons.empty() ? "text after the digits" : ", text after the digits";
    }
    if (!reasons.empty()) {
        rckeymap_check_note(report, line, RCKEYMAP_WARNING,
                            "value %s is not plain hex (%s): the daemon reads code 0x%.08" PRIx64,
                            rckeymap_check_quote(value).c_str(), reasons.c_str(), code);
    }
    return code;
}

static const char* rckeymap_check_kind(xmlNodePtr node) {
    switch (node->type) {
        case XML_ELEMENT_NODE:
            return "element";
        case XML_COMMENT_NODE:
            return "comment";
        case XML_TEXT_NODE:
            return "text";
        case XML_CDATA_SECTION_NODE:
            return "CDATA section";
        case XML_PI_NODE:
            return "processing instruction";
        case XML_ENTITY_REF_NODE:
            return "entity reference";
        default:
            return "node";
    }
}

// The kind of a node in a sentence: "a comment", "stray text".
static std::string rckeymap_check_kind_text(xmlNodePtr node) {
    if (node->type == XML_TEXT_NODE) return xmlIsBlankNode(node) ? "blank text" : "stray text";
    std::string kind = rckeymap_check_kind(node);
    return (node->type == XML_ENTITY_REF_NODE ? "an " : "a ") + kind;
}

static const char* rckeymap_check_node_name(xmlNodePtr node) {
    return node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
}

// The table's name as the daemon prints it at start-up: cut to fit, never inside a UTF-8 sequence.
static std::string rckeymap_check_table_name(xmlNodePtr node) {
    std::string name = rckeymap_check_node_name(node);
    if (name.size() >= KEY_MAP_NAME_SIZE) {
        size_t length = KEY_MAP_NAME_SIZE - 1;
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xc0) == 0x80) length--;
        name.resize(length);
    }
    return name;
}

// Walks one remote as key_map_load_remote does, noting each entry it would skip or mistake.
static void rckeymap_check_remote(xmlNodePtr node, RckeymapReport* report) {
    RckeymapRemote remote;
    remote.name = rckeymap_check_table_name(node);
    remote.line = rckeymap_check_line(node);
    remote.element = node->type == XML_ELEMENT_NODE;
    remote.ignored = 0;
    uint64_t code = 0;
    long code_line = 0;  // of the last "value" in this remote
    xmlNodePtr entry = remote.element ? node->children : nullptr;
    for (; entry != nullptr && remote.keys.size() < KEY_MAP_MAX_ENTRIES; entry = entry->next) {
        long line = rckeymap_check_line(entry);
        if (entry->type == XML_ENTITY_REF_NODE) {
            rckeymap_check_note(report, line, RCKEYMAP_WARNING,
                                "entity reference &%s; is not expanded: the daemon reads no entry "
                                "from it",
                                rckeymap_check_node_name(entry));
        }
        if (entry->type != XML_ELEMENT_NODE) continue;
        rckeymap_check_attributes(entry, line, report);

        xmlChar* value = key_map_get_attr(entry, "value");
        bool has_value = value != nullptr;
        if (has_value) {
            code = rckeymap_check_value(value, line, report);
            code_line = line;
            xmlFree(value);
        }
        xmlChar* name = key_map_get_attr(entry, "name");
        if (name == nullptr) {
            rckeymap_check_note(report, line, RCKEYMAP_WARNING,
                                "entry without \"name\" is skipped");
            continue;
        }
        const char* name_text = reinterpret_cast<const char*>(name);
        int32_t linux_code;
        if (!key_name_lookup(name_text, &linux_code)) {
            rckeymap_check_note(
                report, line, RCKEYMAP_WARNING, "unknown key name %s: the entry is skipped%s",
                rckeymap_check_quote(name).c_str(), rckeymap_check_hint(name_text).c_str());
            xmlFree(name);
            continue;
        }
        if (name_text[0] == '\0') {
            rckeymap_check_note(report, line, RCKEYMAP_WARNING,
                                "empty \"name\" maps the key to Linux code 0");
        }
        if (!has_value && code_line > 0) {
            rckeymap_check_note(report, line, RCKEYMAP_WARNING,
                                "entry without \"value\" gets code 0x%.08" PRIx64
                                ", carried from line %ld",
                                code, code_line);
        } else if (!has_value) {
            rckeymap_check_note(report, line, RCKEYMAP_WARNING,
                                "entry without \"value\" gets code 0x%.08" PRIx64
                                ": no \"value\" before it in this remote",
                                code);
        }
        bool wins = true;
        for (const RckeymapKey& key : remote.keys) {
            if (key.code != code) continue;
            rckeymap_check_note(report, line, RCKEYMAP_WARNING,
                                "IR code 0x%.08" PRIx64
                                " is already mapped at line %ld (%s), which wins: this entry "
                                "never does",
                                code, key.line, key.name.c_str());
            wins = false;
            break;
        }
        remote.keys.push_back({line, code, linux_code, name_text, wins});
        xmlFree(name);
    }

    // The daemon stops right after the last entry it can store.
    long first_line = 0;
    for (; entry != nullptr; entry = entry->next) {
        if (entry->type != XML_ELEMENT_NODE) continue;
        if (remote.ignored++ == 0) first_line = rckeymap_check_line(entry);
    }
    if (remote.ignored > 0) {
        rckeymap_check_note(report, first_line, RCKEYMAP_WARNING,
                            "remote \"%s\" already has %d keys: this entry and the %u after it "
                            "are ignored",
                            remote.name.c_str(), KEY_MAP_MAX_ENTRIES, remote.ignored - 1);
    }
    report->remotes.push_back(remote);
}

// A code in both remotes: the daemon's look-up takes the second table's match.
static void rckeymap_check_across(RckeymapReport* report) {
    if (report->remotes.size() < 2) return;
    std::vector<RckeymapKey>& first = report->remotes[0].keys;
    const std::vector<RckeymapKey>& second = report->remotes[1].keys;
    for (RckeymapKey& key : first) {
        for (const RckeymapKey& other : second) {
            if (other.code != key.code) continue;
            // One line per code: only the entry of the first table that would win otherwise.
            if (key.wins) {
                rckeymap_check_note(report, key.line, RCKEYMAP_WARNING,
                                    "IR code 0x%.08" PRIx64
                                    " is also mapped by the second remote at line %ld (%s), which "
                                    "wins: this entry never does",
                                    key.code, other.line, other.name.c_str());
            }
            key.wins = false;
            break;
        }
    }
}

// The keys start-up hands to the wake-up controller: KEY_POWER or KEY_DOT, first table first.
static void rckeymap_check_wakeup(RckeymapReport* report) {
    int programmed = 0;
    for (size_t table = 0; table < report->remotes.size(); table++) {
        for (const RckeymapKey& key : report->remotes[table].keys) {
            if (key.linux_code != KEY_POWER && key.linux_code != KEY_DOT) continue;
            bool fits = programmed < RCKEYMAP_WAKEUP_MAX;
            report->wakeup.push_back({static_cast<int>(table), key.line, key.code, key.name, fits});
            if (fits) {
                programmed++;
                rckeymap_check_note(report, key.line, RCKEYMAP_NOTE,
                                    "wake-up key %d: start-up programs IR code 0x%.08" PRIx64
                                    " (%s) to wake the box",
                                    programmed, key.code, key.name.c_str());
            } else {
                rckeymap_check_note(report, key.line, RCKEYMAP_WARNING,
                                    "wake-up key %s (IR code 0x%.08" PRIx64
                                    ") is passed over: start-up programs only the first %d of "
                                    "both remotes",
                                    key.name.c_str(), key.code, RCKEYMAP_WAKEUP_MAX);
            }
        }
    }
}

static void rckeymap_check_root(xmlNodePtr root, RckeymapReport* report) {
    static const char* const ordinals[KEY_MAP_TABLE_COUNT] = {"first", "second"};
    int index = 0;
    bool any_remote = false;
    for (xmlNodePtr node = root->children; node != nullptr; node = node->next, index++) {
        long line = rckeymap_check_line(node);
        bool element = node->type == XML_ELEMENT_NODE;
        if (index >= KEY_MAP_TABLE_COUNT) {
            report->ignored_nodes.push_back(
                {line, rckeymap_check_kind(node), rckeymap_check_node_name(node)});
            if (element) {
                rckeymap_check_note(report, line, RCKEYMAP_WARNING,
                                    "remote \"%s\" is ignored: the daemon reads only the first "
                                    "two nodes under the root",
                                    rckeymap_check_node_name(node));
            } else if (node->type != XML_COMMENT_NODE) {
                rckeymap_check_note(report, line, RCKEYMAP_WARNING,
                                    "%s under the root is ignored: the daemon reads only the first "
                                    "two nodes under the root",
                                    rckeymap_check_kind_text(node).c_str());
            }
            continue;
        }
        if (element) {
            any_remote = true;
        } else {
            rckeymap_check_note(
                report, line, RCKEYMAP_WARNING,
                "%s directly under the root takes the %s remote's table (an empty table named "
                "\"%s\"); %s",
                rckeymap_check_kind_text(node).c_str(), ordinals[index],
                rckeymap_check_node_name(node),
                node->type == XML_COMMENT_NODE ? "move it before the root or into a remote"
                                               : "remove it or move it into a remote");
        }
        rckeymap_check_remote(node, report);
    }
    rckeymap_check_across(report);
    rckeymap_check_wakeup(report);

    size_t keys = 0;
    for (const RckeymapRemote& remote : report->remotes) keys += remote.keys.size();
    if (!any_remote) {
        rckeymap_check_note(report, rckeymap_check_line(root), RCKEYMAP_ERROR,
                            "key_xml holds no remote in its first two nodes: the daemon "
                            "translates no key");
    } else if (keys == 0) {
        rckeymap_check_note(report, rckeymap_check_line(root), RCKEYMAP_ERROR,
                            "no entry of the first two nodes is loaded: the daemon translates no "
                            "key");
    }
}

// What the daemon's loader prints for the file as this report reads it.
static std::string rckeymap_check_expected_output(const RckeymapReport& report, bool parsed,
                                                  const char* root_name) {
    std::string out;
    if (!parsed) out += "can't open the key.xml\n";
    if (root_name == nullptr) return out + "style.xml is empty file \n";
    out += std::string("RootElement=") + root_name + "\n";
    if (!report.loaded) return out + "document of the wrong type, root node != root\n";
    for (const RckeymapRemote& remote : report.remotes) {
        out += "remote controler name=" + remote.name + "\n";
        for (const RckeymapKey& key : remote.keys) {
            char line[96];
            snprintf(line, sizeof line, "   linux_keycode=0x%04x, ir_keycode=0x%.08" PRIx64 ", ",
                     static_cast<unsigned>(key.linux_code), key.code);
            out += line + key.name + "\n";
        }
        if (remote.keys.size() == KEY_MAP_MAX_ENTRIES) {
            out += "we only support max num " + std::to_string(KEY_MAP_MAX_ENTRIES) +
                   " keys in one Remote controler\n";
        }
    }
    return out;
}

// Runs the daemon's own loader on the file: its tables and its output must be what the report
// says, or the checker misreads the file and its verdict is worth nothing.
static void rckeymap_check_against_loader(const std::string& load_path, bool parsed,
                                          const char* root_name, RckeymapReport* report) {
    static KeyMapTable tables[KEY_MAP_TABLE_COUNT];
    memset(tables, 0, sizeof tables);
    console_capture(&report->loader_output);
    key_map_load_path(load_path.c_str(), tables, KEY_MAP_TABLE_COUNT);
    console_capture(nullptr);

    std::string why;
    if (report->loader_output != rckeymap_check_expected_output(*report, parsed, root_name))
        why = "its output differs";
    for (size_t i = 0; i < KEY_MAP_TABLE_COUNT && why.empty(); i++) {
        const KeyMapTable& table = tables[i];
        if (i >= report->remotes.size()) {
            if (table.count != 0 || table.name[0] != '\0') why = "it fills a further table";
            continue;
        }
        const RckeymapRemote& remote = report->remotes[i];
        if (remote.name != table.name || remote.keys.size() != table.count) {
            why = "table " + std::to_string(i + 1) + " differs";
            continue;
        }
        for (size_t k = 0; k < table.count && why.empty(); k++) {
            if (table.entries[k].ir_keycode != remote.keys[k].code ||
                table.entries[k].linux_keycode != remote.keys[k].linux_code)
                why = "entry " + std::to_string(k + 1) + " of table " + std::to_string(i + 1) +
                      " differs";
        }
    }
    if (why.empty()) return;
    report->agrees = false;
    rckeymap_check_note(report, 0, RCKEYMAP_ERROR,
                        "internal error: rckeyd's loader reads this file otherwise (%s); this "
                        "report cannot be trusted, please report it with the file",
                        why.c_str());
    fprintf(stderr, "rckeymap: internal error: %s: rckeyd's loader reads the file otherwise (%s)\n",
            report->path.c_str(), why.c_str());
}

static void rckeymap_check_first_error(void* context, xmlErrorPtr error) {
    long* line = static_cast<long*>(context);
    if (*line == 0 && error != nullptr && error->line > 0) *line = error->line;
}

int rckeymap_check_file(const char* path, RckeymapReport* report) {
    report->path = path;
    FILE* file = fopen(path, "rb");
    struct stat st;
    if (file == nullptr || fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::string reason = file == nullptr ? strerror(errno) : "is a directory";
        if (file != nullptr) fclose(file);
        rckeymap_check_note(report, 0, RCKEYMAP_ERROR, "cannot read the file: %s", reason.c_str());
        report->status = RCKEYMAP_NOTHING_LOADED;
        return report->status;
    }
    fclose(file);

    // libxml2 would fetch a path that looks like a URL and read standard input for "-".
    std::string parse_path = path;
    if (parse_path == "-" || parse_path.find("://") != std::string::npos)
        parse_path = "./" + parse_path;
    // As the daemon reads it, plus what changes no node: line numbers past 65535 where libxml2
    // keeps them, and no diagnostics, which the daemon's loader prints below. The first
    // complaint is kept: it is where the file goes wrong, and libxml2 keeps only the last.
    const int options = XML_PARSE_NOBLANKS | XML_PARSE_BIG_LINES | XML_PARSE_NONET |
                        XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    long error_line = 0;
    xmlSetStructuredErrorFunc(&error_line, rckeymap_check_first_error);
    xmlDocPtr doc = xmlReadFile(parse_path.c_str(), nullptr, options);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    if (doc == nullptr) {
        rckeymap_check_note(report, error_line, RCKEYMAP_ERROR,
                            "not well-formed XML (see the parser's message): the daemon loads no "
                            "key map");
    } else if (root == nullptr) {
        rckeymap_check_note(report, 0, RCKEYMAP_ERROR,
                            "no root element: the daemon loads no key map");
    } else if (xmlStrcmp(root->name, BAD_CAST "key_xml") != 0) {
        rckeymap_check_note(report, rckeymap_check_line(root), RCKEYMAP_ERROR,
                            "root element is \"%s\", not \"key_xml\": the daemon loads no key map",
                            rckeymap_check_node_name(root));
    } else {
        report->loaded = true;
        rckeymap_check_root(root, report);
    }
    std::string root_name = root != nullptr ? rckeymap_check_node_name(root) : "";
    if (doc != nullptr) xmlFreeDoc(doc);
    rckeymap_check_against_loader(parse_path, doc != nullptr,
                                  root != nullptr ? root_name.c_str() : nullptr, report);

    std::stable_sort(
        report->diagnostics.begin(), report->diagnostics.end(),
        [](const RckeymapDiagnostic& a, const RckeymapDiagnostic& b) { return a.line < b.line; });
    for (const RckeymapDiagnostic& note : report->diagnostics) {
        if (note.severity == RCKEYMAP_ERROR) report->status = RCKEYMAP_NOTHING_LOADED;
        if (note.severity == RCKEYMAP_WARNING)
            report->status = std::max(report->status, RCKEYMAP_WARNINGS);
    }
    return report->status;
}

void rckeymap_check_print(const RckeymapReport& report, bool quiet) {
    static const char* const kinds[] = {"note", "warning", "error"};
    const char* path = report.path.c_str();
    for (const RckeymapDiagnostic& note : report.diagnostics) {
        if (quiet && note.severity == RCKEYMAP_NOTE) continue;
        if (note.line > 0)
            printf("%s:%ld: %s: %s\n", path, note.line, kinds[note.severity], note.text.c_str());
        else
            printf("%s: %s: %s\n", path, kinds[note.severity], note.text.c_str());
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
        printf("%s: remote %s: %zu key%s", path, remote.name.c_str(), count, count == 1 ? "" : "s");
        if (wakeup > 0) printf(", %d wake-up key%s", wakeup, wakeup == 1 ? "" : "s");
        if (programmed < wakeup)
            printf(" (%d of them programmed: the box takes %d in all)", programmed,
                   RCKEYMAP_WAKEUP_MAX);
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
    optind = 1;
    int option;
    while ((option = getopt_long(argc, argv, "+qh", options, nullptr)) != -1) {
        switch (option) {
            case 'q':
                quiet = true;
                break;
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
    int status = RCKEYMAP_CLEAN;
    std::vector<RckeymapReport> reports;
    for (int i = optind; i < argc; i++) {
        reports.emplace_back();
        status = std::max(status, rckeymap_check_file(argv[i], &reports.back()));
        if (!json) {
            rckeymap_check_print(reports.back(), quiet);
            // libxml2's diagnostics go to standard error: keep the two in order on a terminal.
            fflush(stdout);
        }
    }
    if (json) fputs(rckeymap_json_check(reports, status).c_str(), stdout);
    return status;
}
