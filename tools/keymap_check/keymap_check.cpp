// rckeyd-keymap-check: reads key map files as the daemon's loader does and reports, compiler
// style, what the loader would silently skip, carry over or ignore, so a typo is found on a PC
// and not on the box.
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
#include <string>
#include <vector>

#include "keymap/key_names.h"
#include "keymap/keymap.h"

// Parses a key map with libxml2 and repeats the daemon's walk over the tree by hand, turning each
// surprise into a note with a line number. main hands each path to keymap_check_file, which parses
// it; keymap_check_root then sends the first two nodes under the root to keymap_check_remote, and
// keymap_check_across compares the two finished key lists. All of them append to one
// KeymapCheckReport, whose notes are sorted by line before printing. The walk restates the
// loader's rules, so a change to those rules has to be made here too or the messages go out of
// step.
constexpr int KEYMAP_CHECK_WAKEUP_MAX = 6;       // wake-up keys the box programs, both remotes
constexpr size_t KEYMAP_CHECK_QUOTE_MAX = 60;    // bytes of file text quoted in one message
constexpr size_t KEYMAP_CHECK_SUGGEST_MAX = 64;  // longer names get no suggestion
constexpr const char* KEYMAP_CHECK_USAGE =
    "usage: rckeyd-keymap-check [-q] FILE...\n"
    "Checks key map files (/etc/key.xml on the box) and reports FILE:LINE: warning|error: TEXT.\n"
    "  -q  print only errors and warnings, no summary\n"
    "Exit status: 0 clean, 1 warnings only, 2 errors.\n";

// One message for the user. error marks a file from which the daemon translates nothing and gives
// exit status 2; other notes give 1.
struct KeymapCheckNote {
    long line;  // 0 when there is none
    bool error;
    std::string text;
};

// One entry the daemon would store. code is the value after carry-over, so it may come from an
// earlier line than the entry's own.
struct KeymapCheckKey {
    uint64_t code;
    long line;
    int32_t linux_code;
    std::string name;
};

// The contents of one table. Entries that can never win stay in keys, because they still take up
// one of the table's places.
struct KeymapCheckRemote {
    std::string name;
    std::vector<KeymapCheckKey> keys;  // what the daemon stores, in file order
};

// remotes[0] is the first table and remotes[1] the second, even when the node in that place is no
// element and its list is empty. keymap_check_across relies on these positions.
struct KeymapCheckReport {
    std::vector<KeymapCheckNote> notes;
    std::vector<KeymapCheckRemote> remotes;
};

static void keymap_check_note(KeymapCheckReport* report, long line, bool error, const char* format,
                              ...) __attribute__((format(printf, 4, 5)));

static void keymap_check_note(KeymapCheckReport* report, long line, bool error, const char* format,
                              ...) {
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    // vasprintf allocates as much as the text needs. The note keeps its own copy, so the buffer is
    // released before returning; after a failure the buffer is not read and a fixed text stands
    // in.
    int length = vasprintf(&text, format, args);
    va_end(args);
    report->notes.push_back({line > 0 ? line : 0, error, length >= 0 ? text : "(out of memory)"});
    free(text);
}

// File text in quotes, on one line and of bounded length whatever the file holds.
static std::string keymap_check_quote(const xmlChar* text) {
    std::string quoted = "\"";
    size_t length = strlen(reinterpret_cast<const char*>(text));
    size_t shown = length;
    if (shown > KEYMAP_CHECK_QUOTE_MAX) {
        // Steps back while the first byte left out is a UTF-8 continuation byte, so a character is
        // kept whole or dropped whole. With a two-byte character at offsets 59 and 60, shown goes
        // from 60 to 59 and both bytes are left out.
        shown = KEYMAP_CHECK_QUOTE_MAX;
        while (shown > 0 && (text[shown] & 0xc0) == 0x80) shown--;
    }
    for (size_t i = 0; i < shown; i++) {
        unsigned char c = text[i];
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            // An escape such as \x1b is four characters and a terminator. The limit counts bytes
            // of the file and not of the output, so 60 control characters come out as 240
            // characters.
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

static long keymap_check_line(xmlNodePtr node) {
    // xmlGetLineNo gives -1 for a node without a line, which becomes the 0 that notes use for "no
    // line".
    long line = xmlGetLineNo(node);
    return line > 0 ? line : 0;
}

// Edit distance counting a swap of two neighbours as one edit, or limit + 1 as soon as it must
// exceed limit, or past the longest text compared (a key name with "KEY_" put before it).
static int keymap_check_distance(const std::string& a, const std::string& b, int limit) {
    constexpr size_t longest = KEYMAP_CHECK_SUGGEST_MAX + 4;
    if (a.size() > longest || b.size() > longest) return limit + 1;
    // d[i][j] is the distance between the first i characters of a and the first j of b. The table
    // is static to keep it off the stack, so the function must not run in two threads at once.
    static int d[longest + 1][longest + 1];
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); i++) {
        int row_least = d[i][0];
        for (size_t j = 1; j <= b.size(); j++) {
            int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Without this case KEY_PWOER would be two replacements away from KEY_POWER; as a swap
            // it is one edit.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            row_least = std::min(row_least, d[i][j]);
        }
        // Distances do not fall below the least one of a finished row further down, not even
        // through a swap: the cell a swap jumps over is at most one more than the cell it starts
        // from. Stopping here therefore loses no match.
        if (row_least > limit) return limit + 1;
    }
    // This can still be above limit when another cell of the last row was within it, so callers
    // compare the result themselves.
    return d[a.size()][b.size()];
}

// The key name the writer most likely meant, or null: one equal but for case, surrounding blanks
// or a missing KEY_, else the closest within a quarter of the length (at most three edits).
static const char* keymap_check_suggest(const char* text) {
    const char* begin = text;
    const char* end = text + strlen(text);
    while (begin < end && isspace(static_cast<unsigned char>(*begin))) begin++;
    while (end > begin && isspace(static_cast<unsigned char>(end[-1]))) end--;
    // Text of blanks alone has nothing to compare. The upper bound also keeps the prefixed form
    // within the distance table: 64 characters plus the four of KEY_.
    if (begin == end || static_cast<size_t>(end - begin) > KEYMAP_CHECK_SUGGEST_MAX) return nullptr;
    std::string key(begin, end);
    for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Both forms are tried below, as a writer may have left out KEY_ and made a typo as well.
    std::string prefixed = key.rfind("KEY_", 0) == 0 ? key : "KEY_" + key;

    const char* best = nullptr;
    int best_distance = INT_MAX;
    // Exact matches get a pass of their own, so that no near name earlier in the table is taken
    // before an equal one further down.
    for (const LinuxKeyName& row : LinuxKeyNameTable) {
        if (row.name[0] == '\0') continue;
        if (key == row.name || prefixed == row.name) return row.name;
    }
    // Only names within three edits can be suggested, and no closer than the best so far: the
    // difference in length bounds the distance from below.
    for (const LinuxKeyName& row : LinuxKeyNameTable) {
        // An empty name is within three edits of a key of up to three letters. It would lower
        // best_distance and keep real names from being considered.
        if (row.name[0] == '\0') continue;
        std::string name = row.name;
        for (const std::string* text : {&key, &prefixed}) {
            if (text == &prefixed && prefixed == key) break;
            // One less than the best so far asks for a real improvement, so among equally close
            // names the first in the table stays.
            int limit = std::min(3, best_distance - 1);
            size_t gap = std::max(text->size(), name.size()) - std::min(text->size(), name.size());
            if (static_cast<int>(gap) > limit) continue;
            int distance = keymap_check_distance(*text, name, limit);
            // best_distance starts at INT_MAX, so a name that came back as four edits, past the
            // limit, can land in best. The test for three at the end turns it down.
            if (distance < best_distance) {
                best_distance = distance;
                best = row.name;
            }
        }
    }
    if (best == nullptr) return nullptr;
    size_t length = std::max(key.size(), strlen(best));
    // One edit needs four characters of length, two need eight and three need twelve. POWR is
    // compared as KEY_POWR, one edit from KEY_POWER; the longer of the two texts has 9 characters
    // and 1 * 4 <= 9, so it is offered.
    return best_distance <= 3 && static_cast<size_t>(best_distance) * 4 <= length ? best : nullptr;
}

// "name" or "value" when attr looks like a misspelling of one, else null.
static const char* keymap_check_attr_meant(const char* attr) {
    static const char* const known[] = {"name", "value"};
    std::string lower = attr;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (const char* name : known) {
        // An exact attribute name is one the daemon reads, so it must leave before the looser
        // tests below, which would match it too.
        if (strcmp(attr, name) == 0) return nullptr;
    }
    for (const char* name : known) {
        if (lower == name) return name;
        // Abbreviations such as "val" or "nam" count as misspellings. Under three letters too many
        // unrelated attributes would match.
        if (lower.size() >= 3 && strncmp(name, lower.c_str(), lower.size()) == 0) return name;
        // One edit covers "vaule" (a swap), "nme" (a missing letter) and "names" (an extra one).
        if (lower.size() >= 3 && lower.size() <= strlen(name) + 1 &&
            keymap_check_distance(lower, name, 1) <= 1)
            return name;
    }
    return nullptr;
}

static void keymap_check_attributes(xmlNodePtr entry, long line, KeymapCheckReport* report) {
    for (xmlAttrPtr attr = entry->properties; attr != nullptr; attr = attr->next) {
        const char* meant = keymap_check_attr_meant(reinterpret_cast<const char*>(attr->name));
        // Attributes that resemble neither name pass without a note, so a file may carry extra
        // ones of its own.
        if (meant == nullptr) continue;
        keymap_check_note(report, line, false,
                          "attribute \"%s\" is not read: did you mean \"%s\"? (names are exact)",
                          reinterpret_cast<const char*>(attr->name), meant);
    }
}

// The code the daemon reads from a "value" text, noting what makes the text other than plain hex.
static uint64_t keymap_check_value(const xmlChar* value, long line, KeymapCheckReport* report) {
    const char* text = reinterpret_cast<const char*>(value);
    // strtoull takes more than plain hex: it skips leading blanks, negates after a minus, stops at
    // the first character that is no digit, and gives 0 without digits and the largest 64-bit
    // value on overflow. So "-1" reads as 0xffffffffffffffff and "12 34" as 0x12. The scan below
    // follows the same grammar to tell which of these happened.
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
    // Leading zeros are left out of the count of 16 digits, as they cannot overflow 64 bits; "0x"
    // followed by twenty zeros and a 1 is still plain.
    const char* significant = p;
    while (isxdigit(static_cast<unsigned char>(*p))) p++;
    const char* rest = p;
    while (isspace(static_cast<unsigned char>(*rest))) rest++;
    // Zeros have moved p past digits, so "0" counts as having digits. "0x" alone does not, and the
    // text after it is then not reported separately.
    if (p == digits) {
        reasons += reasons.empty() ? "no hex digits" : ", no hex digits";
    } else {
        if (p - significant > 16)
            reasons += reasons.empty() ? "more than 16 hex digits" : ", more than 16 hex digits";
        // Blanks after the digits were skipped, so "0x12 " passes, while "0x12;" is reported
        // though its code is still 0x12.
        if (*rest != '\0')
            reasons += reasons.empty() ? "text after the digits" : ", text after the digits";
    }
    if (!reasons.empty()) {
        keymap_check_note(report, line, false,
                          "value %s is not plain hex (%s): the daemon reads code 0x%.08" PRIx64,
                          keymap_check_quote(value).c_str(), reasons.c_str(), code);
    }
    return code;
}

static const char* keymap_check_kind(xmlNodePtr node) {
    switch (node->type) {
        case XML_COMMENT_NODE:
            return "a comment";
        case XML_TEXT_NODE:
            return xmlIsBlankNode(node) ? "blank text" : "stray text";
        case XML_CDATA_SECTION_NODE:
            return "a CDATA section";
        case XML_PI_NODE:
            return "a processing instruction";
        case XML_ENTITY_REF_NODE:
            return "an entity reference";
        default:
            return "a node";
    }
}

static const char* keymap_check_node_name(xmlNodePtr node) {
    // libxml2 names a comment node "comment" and a text node "text"; those names show up in the
    // note about an empty table.
    return node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
}

// The table's name as the daemon prints it at start-up: cut to fit, never inside a UTF-8 sequence.
static std::string keymap_check_table_name(xmlNodePtr node) {
    std::string name = keymap_check_node_name(node);
    if (name.size() >= KEY_MAP_NAME_SIZE) {
        // One byte of the table's name buffer is for the terminator. The loop then backs out of a
        // character that would be cut in half.
        size_t length = KEY_MAP_NAME_SIZE - 1;
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xc0) == 0x80) length--;
        name.resize(length);
    }
    return name;
}

// Walks one remote as key_map_load_remote does, noting each entry it would skip or mistake.
static void keymap_check_remote(xmlNodePtr node, KeymapCheckReport* report) {
    KeymapCheckRemote remote;
    remote.name = keymap_check_table_name(node);
    // Outlives the single entry on purpose: an entry without "value" takes the last one read in
    // this remote. It starts at 0 again for the next remote.
    uint64_t code = 0;
    long code_line = 0;  // of the last "value" in this remote
    // A node that is no element has no entries to walk; it leaves an empty remote that still holds
    // its table's place.
    xmlNodePtr entry = node->type == XML_ELEMENT_NODE ? node->children : nullptr;
    // The limit counts stored keys, so skipped entries and comments use up no room.
    for (; entry != nullptr && remote.keys.size() < KEY_MAP_MAX_ENTRIES; entry = entry->next) {
        long line = keymap_check_line(entry);
        if (entry->type == XML_ENTITY_REF_NODE) {
            keymap_check_note(report, line, false,
                              "entity reference &%s; is not expanded: the daemon reads no entry "
                              "from it",
                              keymap_check_node_name(entry));
        }
        if (entry->type != XML_ELEMENT_NODE) continue;
        keymap_check_attributes(entry, line, report);

        // "value" is read before "name" is looked at, because an entry that is skipped still sets
        // the code. If one with value 0x10 has an unknown name, the next entry without a value
        // gets 0x10.
        xmlChar* value = key_map_get_attr(entry, "value");
        bool has_value = value != nullptr;
        if (has_value) {
            code = keymap_check_value(value, line, report);
            code_line = line;
            xmlFree(value);
        }
        xmlChar* name = key_map_get_attr(entry, "name");
        if (name == nullptr) {
            keymap_check_note(report, line, false, "entry without \"name\" is skipped");
            continue;
        }
        const char* name_text = reinterpret_cast<const char*>(name);
        int32_t linux_code;
        if (!key_name_lookup(name_text, &linux_code)) {
            const char* meant = keymap_check_suggest(name_text);
            std::string hint = meant != nullptr ? std::string("; did you mean ") + meant + "?" : "";
            keymap_check_note(report, line, false, "unknown key name %s: the entry is skipped%s",
                              keymap_check_quote(name).c_str(), hint.c_str());
            // The attribute text belongs to this function. The quote and the hint are copies, but
            // name_text points into the buffer and must not be used after this.
            xmlFree(name);
            continue;
        }
        if (name_text[0] == '\0')
            keymap_check_note(report, line, false, "empty \"name\" maps the key to Linux code 0");
        if (!has_value && code_line > 0) {
            keymap_check_note(report, line, false,
                              "entry without \"value\" gets code 0x%.08" PRIx64
                              ", carried from line %ld",
                              code, code_line);
        } else if (!has_value) {
            keymap_check_note(report, line, false,
                              "entry without \"value\" gets code 0x%.08" PRIx64
                              ": no \"value\" before it in this remote",
                              code);
        }
        // The first entry with a code wins in its table, so the search stops at the first match
        // and names that one, even for a third or fourth duplicate.
        for (const KeymapCheckKey& key : remote.keys) {
            if (key.code != code) continue;
            keymap_check_note(report, line, false,
                              "IR code 0x%.08" PRIx64
                              " is already mapped at line %ld (%s), which wins: this entry never "
                              "does",
                              code, key.line, key.name.c_str());
            break;
        }
        // A shadowed entry is added as well, since the daemon stores it and it counts towards the
        // limit.
        remote.keys.push_back({code, line, linux_code, name_text});
        xmlFree(name);
    }

    // The daemon stops right after the last entry it can store.
    long first_line = 0;
    // Counts elements alone. With three of them left over, the note is placed at the first and
    // says "the 2 after it".
    unsigned ignored = 0;
    for (; entry != nullptr; entry = entry->next) {
        if (entry->type != XML_ELEMENT_NODE) continue;
        if (ignored++ == 0) first_line = keymap_check_line(entry);
    }
    if (ignored > 0) {
        keymap_check_note(report, first_line, false,
                          "remote \"%s\" already has %d keys: this entry and the %u after it are "
                          "ignored",
                          remote.name.c_str(), KEY_MAP_MAX_ENTRIES, ignored - 1);
    }
    report->remotes.push_back(remote);
}

// A code in both remotes: the daemon looks in the second table first.
static void keymap_check_across(KeymapCheckReport* report) {
    if (report->remotes.size() < 2) return;
    const std::vector<KeymapCheckKey>& first = report->remotes[0].keys;
    const std::vector<KeymapCheckKey>& second = report->remotes[1].keys;
    for (size_t i = 0; i < first.size(); i++) {
        // A repeated code in the first table was already reported against its first entry there,
        // so a second note on the same line is avoided.
        bool repeated = false;
        for (size_t j = 0; j < i && !repeated; j++) repeated = first[j].code == first[i].code;
        if (repeated) continue;
        for (const KeymapCheckKey& key : second) {
            if (key.code != first[i].code) continue;
            keymap_check_note(report, first[i].line, false,
                              "IR code 0x%.08" PRIx64
                              " is also mapped by the second remote at line %ld (%s), which wins: "
                              "this entry never does",
                              key.code, key.line, key.name.c_str());
            break;
        }
    }
}

static void keymap_check_root(xmlNodePtr root, KeymapCheckReport* report) {
    static const char* const ordinals[KEY_MAP_TABLE_COUNT] = {"first", "second"};
    int index = 0;
    bool any_remote = false;
    // index advances for nodes of all kinds. A comment ahead of two remotes takes the first table,
    // the first remote goes into the second and the second remote is ignored.
    for (xmlNodePtr node = root->children; node != nullptr; node = node->next, index++) {
        long line = keymap_check_line(node);
        bool element = node->type == XML_ELEMENT_NODE;
        if (index >= KEY_MAP_TABLE_COUNT) {
            if (element) {
                keymap_check_note(report, line, false,
                                  "remote \"%s\" is ignored: the daemon reads only the first two "
                                  "nodes under the root",
                                  keymap_check_node_name(node));
            } else if (node->type != XML_COMMENT_NODE) {
                keymap_check_note(report, line, false,
                                  "%s under the root is ignored: the daemon reads only the first "
                                  "two nodes under the root",
                                  keymap_check_kind(node));
            }
            continue;
        }
        if (element) {
            any_remote = true;
        } else {
            keymap_check_note(
                report, line, false,
                "%s directly under the root takes the %s remote's table (an empty "
                "table named \"%s\"); %s",
                keymap_check_kind(node), ordinals[index], keymap_check_node_name(node),
                node->type == XML_COMMENT_NODE ? "move it before the root or into a remote"
                                               : "remove it or move it into a remote");
        }
        // Also called for a node that is no element, so that the list of remotes stays in step
        // with the table numbers.
        keymap_check_remote(node, report);
    }
    // The sole error raised once the root is accepted; the other findings leave at least some
    // chance of a working key.
    if (!any_remote) {
        keymap_check_note(report, keymap_check_line(root), true,
                          "key_xml holds no remote in its first two nodes: the daemon translates "
                          "no key");
    }
    keymap_check_across(report);
}

static void keymap_check_summary(const char* path, const KeymapCheckReport& report) {
    int programmed_total = 0;
    for (const KeymapCheckRemote& remote : report.remotes) {
        int wakeup = 0;
        for (const KeymapCheckKey& key : remote.keys)
            wakeup += key.linux_code == KEY_POWER || key.linux_code == KEY_DOT;
        // The limit is shared by both remotes and the first is served first. With four wake-up
        // keys in the first and three in the second, the second gets min(3, 6 - 4) = 2 and its
        // line says so.
        int programmed = std::min(wakeup, KEYMAP_CHECK_WAKEUP_MAX - programmed_total);
        programmed_total += programmed;

        size_t count = remote.keys.size();
        printf("%s: remote %s: %zu key%s", path, remote.name.c_str(), count, count == 1 ? "" : "s");
        if (wakeup > 0) printf(", %d wake-up key%s", wakeup, wakeup == 1 ? "" : "s");
        if (programmed < wakeup)
            printf(" (%d of them programmed: the box takes %d in all)", programmed,
                   KEYMAP_CHECK_WAKEUP_MAX);
        printf("\n");
    }
}

static void keymap_check_first_error(void* context, xmlErrorPtr error) {
    long* line = static_cast<long*>(context);
    // Runs for each error of the parse; once a line is set, later errors leave it alone.
    if (*line == 0 && error != nullptr && error->line > 0) *line = error->line;
}

// The line of the parser's first complaint, which is where the file goes wrong; libxml2 keeps
// only the last. A second, quiet parse, as the first printed its diagnostics as the daemon does.
static long keymap_check_error_line(const char* path, int options) {
    long line = 0;
    xmlSetStructuredErrorFunc(&line, keymap_check_first_error);
    xmlDocPtr doc = xmlReadFile(path, nullptr, options | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // The handler holds the address of a local variable, so it has to be removed before this
    // function returns.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (doc != nullptr) xmlFreeDoc(doc);
    return line;
}

// 0 clean, 1 warnings, 2 errors.
static int keymap_check_file(const char* path, bool quiet) {
    FILE* file = fopen(path, "rb");
    struct stat st;
    // On Linux fopen for reading succeeds on a directory, so its type is tested separately.
    if (file == nullptr || fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
        const char* reason = file == nullptr ? strerror(errno) : "is a directory";
        if (file != nullptr) fclose(file);
        printf("%s: error: cannot read the file: %s\n", path, reason);
        fflush(stdout);
        return 2;
    }
    fclose(file);

    KeymapCheckReport report;
    // As the daemon reads it, plus what changes no node: line numbers past 65535 where libxml2
    // keeps them (elements there still say 65535), and never the network for a path that looks
    // like a URL. libxml2 would read standard input for "-".
    std::string parse_path = strcmp(path, "-") == 0 ? "./-" : path;
    // Without XML_PARSE_NOBLANKS the line breaks between elements would become text nodes and take
    // up the two places under the root.
    const int options = XML_PARSE_NOBLANKS | XML_PARSE_BIG_LINES | XML_PARSE_NONET;
    xmlDocPtr doc = xmlReadFile(parse_path.c_str(), nullptr, options);
    xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    if (doc == nullptr) {
        keymap_check_note(&report, keymap_check_error_line(parse_path.c_str(), options), true,
                          "not well-formed XML (see the parser's message): the daemon loads no "
                          "key map");
    } else if (root == nullptr) {
        keymap_check_note(&report, 0, true, "no root element: the daemon loads no key map");
    } else if (xmlStrcmp(root->name, BAD_CAST "key_xml") != 0) {
        keymap_check_note(&report, keymap_check_line(root), true,
                          "root element is \"%s\", not \"key_xml\": the daemon loads no key map",
                          keymap_check_node_name(root));
    } else {
        keymap_check_root(root, &report);
    }
    // The report holds copies of names and texts, so the tree can go before anything is printed.
    if (doc != nullptr) xmlFreeDoc(doc);

    // The comparison of the two remotes adds its notes last; sorting puts them where they belong
    // in the file. Notes on one line keep the order they were found in, and those without a line
    // come first.
    std::stable_sort(
        report.notes.begin(), report.notes.end(),
        [](const KeymapCheckNote& a, const KeymapCheckNote& b) { return a.line < b.line; });
    int status = 0;
    for (const KeymapCheckNote& note : report.notes) {
        const char* kind = note.error ? "error" : "warning";
        if (note.line > 0)
            printf("%s:%ld: %s: %s\n", path, note.line, kind, note.text.c_str());
        else
            printf("%s: %s: %s\n", path, kind, note.text.c_str());
        status = std::max(status, note.error ? 2 : 1);
    }
    if (!quiet) keymap_check_summary(path, report);
    // libxml2's diagnostics go to standard error: keep the two in order on a terminal.
    fflush(stdout);
    return status;
}

int main(int argc, char** argv) {
    bool quiet = false;
    int option;
    while ((option = getopt(argc, argv, "qh")) != -1) {
        switch (option) {
            case 'q':
                quiet = true;
                break;
            case 'h':
                fputs(KEYMAP_CHECK_USAGE, stdout);
                return 0;
            default:
                fputs(KEYMAP_CHECK_USAGE, stderr);
                return 2;
        }
    }
    if (optind >= argc) {
        fputs(KEYMAP_CHECK_USAGE, stderr);
        return 2;
    }
    // The worst result decides, and a file that fails does not stop the check of those after it.
    int status = 0;
    for (int i = optind; i < argc; i++)
        status = std::max(status, keymap_check_file(argv[i], quiet));
    return status;
}
