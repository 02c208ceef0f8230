// SPDX-License-Identifier: Apache-2.0
#include "learn.h"

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "console_capture.h"
#include "ir/ir.h"
#include "keymap/key_names.h"
#include "keymap/keymap.h"

static const char RCKEYMAP_LEARN_DEVICE[] = "/dev/zq_ir";

// The PC bench's interposer, and its folder rules, in the PC build; none on the box.
#ifdef RCKEYMAP_BENCH_PRELOAD
#include "bench_dir.h"
#else
#define RCKEYMAP_BENCH_PRELOAD ""
#endif

constexpr int RCKEYMAP_LEARN_READ_MS = 100;      // a read's time-out: stdin is looked at between
constexpr int RCKEYMAP_LEARN_QUIET_MS = 30;      // no key for this long ends a button's leftovers
// While the button taken is still down, its release is waited for this long after its last
// record: a remote repeats a held button every 110 ms or so.
constexpr int RCKEYMAP_LEARN_RELEASE_MS = 300;
constexpr int RCKEYMAP_LEARN_DRAIN_MAX = 200;    // leftovers read at most before the next prompt
constexpr int RCKEYMAP_LEARN_FAILURES_MAX = 10;  // failed reads in a row that end the session
constexpr const char* RCKEYMAP_LEARN_USAGE =
    "usage: rckeymap learn [-f] [-o FILE] [-u FILE [-r 1|2] [--replace]] [-n REMOTE] [-k KEYS]\n"
    "                      [--bench DIR]\n"
    "Asks for each button of a remote in turn and takes its code from the IR driver\n"
    "(/dev/zq_ir), then writes a key map for /etc/key.xml. Stop rckeyd first: it holds the\n"
    "device. Enter skips a button; q and Enter, Ctrl-C (or SIGHUP, SIGTERM, SIGQUIT) or end\n"
    "of input stops early and writes what was learned.\n"
    "  -o FILE    the key map to write (default key.xml, or the -u FILE); never overwritten\n"
    "             without -f\n"
    "  -f         overwrite FILE\n"
    "  -u FILE    add the buttons to the key map FILE, which is updated in place unless -o is\n"
    "             given; buttons its remote maps already are not asked for\n"
    "  -r 1|2     with -u, the remote to fill: the first (default) or the second, which is\n"
    "             added when FILE has none\n"
    "  --replace  with -u, ask for the buttons the remote maps already too, and give their\n"
    "             entries the codes learned\n"
    "  -n REMOTE  the remote's element name (default remote; with -u, that of a remote added)\n"
    "  -k KEYS    the buttons to ask for, comma-separated: a key name (KEY_MUTE or MUTE), or\n"
    "             LABEL=NAME to ask for LABEL and map it to NAME (OK=KEY_ENTER); OK, HOME and\n"
    "             MOUSE alone mean KEY_ENTER, KEY_HOMEPAGE and KEY_FN_S, as in the default list\n"
    "  --bench DIR  learn from the PC bench in DIR (made if missing; else empty or a bench's)\n"
    "             instead of the device; press the buttons with rckeyd-key -b DIR or\n"
    "             rckeyd-remote -b DIR\n"
    "  -h, --help this text\n"
    "Default buttons: POWER, 1 to 9, 0, UP, DOWN, LEFT, RIGHT, OK (KEY_ENTER, the click in\n"
    "mouse mode), BACK, HOME (KEY_HOMEPAGE), MENU, VOLUMEUP, VOLUMEDOWN, CHANNELUP,\n"
    "CHANNELDOWN, MUTE and MOUSE (KEY_FN_S, the mouse-mode key).\n"
    "Options may come anywhere. Exit status: 0 written, 1 nothing written, 2 usage error.\n";

static const char RCKEYMAP_LEARN_DEFAULT_KEYS[] =
    "POWER,1,2,3,4,5,6,7,8,9,0,UP,DOWN,LEFT,RIGHT,OK,BACK,HOME,MENU,VOLUMEUP,VOLUMEDOWN,CHANNELUP,"
    "CHANNELDOWN,MUTE,MOUSE";

// The remote's own words for three buttons, which mean other keys than the names alike: OK is
// the click in mouse mode, HOME the Android home key, MOUSE the mouse-mode key.
static const struct {
    const char* label;
    const char* key_name;
} RCKEYMAP_LEARN_LABELS[] = {{"OK", "KEY_ENTER"}, {"HOME", "KEY_HOMEPAGE"}, {"MOUSE", "KEY_FN_S"}};

// One button asked for, and what it gave.
struct RckeymapButton {
    std::string label;     // what the person is asked to press
    std::string key_name;  // the Linux key it maps to
    bool learned;
    uint64_t code;
    std::string protocol;
    bool skipped = false;  // Enter was the answer
    bool asked = false;    // its prompt was shown
};

enum RckeymapAnswer { RCKEYMAP_ANSWER_KEY, RCKEYMAP_ANSWER_SKIP, RCKEYMAP_ANSWER_STOP };

// Ctrl-C, a hang-up, a stop or a quit: the session stops and what was learned is written. A
// second one ends the tool. The signal's number.
static volatile sig_atomic_t g_learn_interrupted = 0;

static const struct {
    int number;
    const char* name;
} RCKEYMAP_LEARN_STOP_SIGNALS[] = {
    {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGTERM, "SIGTERM"}, {SIGQUIT, "SIGQUIT"}};

static void rckeymap_learn_on_interrupt(int signal) { g_learn_interrupted = signal; }

// Without SA_RESTART, so the driver's read and the poll of standard input end at once. A
// reader of standard output that went away costs the lines, not the key map.
static void rckeymap_learn_catch_interrupt() {
    struct sigaction action = {};
    action.sa_handler = rckeymap_learn_on_interrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const auto& stop : RCKEYMAP_LEARN_STOP_SIGNALS) sigaction(stop.number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

static const char* rckeymap_learn_signal_name(int number) {
    for (const auto& stop : RCKEYMAP_LEARN_STOP_SIGNALS) {
        if (stop.number == number) return stop.name;
    }
    return "a signal";
}

// Standard input read a line at a time without stdio, so poll sees what is left.
static std::string g_learn_input;
// Standard input reached its end.
static bool g_learn_input_closed = false;

static void rckeymap_learn_say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The session's lines: at once, as a person waits on them.
static void rckeymap_learn_say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

// The button a -k item without "=" stands for: one of the remote's own words, or a key name.
static const char* rckeymap_learn_key_name(const std::string& text, std::string* label) {
    for (const auto& row : RCKEYMAP_LEARN_LABELS) {
        if (strcasecmp(text.c_str(), row.label) == 0) {
            *label = row.label;
            return row.key_name;
        }
    }
    const char* key_name = rckeymap_key_name(text.c_str());
    if (key_name != nullptr) *label = key_name + (strncmp(key_name, "KEY_", 4) == 0 ? 4 : 0);
    return key_name;
}

static bool rckeymap_learn_label_ok(const std::string& label) {
    if (label.empty() || label.size() > 40) return false;
    for (unsigned char c : label) {
        if (!isalnum(c) && c != '_' && c != '-' && c != '+' && c != '.') return false;
    }
    return true;
}

// The buttons of a -k list; false with a message on a bad one.
static bool rckeymap_learn_parse_keys(const char* list, std::vector<RckeymapButton>* buttons) {
    std::string text = list;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(start, comma - start);
        start = comma + 1;
        size_t equals = item.find('=');
        std::string name = equals == std::string::npos ? item : item.substr(equals + 1);
        std::string label;
        const char* key_name = equals == std::string::npos ? rckeymap_learn_key_name(name, &label)
                                                           : rckeymap_key_name(name.c_str());
        if (key_name == nullptr) {
            fprintf(stderr, "rckeymap learn: -k: \"%s\" is not a key name", name.c_str());
            std::vector<const char*> meant = rckeymap_check_suggest(name.c_str());
            for (size_t i = 0; i < meant.size(); i++)
                fprintf(stderr, "%s%s", i == 0 ? "; did you mean " : " or ", meant[i]);
            fputs(meant.empty() ? "\n" : "?\n", stderr);
            return false;
        }
        if (equals != std::string::npos) label = item.substr(0, equals);
        if (!rckeymap_learn_label_ok(label)) {
            fprintf(stderr,
                    "rckeymap learn: -k: label \"%s\" must be 1 to 40 letters, digits or _-+.\n",
                    label.c_str());
            return false;
        }
        buttons->push_back({label, key_name, false, 0, "", false});
    }
    if (buttons->size() > KEY_MAP_MAX_ENTRIES) {
        fprintf(stderr, "rckeymap learn: -k: %zu buttons, but a remote holds at most %d\n",
                buttons->size(), KEY_MAP_MAX_ENTRIES);
        return false;
    }
    return true;
}

// An element name the loader takes as it is: an XML name without a namespace, not cut.
static bool rckeymap_learn_remote_ok(const char* name) {
    size_t length = strlen(name);
    if (length == 0 || length >= KEY_MAP_NAME_SIZE) return false;
    if (!isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
    for (size_t i = 1; i < length; i++) {
        unsigned char c = name[i];
        if (!isalnum(c) && c != '_' && c != '-' && c != '.') return false;
    }
    return strncasecmp(name, "xml", 3) != 0;
}

// Text the driver or the person gave, fit for an XML comment: printable ASCII, no "--".
static std::string rckeymap_learn_comment_text(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        char kept = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
        if (kept == '-' && !out.empty() && out.back() == '-') continue;
        out += kept;
    }
    if (!out.empty() && out.back() == '-') out += ' ';
    return out;
}

// A line the person typed, once a whole one has come; false while none has.
static bool rckeymap_learn_take_line(std::string* line) {
    size_t end = g_learn_input.find('\n');
    if (end == std::string::npos) return false;
    *line = g_learn_input.substr(0, end);
    g_learn_input.erase(0, end + 1);
    return true;
}

// Reads what standard input holds without waiting.
static void rckeymap_learn_read_input() {
    if (g_learn_input_closed) return;
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
        char buffer[256];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            g_learn_input_closed = true;
            return;
        }
        g_learn_input.append(buffer, static_cast<size_t>(n));
    }
}

// One read of the driver: 1 with a key, 0 without one, -1 when the read failed.
static int rckeymap_learn_read(int timeout_ms, int* status, uint64_t* code, char* protocol) {
    errno = 0;
    int result = ir_read_key(status, code, protocol, IR_PROTOCOL_NAME_SIZE,
                             static_cast<uint32_t>(timeout_ms));
    if (result == 0) return 1;
    return errno == 0 || errno == ETIMEDOUT || errno == EAGAIN || errno == EINTR ? 0 : -1;
}

// The press the session last took, until its release came: its holds and its release are its
// own, and no key of the button asked next.
static bool g_learn_held = false;
static uint64_t g_learn_held_code = 0;

// Whether a hold or release is that of the press taken last; its release ends the press.
static bool rckeymap_learn_own_leftover(int status, uint64_t code) {
    if (status == KEY_STATUS_DOWN || !g_learn_held || code != g_learn_held_code) return false;
    if (status == KEY_STATUS_UP) g_learn_held = false;
    return true;
}

// Reads and drops what the driver still holds from the last button: its holds, its release and
// a bounce, until it has been quiet a moment after the release (a longer one while the release
// has not come), so that the next prompt comes once the button is let go.
static void rckeymap_learn_drain() {
    int status;
    uint64_t code;
    char protocol[IR_PROTOCOL_NAME_SIZE];
    for (int i = 0; i < RCKEYMAP_LEARN_DRAIN_MAX && !g_learn_interrupted; i++) {
        int quiet = g_learn_held ? RCKEYMAP_LEARN_RELEASE_MS : RCKEYMAP_LEARN_QUIET_MS;
        if (rckeymap_learn_read(quiet, &status, &code, protocol) != 1) break;
        rckeymap_learn_own_leftover(status, code);
    }
}

// Waits for the button's first press or the person's answer.
static RckeymapAnswer rckeymap_learn_wait(RckeymapButton* button) {
    int failures = 0;
    bool noted = false;       // a hold or release without its press, said once per button
    bool noted_read = false;  // a failed read, said once per button
    for (;;) {
        if (g_learn_interrupted) return RCKEYMAP_ANSWER_STOP;
        rckeymap_learn_read_input();
        std::string line;
        while (rckeymap_learn_take_line(&line)) {
            while (!line.empty() && isspace(static_cast<unsigned char>(line.back())))
                line.pop_back();
            if (line.empty()) return RCKEYMAP_ANSWER_SKIP;
            if (line == "q") return RCKEYMAP_ANSWER_STOP;
            rckeymap_learn_say("Press %s on the remote; Enter skips it, q and Enter stops\n",
                               button->label.c_str());
        }
        if (g_learn_input_closed) return RCKEYMAP_ANSWER_STOP;

        int status;
        uint64_t code;
        char protocol[IR_PROTOCOL_NAME_SIZE];
        int got = rckeymap_learn_read(RCKEYMAP_LEARN_READ_MS, &status, &code, protocol);
        if (got < 0) {
            int error = errno;
            if (++failures == RCKEYMAP_LEARN_FAILURES_MAX) {
                fprintf(stderr, "rckeymap learn: reading %s failed %d times in a row: %s\n",
                        RCKEYMAP_LEARN_DEVICE, failures, strerror(error));
                return RCKEYMAP_ANSWER_STOP;
            }
            // Nothing of a failed or short read is a code: a press it carried is lost.
            if (!noted_read) {
                rckeymap_learn_say("note: a read of %s failed (%s): no code is taken from it; "
                                   "if you pressed %s, press it again\n",
                                   RCKEYMAP_LEARN_DEVICE, strerror(error),
                                   button->label.c_str());
                noted_read = true;
            }
            continue;
        }
        failures = 0;
        if (got == 0) continue;
        // The rest of the button taken last, come after the prompt.
        if (rckeymap_learn_own_leftover(status, code)) continue;
        // A hold or a release of a press before the prompt, or of one the driver lost: the code
        // is taken from a press only.
        if (status != KEY_STATUS_DOWN) {
            if (!noted) {
                rckeymap_learn_say("note: the driver sent %s with no DOWN (IR code 0x%.08" PRIx64
                                   ", %s): a button's code is taken from its press; release "
                                   "it and press it again\n",
                                   key_status_word(status), code,
                                   rckeymap_learn_comment_text(protocol).c_str());
                noted = true;
            }
            continue;
        }
        button->code = code;
        button->protocol = protocol;
        g_learn_held = true;
        g_learn_held_code = code;
        return RCKEYMAP_ANSWER_KEY;
    }
}

// What to do when the device does not open: with no node there is no driver to hold it.
static const char* rckeymap_learn_open_hint(int error) {
    if (error != ENOENT) return "is rckeyd running? it holds the device: stop it first";
#ifdef BENCH_MARK
    const char* bench = getenv(BENCH_ENV);
    if (bench != nullptr && bench[0] != '\0') return "the bench has no " BENCH_IR_NODE " node";
    return "this PC has no IR driver: learn on the bench with --bench DIR, and press the "
           "buttons with rckeyd-key -b DIR or rckeyd-remote -b DIR";
#else
    return "the IR driver made no node: is its kernel module loaded?";
#endif
}

// The earlier button that gave code, or null.
static const RckeymapButton* rckeymap_learn_owner(const std::vector<RckeymapButton>& buttons,
                                                  size_t before, uint64_t code) {
    for (size_t i = 0; i < before; i++) {
        if (buttons[i].learned && buttons[i].code == code) return &buttons[i];
    }
    return nullptr;
}

// The key map added to (-u): what rckeymap check reads in it, and the remote to fill.
struct RckeymapLearnBase {
    const char* path = nullptr;  // null for a new key map
    RckeymapReport report;
    int table = 0;
    bool has_remote = false;  // the table's node is there, an element
    std::string remote;       // its name, or that of the remote to add
    bool replace = false;     // buttons the remote maps already are learned again
};

// The entry of the key map added to whose code a key with code translates to, or null.
static const RckeymapKey* rckeymap_learn_mapped(const RckeymapLearnBase& base, uint64_t code) {
    for (const RckeymapRemote& remote : base.report.remotes) {
        for (const RckeymapKey& key : remote.keys) {
            if (key.code == code && key.wins) return &key;
        }
    }
    return nullptr;
}

// Asks for each button in turn; false when the person stopped early.
static bool rckeymap_learn_session(std::vector<RckeymapButton>* buttons,
                                   const RckeymapLearnBase& base) {
    for (size_t i = 0; i < buttons->size(); i++) {
        RckeymapButton& button = (*buttons)[i];
        for (;;) {
            rckeymap_learn_drain();
            if (g_learn_interrupted) return false;
            rckeymap_learn_say("Press %s (%zu of %zu), or Enter to skip\n", button.label.c_str(),
                               i + 1, buttons->size());
            button.asked = true;
            RckeymapAnswer answer = rckeymap_learn_wait(&button);
            if (answer == RCKEYMAP_ANSWER_STOP) return false;
            if (answer == RCKEYMAP_ANSWER_SKIP) {
                button.skipped = true;
                rckeymap_learn_say("%s: skipped\n", button.label.c_str());
                break;
            }
            const RckeymapButton* owner = rckeymap_learn_owner(*buttons, i, button.code);
            const RckeymapKey* mapped = rckeymap_learn_mapped(base, button.code);
            // Learned again, a button may give the code its entry has.
            if (mapped != nullptr && base.replace && mapped->name == button.key_name)
                mapped = nullptr;
            if (owner == nullptr && mapped != nullptr) {
                rckeymap_learn_say("warning: %s gives IR code 0x%.08" PRIx64
                                   ", which %s maps to %s at line %ld: one code maps to one key, "
                                   "try again\n",
                                   button.label.c_str(), button.code, base.path,
                                   mapped->name.c_str(), mapped->line);
                continue;
            }
            if (owner == nullptr) {
                button.learned = true;
                rckeymap_learn_say("%s: 0x%.08" PRIx64 " (%s)\n", button.label.c_str(), button.code,
                                   rckeymap_learn_comment_text(button.protocol).c_str());
                break;
            }
            rckeymap_learn_say("warning: %s gives IR code 0x%.08" PRIx64
                               ", as %s did: one code maps to one key, try again\n",
                               button.label.c_str(), button.code, owner->label.c_str());
        }
    }
    return true;
}

// A learnt key's value as both key maps write it, and the comment after it: its button and the
// protocol that decoded it, made fit for an XML comment.
static std::string rckeymap_learn_value(const RckeymapButton& button) {
    char value[24];
    snprintf(value, sizeof value, "0x%.08" PRIx64, button.code);
    return value;
}

static std::string rckeymap_learn_note(const RckeymapButton& button) {
    std::string note = button.label;
    if (!button.protocol.empty()) note += ", " + button.protocol;
    return " " + rckeymap_learn_comment_text(note) + " ";
}

static std::string rckeymap_learn_key_map(const std::vector<RckeymapButton>& buttons,
                                          const char* remote) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<!-- Learnt with rckeymap learn: each key's button and the protocol that decoded it. -->\n"
        "<key_xml>\n";
    xml += std::string("    <") + remote + ">\n";
    for (const RckeymapButton& button : buttons) {
        if (!button.learned) continue;
        xml += "        <key value=\"" + rckeymap_learn_value(button) + "\" name=\"" +
               button.key_name + "\"/> <!--" + rckeymap_learn_note(button) + "-->\n";
    }
    xml += std::string("    </") + remote + ">\n</key_xml>\n";
    return xml;
}

// The whitespace of the blank text node before node, or fallback when there is none.
static std::string rckeymap_learn_indent_before(xmlNodePtr node, const std::string& fallback) {
    xmlNodePtr prev = node != nullptr ? node->prev : nullptr;
    if (prev == nullptr || prev->type != XML_TEXT_NODE || !xmlIsBlankNode(prev)) return fallback;
    std::string text = reinterpret_cast<const char*>(prev->content);
    size_t line = text.rfind('\n');
    return line == std::string::npos ? fallback : text.substr(line);
}

// The element under root that stands for the remote the check read at line, named name.
static xmlNodePtr rckeymap_learn_find_remote(xmlNodePtr root, const RckeymapRemote& remote) {
    for (xmlNodePtr node = root->children; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || xmlGetLineNo(node) != remote.line) continue;
        if (strncmp(reinterpret_cast<const char*>(node->name), remote.name.c_str(),
                    remote.name.size()) == 0)
            return node;
    }
    return nullptr;
}

// Whether the remote filled maps key_name, and --replace gives its entry the code learned.
static bool rckeymap_learn_maps(const RckeymapLearnBase& base, const std::string& key_name) {
    if (!base.replace || !base.has_remote) return false;
    for (const RckeymapKey& key : base.report.remotes[base.table].keys) {
        if (key.name == key_name) return true;
    }
    return false;
}

// The element of the remote filled that maps key_name, first in file order, when buttons it
// maps are learned again; null otherwise.
static xmlNodePtr rckeymap_learn_entry_of(const RckeymapLearnBase& base, xmlNodePtr remote,
                                          const std::string& key_name) {
    if (!base.replace || !base.has_remote) return nullptr;
    for (const RckeymapKey& key : base.report.remotes[base.table].keys) {
        if (key.name != key_name) continue;
        for (xmlNodePtr node = remote->children; node != nullptr; node = node->next) {
            if (node->type != XML_ELEMENT_NODE || xmlGetLineNo(node) != key.line) continue;
            xmlChar* name = xmlGetProp(node, BAD_CAST "name");
            bool same = name != nullptr && key_name == reinterpret_cast<const char*>(name);
            xmlFree(name);
            if (same) return node;
        }
    }
    return nullptr;
}

// The note a learn of the same button wrote beside entry: the comment that follows it on its
// line and starts with the button's label, as rckeymap_learn_note writes it. A person's own
// comment is no such note, and stays.
static xmlNodePtr rckeymap_learn_earlier_note(xmlNodePtr entry, const RckeymapButton& button) {
    xmlNodePtr next = entry->next;
    if (next != nullptr && next->type == XML_TEXT_NODE && xmlIsBlankNode(next) &&
        strchr(reinterpret_cast<const char*>(next->content), '\n') == nullptr)
        next = next->next;
    if (next == nullptr || next->type != XML_COMMENT_NODE || next->content == nullptr)
        return nullptr;
    std::string text = reinterpret_cast<const char*>(next->content);
    std::string own = " " + rckeymap_learn_comment_text(button.label);
    if (text.compare(0, own.size(), own) != 0) return nullptr;
    char after = text.size() > own.size() ? text[own.size()] : '\0';
    return after == ',' || after == ' ' ? next : nullptr;
}

// The key map added to, with the learned buttons in its chosen remote, as text; the rest of the
// file (comments, layout, the other remote) stays as it was. Empty, with a message, on failure.
static std::string rckeymap_learn_updated_key_map(const RckeymapLearnBase& base,
                                                  const std::vector<RckeymapButton>& buttons) {
    // As written, blank text and all, so the file keeps its layout; nothing fetched.
    xmlDocPtr doc =
        xmlReadFile(base.path, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    if (root == nullptr) {
        fprintf(stderr, "rckeymap learn: %s: cannot read it again\n", base.path);
        if (doc != nullptr) xmlFreeDoc(doc);
        return "";
    }
    xmlNodePtr remote = nullptr;
    std::string remote_indent = "\n    ";
    if (base.has_remote) {
        remote = rckeymap_learn_find_remote(root, base.report.remotes[base.table]);
        remote_indent = rckeymap_learn_indent_before(remote, remote_indent);
    } else {
        // A remote of its own: after the first, or the first under an empty root.
        xmlNodePtr first = base.table == 1 && !base.report.remotes.empty()
                               ? rckeymap_learn_find_remote(root, base.report.remotes[0])
                               : nullptr;
        remote_indent = rckeymap_learn_indent_before(first, remote_indent);
        remote = xmlNewDocNode(doc, nullptr, BAD_CAST base.remote.c_str(), nullptr);
        // Text next to text merges: the remote goes in first, its indentation between.
        xmlNodePtr indent = xmlNewDocText(doc, BAD_CAST remote_indent.c_str());
        if (first != nullptr) {
            xmlAddNextSibling(first, remote);
            xmlAddNextSibling(first, indent);
        } else if (root->children == nullptr) {
            xmlAddChild(root, indent);
            xmlAddChild(root, remote);
            xmlAddChild(root, xmlNewDocText(doc, BAD_CAST "\n"));
        } else {
            xmlFreeNode(indent);
            xmlFreeNode(remote);
            remote = nullptr;
        }
    }
    if (remote == nullptr) {
        fprintf(stderr, "rckeymap learn: %s: cannot find the remote to fill again\n", base.path);
        xmlFreeDoc(doc);
        return "";
    }

    // New entries go after the last, indented as it is, then the blank text that closes the
    // remote. Appended in order, as a text node merges into a text node before it.
    xmlNodePtr last_entry = nullptr;
    for (xmlNodePtr node = remote->children; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) last_entry = node;
    }
    std::string entry_indent = rckeymap_learn_indent_before(last_entry, remote_indent + "    ");
    std::string closing = remote_indent;
    xmlNodePtr last = remote->last;
    if (last != nullptr && last->type == XML_TEXT_NODE && xmlIsBlankNode(last)) {
        closing = reinterpret_cast<const char*>(last->content);
        xmlUnlinkNode(last);
        xmlFreeNode(last);
    }
    for (const RckeymapButton& button : buttons) {
        if (!button.learned) continue;
        std::string value = rckeymap_learn_value(button);
        std::string note = rckeymap_learn_note(button);
        if (xmlNodePtr entry = rckeymap_learn_entry_of(base, remote, button.key_name)) {
            // Learned again: the entry keeps its place and takes the new code, the note after it,
            // in place of the note an earlier learn put there.
            xmlSetProp(entry, BAD_CAST "value", BAD_CAST value.c_str());
            if (xmlNodePtr earlier = rckeymap_learn_earlier_note(entry, button)) {
                xmlNodeSetContent(earlier, BAD_CAST note.c_str());
                continue;
            }
            xmlNodePtr comment = xmlNewDocComment(doc, BAD_CAST note.c_str());
            xmlAddNextSibling(entry, comment);
            xmlAddNextSibling(entry, xmlNewDocText(doc, BAD_CAST " "));
            continue;
        }
        xmlNodePtr key = xmlNewDocNode(doc, nullptr, BAD_CAST "key", nullptr);
        xmlNewProp(key, BAD_CAST "value", BAD_CAST value.c_str());
        xmlNewProp(key, BAD_CAST "name", BAD_CAST button.key_name.c_str());
        xmlAddChild(remote, xmlNewDocText(doc, BAD_CAST entry_indent.c_str()));
        xmlAddChild(remote, key);
        xmlAddChild(remote, xmlNewDocText(doc, BAD_CAST " "));
        xmlAddChild(remote, xmlNewDocComment(doc, BAD_CAST note.c_str()));
    }
    xmlAddChild(remote, xmlNewDocText(doc, BAD_CAST closing.c_str()));
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &text, &size);
    std::string xml = text != nullptr ? std::string(reinterpret_cast<char*>(text), size) : "";
    xmlFree(text);
    xmlFreeDoc(doc);
    return xml;
}

static bool rckeymap_learn_write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the key map beside path, checks it as rckeymap check does, then puts it in place: over
// an existing file only when force. 0, or 1 with a message.
static int rckeymap_learn_write(const std::string& xml, const char* path, bool force, mode_t mode,
                                int* check_status) {
    std::string dir = path;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    std::string temp = dir + "/.rckeymap-learn.XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        fprintf(stderr, "rckeymap learn: cannot write in %s: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    bool written = rckeymap_learn_write_all(fd, xml) && fchmod(fd, mode) == 0;
    written = close(fd) == 0 && written;
    if (!written) {
        fprintf(stderr, "rckeymap learn: cannot write %s: %s\n", temp.c_str(), strerror(errno));
        unlink(temp.c_str());
        return 1;
    }

    RckeymapReport report;
    *check_status = rckeymap_check_file(temp.c_str(), &report);
    if (*check_status != RCKEYMAP_CLEAN) {
        report.path = path;
        rckeymap_check_print(report, true);
    }
    if (*check_status == RCKEYMAP_NOTHING_LOADED) {
        fprintf(stderr,
                "rckeymap learn: internal error: the key map fails rckeymap check: %s "
                "is not written\n",
                path);
        unlink(temp.c_str());
        return 1;
    }

    int placed = force ? rename(temp.c_str(), path) : link(temp.c_str(), path);
    int saved = errno;
    if (!force) unlink(temp.c_str());
    if (placed != 0) {
        if (force) unlink(temp.c_str());
        fprintf(stderr, "rckeymap learn: cannot write %s: %s%s\n", path, strerror(saved),
                saved == EEXIST ? " (-f overwrites it)" : "");
        return 1;
    }
    return 0;
}

// Reads the key map -u adds to and picks the remote to fill; false with a message.
static bool rckeymap_learn_read_base(RckeymapLearnBase* base, const char* remote_option) {
    static const char* const ordinals[KEY_MAP_TABLE_COUNT] = {"first", "second"};
    rckeymap_check_file(base->path, &base->report);
    const std::vector<RckeymapRemote>& remotes = base->report.remotes;
    if (!base->report.loaded) {
        rckeymap_check_print(base->report, true);
        fprintf(stderr, "rckeymap learn: -u: rckeyd loads nothing from %s: mend it first\n",
                base->path);
        return false;
    }
    if (static_cast<size_t>(base->table) < remotes.size()) {
        const RckeymapRemote& remote = remotes[base->table];
        if (!remote.element) {
            fprintf(stderr,
                    "rckeymap learn: -u: in %s the %s remote's place is taken by a node that is "
                    "no remote (line %ld): rckeymap check %s says more\n",
                    base->path, ordinals[base->table], remote.line, base->path);
            return false;
        }
        if (remote.ignored > 0) {
            fprintf(stderr, "rckeymap learn: -u: the %s remote of %s is full: it has %d keys\n",
                    ordinals[base->table], base->path, KEY_MAP_MAX_ENTRIES);
            return false;
        }
        base->has_remote = true;
        base->remote = remote.name;
    } else if (base->table == 1 && remotes.empty()) {
        fprintf(stderr, "rckeymap learn: -u: %s has no first remote to put a second after\n",
                base->path);
        return false;
    } else {
        base->remote = remote_option != nullptr ? remote_option
                       : base->table == 1       ? "remote2"
                                                : "remote";
    }
    return true;
}

// Leaves out the buttons whose key the remote filled maps already; how many it left out.
static size_t rckeymap_learn_drop_mapped(const RckeymapLearnBase& base,
                                         std::vector<RckeymapButton>* buttons) {
    if (!base.has_remote) return 0;
    const std::vector<RckeymapKey>& keys = base.report.remotes[base.table].keys;
    size_t before = buttons->size();
    buttons->erase(std::remove_if(buttons->begin(), buttons->end(),
                                  [&keys](const RckeymapButton& button) {
                                      for (const RckeymapKey& key : keys) {
                                          if (key.name == button.key_name) return true;
                                      }
                                      return false;
                                  }),
                   buttons->end());
    return before - buttons->size();
}

// The buttons that what picks, on one line after title; nothing when it picks none.
template <typename Pick>
static void rckeymap_learn_list(const std::vector<RckeymapButton>& buttons, const char* title,
                                Pick what) {
    std::string names;
    for (const RckeymapButton& button : buttons) {
        if (what(button)) names += (names.empty() ? "" : ", ") + button.label;
    }
    if (!names.empty()) rckeymap_learn_say("%s: %s\n", title, names.c_str());
}

// Another process that holds the node the session reads takes the keys it waits for: the
// daemon, most often. Said once per process; the one that started this tool (a shell, or the
// bench feeding it) is left out.
static void rckeymap_learn_warn_other_readers() {
    struct stat own;
    if (g_ir_fd < 0 || fstat(g_ir_fd, &own) != 0) return;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    pid_t self = getpid(), parent = getppid();
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == self || pid == parent) continue;
        std::string fds = std::string("/proc/") + entry->d_name + "/fd";
        DIR* dir = opendir(fds.c_str());
        if (dir == nullptr) continue;
        bool holds = false;
        while (dirent* fd = readdir(dir)) {
            struct stat st;
            if (fd->d_name[0] == '.' || stat((fds + "/" + fd->d_name).c_str(), &st) != 0) continue;
            if (st.st_dev == own.st_dev && st.st_ino == own.st_ino) holds = true;
        }
        closedir(dir);
        if (!holds) continue;
        char name[64] = "?";
        if (FILE* comm = fopen((std::string("/proc/") + entry->d_name + "/comm").c_str(), "re")) {
            if (fgets(name, sizeof name, comm) != nullptr) name[strcspn(name, "\n")] = '\0';
            fclose(comm);
        }
        fprintf(stderr,
                "rckeymap learn: warning: %s is open in process %ld (%s) too: it may take the "
                "keys this session waits for; stop it first (on the box: stop rckeyd)\n",
                RCKEYMAP_LEARN_DEVICE, pid, name);
    }
    closedir(proc);
}

// --bench DIR: the same session on the PC bench, the simulated driver preloaded into this tool
// run again. The bench's FIFO is made when missing.
// args: the session's options as parsed, without --bench, which in any spelling getopt takes
// (--b DIR, --bench=DIR) must not come back, or each run would start the next.
static int rckeymap_learn_on_bench(const char* dir, const std::vector<std::string>& args) {
#ifndef BENCH_MARK
    (void)dir;
    (void)args;
    fputs("rckeymap learn: --bench: this build has no bench; it runs on a PC build only\n",
          stderr);
    return 2;
#else
    std::string refused;
    if (!bench_dir_claim(dir, &refused)) {
        fprintf(stderr, "rckeymap learn: --bench: %s\n", refused.c_str());
        return 1;
    }
    char* absolute = realpath(dir, nullptr);
    if (absolute == nullptr) {
        fprintf(stderr, "rckeymap learn: --bench: %s: %s\n", dir, strerror(errno));
        return 1;
    }
    std::string bench = absolute;
    free(absolute);
    std::string node = bench + "/" BENCH_IR_NODE;
    struct stat st;
    if (lstat(node.c_str(), &st) != 0) {
        if (errno != ENOENT || mkfifo(node.c_str(), 0600) != 0) {
            fprintf(stderr, "rckeymap learn: --bench: cannot make %s: %s\n", node.c_str(),
                    strerror(errno));
            return 1;
        }
    } else if (!S_ISFIFO(st.st_mode)) {
        fprintf(stderr, "rckeymap learn: --bench: %s is there and is no FIFO\n", node.c_str());
        return 1;
    }
    setenv(BENCH_ENV, bench.c_str(), 1);
    setenv("LD_PRELOAD", RCKEYMAP_BENCH_PRELOAD, 1);
    std::string tool = "rckeymap";
    std::vector<char*> full = {tool.data()};
    for (const std::string& arg : args) full.push_back(const_cast<char*>(arg.c_str()));
    full.push_back(nullptr);
    rckeymap_learn_say("On the bench %s: press the buttons with rckeyd-key -b %s press CODE\n",
                       bench.c_str(), bench.c_str());
    execv("/proc/self/exe", full.data());
    fprintf(stderr, "rckeymap learn: --bench: cannot run again: %s\n", strerror(errno));
    return 1;
#endif
}

int rckeymap_learn_main(int argc, char** argv) {
    static const option options[] = {{"replace", no_argument, nullptr, 'R'},
                                     {"bench", required_argument, nullptr, 'B'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    const char* output = nullptr;
    const char* remote_option = nullptr;
    const char* keys = RCKEYMAP_LEARN_DEFAULT_KEYS;
    const char* table_option = nullptr;
    const char* bench = nullptr;
    RckeymapLearnBase base;
    bool force = false;
    optind = 1;
    int option;
    while ((option = getopt_long(argc, argv, "fo:n:k:u:r:h", options, nullptr)) != -1) {
        switch (option) {
            case 'f':
                force = true;
                break;
            case 'o':
                output = optarg;
                break;
            case 'n':
                remote_option = optarg;
                break;
            case 'k':
                keys = optarg;
                break;
            case 'u':
                base.path = optarg;
                break;
            case 'r':
                table_option = optarg;
                break;
            case 'R':
                base.replace = true;
                break;
            case 'B':
                bench = optarg;
                break;
            case 'h':
                fputs(RCKEYMAP_LEARN_USAGE, stdout);
                return 0;
            default:
                // getopt has said which option and why.
                fputs(RCKEYMAP_LEARN_USAGE, stderr);
                return 2;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "rckeymap learn: unexpected argument \"%s\"\n", argv[optind]);
        fputs(RCKEYMAP_LEARN_USAGE, stderr);
        return 2;
    }
    if (base.replace && base.path == nullptr) {
        fputs("rckeymap learn: --replace needs -u FILE: it learns again what FILE maps\n", stderr);
        return 2;
    }
    if (bench != nullptr) {
        std::vector<std::string> args = {argv[0]};
        auto give = [&](const char* flag, const char* value) {
            if (value == nullptr) return;
            args.push_back(flag);
            args.push_back(value);
        };
        if (force) args.push_back("-f");
        give("-o", output);
        give("-u", base.path);
        give("-r", table_option);
        if (base.replace) args.push_back("--replace");
        give("-n", remote_option);
        if (keys != RCKEYMAP_LEARN_DEFAULT_KEYS) give("-k", keys);
        return rckeymap_learn_on_bench(bench, args);
    }
    std::vector<RckeymapButton> buttons;
    if (!rckeymap_learn_parse_keys(keys, &buttons)) return 2;
    const char* remote = remote_option != nullptr ? remote_option : "remote";
    if (!rckeymap_learn_remote_ok(remote)) {
        fprintf(stderr,
                "rckeymap learn: -n: \"%s\" is no remote name: 1 to 63 letters, digits or _-., "
                "starting with a letter or _, and not xml...\n",
                remote);
        return 2;
    }
    if (table_option != nullptr && strcmp(table_option, "1") != 0 &&
        strcmp(table_option, "2") != 0) {
        fprintf(stderr, "rckeymap learn: -r: \"%s\": 1 or 2, the first remote or the second\n",
                table_option);
        return 2;
    }
    base.table = table_option != nullptr && table_option[0] == '2' ? 1 : 0;
    if (base.table == 1 && base.path == nullptr) {
        fputs("rckeymap learn: -r 2 needs -u FILE: a new key map has one remote\n", stderr);
        return 2;
    }
    if (base.path != nullptr && base.path[0] == '\0') {
        fputs("rckeymap learn: -u: empty file name\n", stderr);
        return 2;
    }
    // An update replaces the file it updates, unless it goes elsewhere.
    bool in_place = base.path != nullptr && output == nullptr;
    if (output == nullptr) output = base.path != nullptr ? base.path : "key.xml";
    if (output[0] == '\0') {
        fputs("rckeymap learn: -o: empty file name\n", stderr);
        return 2;
    }
    // Before the session, so no one presses twenty buttons for nothing.
    if (!force && !in_place && access(output, F_OK) == 0) {
        fprintf(stderr, "rckeymap learn: %s exists: -f overwrites it\n", output);
        return 1;
    }
    mode_t mode = 0644;
    size_t left_out = 0;
    if (base.path != nullptr) {
        struct stat st;
        if (stat(base.path, &st) != 0) {
            fprintf(stderr, "rckeymap learn: -u: %s: %s\n", base.path, strerror(errno));
            return 1;
        }
        mode = st.st_mode & 0777;
        if (!rckeymap_learn_read_base(&base, remote_option)) return 1;
        remote = base.remote.c_str();
        if (!base.replace) left_out = rckeymap_learn_drop_mapped(base, &buttons);
        if (buttons.empty()) {
            fprintf(stderr,
                    "rckeymap learn: remote \"%s\" of %s maps every button asked for: nothing "
                    "to learn\n",
                    remote, base.path);
            return 1;
        }
    }

    std::string open_messages;
    console_capture(&open_messages);
    int opened = ir_open();
    int open_errno = errno;
    console_capture(nullptr);
    if (opened != 0) {
        fprintf(stderr, "rckeymap learn: cannot open %s: %s (%s)\n", RCKEYMAP_LEARN_DEVICE,
                strerror(open_errno), rckeymap_learn_open_hint(open_errno));
        return 1;
    }
    // A symbol mode left from an earlier run would deliver no key.
    if (ir_set_fetch_mode(0) != 0) {
        fprintf(stderr, "rckeymap learn: %s does not take decoded key mode: %s\n",
                RCKEYMAP_LEARN_DEVICE, strerror(errno));
        ir_close();
        return 1;
    }
    if (base.path == nullptr) {
        rckeymap_learn_say(
            "Learning remote \"%s\" from %s: %zu button%s. Press each button when "
            "asked; Enter skips one, q and Enter stops.\n",
            remote, RCKEYMAP_LEARN_DEVICE, buttons.size(), buttons.size() == 1 ? "" : "s");
    } else if (!base.replace) {
        rckeymap_learn_say(
            "Adding to remote \"%s\" (the %s) of %s from %s: %zu button%s, %zu it maps already "
            "left out. Press each button when asked; Enter skips one, q and Enter stops.\n",
            remote, base.table == 0 ? "first" : "second", base.path, RCKEYMAP_LEARN_DEVICE,
            buttons.size(), buttons.size() == 1 ? "" : "s", left_out);
    } else {
        size_t mapped = 0;
        for (const RckeymapButton& button : buttons)
            mapped += rckeymap_learn_maps(base, button.key_name);
        rckeymap_learn_say(
            "Replacing in remote \"%s\" (the %s) of %s from %s: %zu button%s, %zu it maps "
            "already, whose codes are replaced. Press each button when asked; Enter skips one, "
            "q and Enter stops.\n",
            remote, base.table == 0 ? "first" : "second", base.path, RCKEYMAP_LEARN_DEVICE,
            buttons.size(), buttons.size() == 1 ? "" : "s", mapped);
    }
    rckeymap_learn_warn_other_readers();
    rckeymap_learn_catch_interrupt();
    bool finished = rckeymap_learn_session(&buttons, base);
    ir_close();

    size_t learned = 0;
    size_t replaced = 0;
    for (const RckeymapButton& button : buttons) {
        learned += button.learned;
        replaced += button.learned && rckeymap_learn_maps(base, button.key_name);
    }
    if (g_learn_interrupted == SIGINT) {
        rckeymap_learn_say("\nInterrupted: %zu button%s learned so far %s.\n", learned,
                           learned == 1 ? "" : "s", learned == 0 ? "and nothing to write" : "kept");
    } else if (g_learn_interrupted) {
        rckeymap_learn_say("\nStopped by %s: %zu button%s learned so far %s.\n",
                           rckeymap_learn_signal_name(g_learn_interrupted), learned,
                           learned == 1 ? "" : "s", learned == 0 ? "and nothing to write" : "kept");
    } else if (!finished) {
        rckeymap_learn_say("Stopped.\n");
    }
    rckeymap_learn_list(buttons, "Skipped", [](const RckeymapButton& b) { return b.skipped; });
    rckeymap_learn_list(buttons, "Asked when stopped", [](const RckeymapButton& b) {
        return b.asked && !b.learned && !b.skipped;
    });
    rckeymap_learn_list(buttons, "Not asked", [](const RckeymapButton& b) { return !b.asked; });
    if (learned == 0) {
        fprintf(stderr, "rckeymap learn: no button learned: %s is not written\n", output);
        return 1;
    }
    std::string xml = base.path == nullptr ? rckeymap_learn_key_map(buttons, remote)
                                           : rckeymap_learn_updated_key_map(base, buttons);
    if (xml.empty()) return 1;
    int check_status = RCKEYMAP_CLEAN;
    if (rckeymap_learn_write(xml, output, force || in_place, mode, &check_status) != 0) return 1;
    std::string counted = std::to_string(learned - replaced) +
                          (learned - replaced == 1 ? " key" : " keys") +
                          (base.path != nullptr ? " added" : "");
    if (replaced > 0) counted += ", " + std::to_string(replaced) + " replaced";
    rckeymap_learn_say("Wrote %s: remote \"%s\", %s, %zu button%s not learned; %s\n", output,
                       remote, counted.c_str(), buttons.size() - learned,
                       buttons.size() - learned == 1 ? "" : "s",
                       check_status == RCKEYMAP_CLEAN ? "rckeymap check finds it clean"
                                                      : "rckeymap check warns as above");
    return 0;
}
