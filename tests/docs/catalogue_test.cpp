// SPDX-License-Identifier: Apache-2.0
// The message catalogue (docs/messages.md) against the daemon's sources: every text that the daemon can
// print is listed with its channel, and every listed text is one that the daemon prints. Texts
// are compared as the sources write them, escapes and conversions included.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

// Reads the daemon's sources as plain text, without a compiler, and compares the texts they print
// with the tables of docs/messages.md. scan_tree walks the sources and gives each file to
// scan_source, which blanks comments, finds calls to the printers and relays, and traces the text
// argument to string literals, directly or through a named constant. read_catalogue turns the
// page's rows into entries, and compare_catalogue checks both directions. One Scan gathers the
// results of all files, and disagreements are collected as lines of text, so one run reports them
// together. The second test runs the same steps on small inline sources.
struct Printer {
    int arg;              // the argument that holds the text (the format, for printf's kind)
    const char* channel;  // as the catalogue's second column begins
};

// The calls that print.
const std::map<std::string, Printer> kPrinters = {
    {"console_puts", {0, "stdout"}}, {"console_printf", {0, "stdout"}},
    {"perror", {0, "stderr"}},       {"__android_log_print", {2, "log"}},
    {"ALOGV", {0, "log"}},           {"ALOGD", {0, "log"}},
    {"ALOGI", {0, "log"}},           {"ALOGW", {0, "log"}},
    {"ALOGE", {0, "log"}},           {"printf", {0, "stdout"}},
    {"puts", {0, "stdout"}},
};

// The daemon's functions that hand one of their arguments to a printer.
const std::map<std::string, Printer> kRelays = {
    {"startup_fail_usage", {0, "stdout"}},
    {"startup_fail", {0, "stderr"}},
    {"ir_refuse", {0, "stdout"}},
    {"ir_set_flag", {2, "stdout"}},
};

// Printer calls whose argument is data rather than a message: the names that -l lists.
const std::set<std::pair<std::string, std::string>> kData = {{"list_protocols", "name"}};

// The text keeps its source spelling, so a newline is a backslash and an n, and it is already cut
// by catalogue_key. where is "file:line" of the call, not of the constant that holds the text.
struct Message {
    std::string text, channel, where;
};

// Filled across many scan_source calls. A problem is a printer call whose text could not be found;
// compare_catalogue puts these ahead of its own findings.
struct Scan {
    std::vector<Message> messages;
    std::vector<std::string> problems;
};

// The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
bool ident_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The source with comments blanked, string and character literals kept, lines where they were.
std::string strip_comments(const std::string& src) {
    // The copy keeps its length and its newlines, so an index or line number found in it also
    // holds for the original source.
    std::string out = src;
    for (size_t i = 0; i < out.size(); i++) {
        // Literals are stepped over first, so a "//" inside a string, as in a URL, does not start
        // a comment. A backslash skips the character after it, which keeps \" from ending the
        // string.
        if (out[i] == '"' || out[i] == '\'') {
            char quote = out[i];
            for (i++; i < out.size() && out[i] != quote; i++)
                if (out[i] == '\\') i++;
        } else if (out.compare(i, 2, "//") == 0) {
            for (; i < out.size() && out[i] != '\n'; i++) out[i] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            // A block comment that never closes is blanked to the end of the file.
            size_t end = out.find("*/", i + 2);
            end = end == std::string::npos ? out.size() : end + 2;
            for (; i < end; i++)
                if (out[i] != '\n') out[i] = ' ';
            i--;
        }
    }
    return out;
}

// Index just past the literal that starts at i.
size_t literal_end(const std::string& s, size_t i) {
    // s[i] must be the opening quote, and the same character closes the literal. For "ab" starting
    // at 0 the result is 4. An unclosed literal gives an index past the end of s, which ends the
    // callers' loops.
    char quote = s[i];
    for (i++; i < s.size() && s[i] != quote; i++)
        if (s[i] == '\\') i++;
    return i + 1;
}

// Index of the parenthesis that closes the one at open.
size_t closing_paren(const std::string& s, size_t open) {
    // open must index a '('; it takes depth to 1, and the ')' that brings it back to 0 is the
    // answer. If there is none the result is npos, and scan_source then passes over the call.
    int depth = 0;
    for (size_t i = open; i < s.size(); i++) {
        if (s[i] == '"' || s[i] == '\'') {
            // A parenthesis inside a literal must not count. The -1 lets the loop's own increment
            // land just past the closing quote.
            i = literal_end(s, i) - 1;
        } else if (s[i] == '(') {
            depth++;
        } else if (s[i] == ')' && --depth == 0) {
            return i;
        }
    }
    return std::string::npos;
}

// Splits the text between a call's parentheses at its top-level commas. Arguments keep their
// surrounding blanks, and empty input gives one empty argument, not none.
std::vector<std::string> split_args(const std::string& s) {
    std::vector<std::string> args(1);
    int depth = 0;
    for (size_t i = 0; i < s.size(); i++) {
        // Literals are copied whole, so commas and brackets in a format text neither split an
        // argument nor disturb depth.
        if (s[i] == '"' || s[i] == '\'') {
            size_t end = literal_end(s, i);
            args.back() += s.substr(i, end - i);
            i = end - 1;
            continue;
        }
        if (s[i] == '(' || s[i] == '[' || s[i] == '{') depth++;
        if (s[i] == ')' || s[i] == ']' || s[i] == '}') depth--;
        // In f(a, g(b, c)) the comma between b and c is at depth 1 and stays in the second
        // argument.
        if (s[i] == ',' && depth == 0) {
            args.emplace_back();
        } else {
            args.back() += s[i];
        }
    }
    return args;
}

// The texts in an expression: adjacent string literals make one text, a ternary two.
std::vector<std::string> literal_texts(const std::string& expr) {
    std::vector<std::string> texts;
    // True while only white space has followed the last string literal. "fetch " "mode error!"
    // therefore joins into one text, while the colon in x ? "a" : "b" clears the flag and starts a
    // second one.
    bool adjacent = false;
    for (size_t i = 0; i < expr.size(); i++) {
        if (expr[i] == '"') {
            size_t end = literal_end(expr, i);
            // Drops both quotes: for "ab" at 0, end is 4 and the piece is two characters from
            // index 1.
            std::string piece = expr.substr(i + 1, end - i - 2);
            if (adjacent) {
                texts.back() += piece;
            } else {
                texts.push_back(piece);
            }
            adjacent = true;
            i = end - 1;
        } else if (expr[i] == '\'') {
            // Skipping character literals keeps '"' from being taken for the start of a string.
            i = literal_end(expr, i) - 1;
            adjacent = false;
        } else if (!isspace(static_cast<unsigned char>(expr[i]))) {
            adjacent = false;
        }
    }
    return texts;
}

std::string trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t\n");
    // A blank string must return here, because substr would throw if given npos as its start.
    if (begin == std::string::npos) return "";
    return s.substr(begin, s.find_last_not_of(" \t\n") - begin + 1);
}

// A text of several lines is listed by its first.
std::string catalogue_key(const std::string& text) {
    // Looks for the two characters backslash and n, not a real newline. "usage: %s\n\t-x\n" is cut
    // after its first \n, while "key %d;\n" has its only one at the end and comes back whole.
    size_t end = text.find("\\n");
    if (end == std::string::npos || end + 2 == text.size()) return text;
    return text.substr(0, end + 2);
}

// The texts of the constant name defined in code ("NAME =" or "NAME[] ="), or none.
std::vector<std::string> named_texts(const std::string& code, const std::string& name) {
    // The space before the name and the " =" after it demand the whole name, so looking for
    // MSG_KEY does not find MSG_KEY_LONG. The search is textual and takes the first match, so code
    // must already have its comments stripped.
    size_t def = code.find(" " + name + " =");
    if (def == std::string::npos) def = code.find(" " + name + "[] =");
    if (def == std::string::npos) return {};
    // The definition runs to the first semicolon outside a literal; a text such as "key %d;" holds
    // one of its own and must not be cut there.
    size_t end = def;
    while (end < code.size() && code[end] != ';')
        end = code[end] == '"' || code[end] == '\'' ? literal_end(code, end) : end + 1;
    return literal_texts(code.substr(def, end - def));
}

// The messages of one source file, and the printer calls whose text cannot be traced; a text
// may be named by a constant of messages, the daemon's catalogue header.
void scan_source(const std::string& file, const std::string& source, Scan* scan,
                 const std::string& messages_source = "") {
    std::string code = strip_comments(source);
    std::string messages = strip_comments(messages_source);
    // Counts the newlines before pos, plus one for the first line. This works on the stripped code
    // because strip_comments leaves every newline in place.
    auto line_of = [&](size_t pos) {
        return file + ":" + std::to_string(1 + std::count(code.begin(), code.begin() + pos, '\n'));
    };

    // Each function body at the top level, by where it opens.
    std::map<size_t, std::string> functions;
    int depth = 0;
    // Start of the current top-level declaration: just past the last ';' or closing brace at depth
    // 0. The text from here to an opening brace is the head in which the function's name is
    // sought.
    size_t statement = 0;
    for (size_t i = 0; i < code.size(); i++) {
        if (code[i] == '"' || code[i] == '\'') {
            i = literal_end(code, i) - 1;
        } else if (code[i] == '{') {
            if (depth++ == 0) {
                std::string head = code.substr(statement, i - statement), name;
                // Takes the first word that stands directly before a '(' and is not __attribute__.
                // For "__attribute__((noreturn)) void f(int x)" the first parenthesis is rejected,
                // the second has no word before it, and the third gives f.
                for (size_t p = head.find('('); p != std::string::npos && name.empty();
                     p = head.find('(', p + 1)) {
                    size_t q = p;
                    while (q > 0 && isspace(static_cast<unsigned char>(head[q - 1]))) q--;
                    size_t b = q;
                    while (b > 0 && ident_char(head[b - 1])) b--;
                    std::string word = head.substr(b, q - b);
                    if (!word.empty() && word != "__attribute__") name = word;
                }
                // A top-level brace without such a word, as of a struct, is stored with an empty
                // name, so code inside it is not credited to the function above.
                functions[i] = name;
            }
        } else if (code[i] == '}') {
            if (--depth == 0) statement = i + 1;
        } else if (code[i] == ';' && depth == 0) {
            statement = i + 1;
        }
    }
    auto enclosing = [&](size_t pos) {
        // upper_bound finds the first body that opens after pos, so the one before it is the last
        // opened so far. A position ahead of every body gives an empty name.
        auto it = functions.upper_bound(pos);
        return it == functions.begin() ? std::string() : std::prev(it)->second;
    };

    for (size_t i = 0; i < code.size(); i++) {
        if (code[i] == '"' || code[i] == '\'') {
            // A printer's name inside a string is not a call.
            i = literal_end(code, i) - 1;
            continue;
        }
        // Only the first character of a word starts a lookup, so the printf inside console_printf
        // is not matched on its own.
        if (!ident_char(code[i]) || (i > 0 && ident_char(code[i - 1]))) continue;
        size_t end = i;
        while (end < code.size() && ident_char(code[end])) end++;
        std::string name = code.substr(i, end - i);
        size_t start = i;
        // Resumes after the name rather than after the call, so a printer call nested in the
        // arguments is found too.
        i = end - 1;
        const Printer* printer = nullptr;
        if (kPrinters.count(name)) printer = &kPrinters.at(name);
        if (kRelays.count(name)) printer = &kRelays.at(name);
        if (printer == nullptr) continue;
        size_t open = code.find_first_not_of(" \t\n", end);
        // A name without a parenthesis after it, such as a function used as a value, prints
        // nothing here.
        if (open == std::string::npos || code[open] != '(') continue;
        size_t close = closing_paren(code, open);
        if (close == std::string::npos) continue;

        // A declaration or definition: a type before the name, or a body after it.
        size_t before = code.find_last_not_of(" \t\n", start == 0 ? 0 : start - 1);
        if (before != std::string::npos && start > 0) {
            size_t b = before + 1;
            while (b > 0 && ident_char(code[b - 1])) b--;
            std::string word = code.substr(b, before + 1 - b);
            // In "void console_puts(" the word void marks a declaration, whereas "return
            // ir_refuse(" is a call. A '*' or a single '&' is read as part of a return type, but
            // "&&" joins two expressions and leaves the call in.
            if ((!word.empty() && word != "return") || code[before] == '*' ||
                (code[before] == '&' && (before == 0 || code[before - 1] != '&')))
                continue;
        }
        size_t after = code.find_first_not_of(" \t\n", close + 1);
        if (after != std::string::npos && code[after] == '{') continue;

        std::vector<std::string> args = split_args(code.substr(open + 1, close - open - 1));
        std::string where = line_of(start);
        // The argument index counts from 0, so __android_log_print needs at least three arguments
        // to have a text.
        if (static_cast<int>(args.size()) <= printer->arg) {
            scan->problems.push_back(where + ": " + name + " without its text");
            continue;
        }
        std::string arg = trim(args[printer->arg]);
        std::vector<std::string> texts = literal_texts(arg);
        std::string function = enclosing(start);
        // Reached only when the argument has no literal of its own; the character test demands
        // that the whole argument is a single identifier.
        if (texts.empty() && !arg.empty() && ident_char(arg[0]) &&
            arg.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789") ==
                std::string::npos) {
            // A named constant of this file or of the daemon's messages, a relay's own
            // parameter, or data.
            texts = named_texts(code, arg);
            // The file's own constants come first, so a local definition wins over one of the same
            // name in the messages header.
            if (texts.empty()) texts = named_texts(messages, arg);
            // Inside a relay such as startup_fail_usage, console_puts(message) has no text of its
            // own: the texts are collected where the relay is called. kData excuses only the exact
            // pair of function and argument name.
            if (texts.empty() && (kRelays.count(function) || kData.count({function, arg})))
                continue;
        }
        // An expression of the daemon's named messages, such as a choice of two.
        if (texts.empty()) {
            // Tries each identifier in the expression and keeps the texts of those that name a
            // message. In "state ? MSG_YES : MSG_NO", state has no definition there and adds
            // nothing, while the other two give one text each.
            for (size_t k = 0; k < arg.size(); k++) {
                if (!ident_char(arg[k]) || (k > 0 && ident_char(arg[k - 1]))) continue;
                size_t e = k;
                while (e < arg.size() && ident_char(arg[e])) e++;
                for (const std::string& text : named_texts(messages, arg.substr(k, e - k)))
                    texts.push_back(text);
                k = e;
            }
        }
        // A text that cannot be traced is reported, not dropped, so a new way of printing fails
        // the test until it is dealt with.
        if (texts.empty()) {
            scan->problems.push_back(where + ": " + name + "(" + arg + ") in " + function +
                                     ": no text to trace; name the function in kRelays or kData");
            continue;
        }
        // Both branches of a ternary become messages with the same channel and line, and each
        // needs its own catalogue row.
        for (const std::string& text : texts)
            scan->messages.push_back({catalogue_key(text), printer->channel, where});
    }
}

// text is the cell without its backticks; channel is the whole second cell, which
// compare_catalogue shortens.
struct Entry {
    std::string text, channel;
};

// The first two cells of each row of the tables under "## Message catalogue", header rows aside.
std::vector<Entry> read_catalogue(const std::string& page, std::vector<std::string>* problems) {
    std::vector<Entry> entries;
    // The newlines on both sides demand a full line, so a longer heading or a mention in prose
    // does not match.
    size_t begin = page.find("\n## Message catalogue\n");
    if (begin == std::string::npos) {
        problems->push_back("docs/messages.md has no section \"## Message catalogue\"");
        return entries;
    }
    // Searching from begin + 1 keeps the section's own heading from ending it. A "### " heading
    // does not match and stays inside; with no later section the text runs to the end of the page.
    size_t end = page.find("\n## ", begin + 1);
    std::istringstream section(page.substr(begin, end - begin));
    std::vector<std::string> lines;
    for (std::string line; std::getline(section, line);) lines.push_back(line);
    for (size_t k = 0; k < lines.size(); k++) {
        const std::string& line = lines[k];
        // A row is a header when the line below it starts with "|---", so each table in the
        // section has its own header left out.
        bool header = k + 1 < lines.size() && lines[k + 1].compare(0, 4, "|---") == 0;
        if (line.empty() || line[0] != '|' || line.compare(0, 4, "|---") == 0 || header) continue;
        std::vector<std::string> cells(1);
        for (size_t i = 1; i < line.size(); i++) {
            // An escaped \| is a bar within the cell. Other backslashes are kept, so `\n` in the
            // page still equals the two characters written in the source.
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
                cells.back() += '|';
                i++;
            } else if (line[i] == '|') {
                cells.emplace_back();
            } else {
                cells.back() += line[i];
            }
        }
        std::string first = trim(cells[0]);
        // The first cell must be one pair of backticks and nothing else: the next backtick after
        // the opening one has to be the last character. Any other row is reported and yields no
        // entry.
        if (first.size() < 2 || first.front() != '`' || first.back() != '`' ||
            first.find('`', 1) != first.size() - 1 || cells.size() < 2) {
            problems->push_back("catalogue row without one text in backticks first: " + line);
            continue;
        }
        entries.push_back({first.substr(1, first.size() - 2), trim(cells[1])});
    }
    return entries;
}

// What the catalogue and the sources disagree on, one line each.
std::vector<std::string> compare_catalogue(const Scan& scan, const std::vector<Entry>& entries) {
    std::vector<std::string> problems = scan.problems;
    // Rows with the same text merge, so a text printed on two channels can have one row for each.
    std::map<std::string, std::set<std::string>> listed;
    for (const Entry& entry : entries) {
        // Keeps only the leading word: "log, tag `InfraredService`" becomes log and "stdout
        // (puts)" becomes stdout. A cell without a separator is used whole.
        std::string channel = entry.channel.substr(0, entry.channel.find_first_of(" ,;("));
        listed[entry.text].insert(channel);
    }
    std::set<std::string> printed;
    // Goes call by call, so an unlisted text that is printed from two places is reported at both.
    for (const Message& message : scan.messages) {
        printed.insert(message.text);
        auto found = listed.find(message.text);
        if (found == listed.end()) {
            problems.push_back(message.where + ": \"" + message.text +
                               "\" is not in the message catalogue");
        } else if (!found->second.count(message.channel)) {
            problems.push_back(message.where + ": \"" + message.text + "\" goes to " +
                               message.channel + ", which its catalogue row does not say");
        }
    }
    // The other direction: a row whose text no call produced. A text with the wrong channel is not
    // reported again here, because printed ignores the channel.
    for (const auto& [text, channels] : listed) {
        if (!printed.count(text))
            problems.push_back("the catalogue lists \"" + text +
                               "\", which the daemon never prints");
    }
    return problems;
}

void scan_tree(const std::string& dir, const std::string& relative, const std::string& messages,
               Scan* scan) {
    // A directory that cannot be opened adds nothing and raises no problem; the minimum message
    // count in the test guards against scanning the wrong place.
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order, and sorting keeps the report the same from run to run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // This also drops "." and "..", without which the recursion would not end.
        if (name[0] == '.') continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            scan_tree(path, relative + "/" + name, messages, scan);
        } else if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".cpp") == 0 ||
                                       name.compare(name.size() - 2, 2, ".h") == 0)) {
            scan_source(relative + "/" + name, read_file(path), scan, messages);
        }
    }
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(MessageCatalogue, ListsEveryTextTheDaemonPrintsAndNoOther) {
    Scan scan;
    std::string dir = std::string(CATALOGUE_SOURCE_DIR) + "/rckeyd";
    // messages.h is handed to every file's scan so that constants defined there can be resolved.
    scan_tree(dir, "rckeyd", read_file(dir + "/messages.h"), &scan);
    // Stops here if the scan found too little, so a bad path shows up as such and not as a long
    // list of rows never printed.
    ASSERT_GT(scan.messages.size(), 50u);
    std::vector<std::string> problems;
    std::vector<Entry> entries =
        read_catalogue(read_file(std::string(CATALOGUE_SOURCE_DIR) + "/docs/messages.md"), &problems);
    std::vector<std::string> found = compare_catalogue(scan, entries);
    problems.insert(problems.end(), found.begin(), found.end());
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// The ways a text reaches a printer, and the disagreements the check names.
TEST(MessageCatalogue, TracesTextsThroughEveryFormOfCall) {
    const std::string source = R"(#include "console.h"
static const char* const g_usage_text =
    "usage: %s [-x]\n"
    "\t-x : an option.\n";
// console_puts("a comment is not printed");
static void startup_fail_usage(const char* message, const char* program) {
    console_puts(message);
    console_printf(g_usage_text, program);
}
void list_protocols() {
    for (const char* name : names) console_puts(name);
}
int f(int state) {
    console_puts(state == 1 ? "Check pass!" : "Check fail!");
    console_printf("The status of %s is :%s\n", name,
                   state != 0 ? "enabled" : "disabled");
    startup_fail_usage("fetch "
                       "mode error!", program);
    __android_log_print(ANDROID_LOG_DEBUG, "InfraredService", "start...");
    perror(text);
    console_printf(MSG_KEY, 1);
    console_puts(state ? MSG_YES : MSG_NO);
    return ir_refuse("only 0 or 1 is allowed!");
}
)";
    // MSG_OLD exists only in a comment. MSG_KEY has a semicolon inside its text and is built from
    // two pieces, so it exercises both the end search and the joining.
    const std::string messages = R"(// constexpr const char MSG_OLD[] = "a comment";
constexpr const char MSG_KEY[] =
    "key %d;"
    "\n";
constexpr const char MSG_YES[] = "yes";
constexpr const char MSG_NO[] = "no";
)";
    Scan scan;
    scan_source("x.cpp", source, &scan, messages);
    std::string found;
    for (const Message& message : scan.messages)
        found += message.where + " " + message.channel + " " + message.text + "\n";
    EXPECT_EQ(found,
              "x.cpp:8 stdout usage: %s [-x]\\n\n"
              "x.cpp:14 stdout Check pass!\n"
              "x.cpp:14 stdout Check fail!\n"
              "x.cpp:15 stdout The status of %s is :%s\\n\n"
              "x.cpp:17 stdout fetch mode error!\n"
              "x.cpp:19 log start...\n"
              "x.cpp:21 stdout key %d;\\n\n"
              "x.cpp:22 stdout yes\n"
              "x.cpp:22 stdout no\n"
              "x.cpp:23 stdout only 0 or 1 is allowed!\n");
    // text is no constant, and f is neither a relay nor in kData, so this call alone remains
    // untraced.
    EXPECT_EQ(joined(scan.problems),
              "x.cpp:20: perror(text) in f: no text to trace; name the function in kRelays or "
              "kData\n");

    const std::string readme = R"(# x

## Message catalogue

| Text | Channel | Cause |
|---|---|---|
| `usage: %s [-x]\n` | stdout | ok |
| `Check pass!` | stdout (puts) | ok |
| `Check fail!` | stderr | wrong channel |
| `The status of %s is :%s\n` | stdout | ok |
| `fetch mode error!` | stdout | ok |
| `start...` | log, tag `InfraredService` | ok |
| `key %d;\n` | stdout | ok |
| `gone` | stdout | not printed |
| prose | stdout | no text |

## Next

| `only 0 or 1 is allowed!` | outside the section |
)";
    std::vector<std::string> problems;
    std::vector<Entry> entries = read_catalogue(readme, &problems);
    // The untraced perror call was checked above; left in, compare_catalogue would repeat it in
    // its result.
    scan.problems.clear();
    std::vector<std::string> found_problems = compare_catalogue(scan, entries);
    problems.insert(problems.end(), found_problems.begin(), found_problems.end());
    EXPECT_EQ(joined(problems),
              "catalogue row without one text in backticks first: | prose | stdout | no text |\n"
              "x.cpp:14: \"Check fail!\" goes to stdout, which its catalogue row does not say\n"
              "x.cpp:22: \"yes\" is not in the message catalogue\n"
              "x.cpp:22: \"no\" is not in the message catalogue\n"
              "x.cpp:23: \"only 0 or 1 is allowed!\" is not in the message catalogue\n"
              "the catalogue lists \"gone\", which the daemon never prints\n");
}

}  // namespace
