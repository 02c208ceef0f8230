// SPDX-License-Identifier: Apache-2.0
// The dispatch rules as data: each file of cases/ is run, case by case, against the key step
// with a recording output and console, and each key's events and console text must be exactly
// what the case says. A PC test and a cc_test on the box alike: no driver, no interposer.
//
// A case file, line by line (a line whose first non-blank is '#' is a comment):
//   case NAME                  a new case: empty key map, mouse mode off, step 15, nothing
//                              pressed, browser state 0, the output taking every request
//   remote CODE=KEY ...        the next remote's table (at most two), in file order; KEY is a
//                              key name of the key map or a Linux key code
//   browser N                  the browser state (infraredState) the next keys meet
//   mouse N | step N           the mouse mode or pointer step the state holds now
//   output off | output on     the output refuses every request (as with no device), or not
//   down CODE | hold CODE | up CODE | status N CODE
//                              one decoded key
//   release                    the key loop's end: every key and the button still pressed
// Under a key or a release, its outcome, indented, in order:
//     key CODE VALUE | pointer BUTTON DX DY | power
//     print TEXT               console text, C escapes allowed (\n, \\); the key's print
//                              lines joined must be all it printed
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "console.h"
#include "dispatch/step.h"
#include "keymap/key_names.h"
#include "rckeyd_devices.h"
#include "test_files.h"

// The step's console, recorded.
static std::string g_console;

void console_puts(const char* text) { console_printf("%s\n", text); }

void console_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char line[1024];
    int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (n > 0) g_console.append(line, std::min<size_t>(size_t(n), sizeof(line) - 1));
}

void console_hold() {}
void console_release() {}

namespace {

std::string cases_dir() {
#ifdef DISPATCH_CASES_DIR
    return DISPATCH_CASES_DIR;
#else
    // On the box the cases are installed beside the test, under their source path.
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return "";
    std::string path(self, size_t(n));
    return path.substr(0, path.rfind('/')) + "/tests/dispatch/cases";
#endif
}

std::vector<std::string> case_files() {
    std::vector<std::string> names;
    DIR* dir = opendir(cases_dir().c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) {
            names.push_back(name.substr(0, name.size() - 4));
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

struct Recorder {
    std::vector<std::string> events;
    bool refuse = false;
};

int record_key(void* context, int32_t linux_key, int32_t value) {
    Recorder* r = static_cast<Recorder*>(context);
    if (r->refuse) return -1;
    r->events.push_back("key " + std::to_string(linux_key) + " " + std::to_string(value));
    return 0;
}

int record_pointer(void* context, int32_t button, int32_t dx, int32_t dy) {
    Recorder* r = static_cast<Recorder*>(context);
    if (r->refuse) return -1;
    r->events.push_back("pointer " + std::to_string(button) + " " + std::to_string(dx) + " " +
                        std::to_string(dy));
    return 0;
}

void record_power(void* context) { static_cast<Recorder*>(context)->events.push_back("power"); }

bool parse_long(const std::string& text, long long* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    *value = strtoll(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

bool parse_code(const std::string& text, uint64_t* code) {
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    *code = strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

bool unescape(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            out->push_back(text[i]);
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
            case 'n':
                out->push_back('\n');
                break;
            case 't':
                out->push_back('\t');
                break;
            case '\\':
                out->push_back('\\');
                break;
            default:
                return false;
        }
    }
    return true;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// One case file's run, failing the test at each line that is wrong or not what the step did.
class CaseRun {
  public:
    explicit CaseRun(const std::string& path) : path_(path) {}

    void run() {
        std::istringstream in(read_file(path_));
        ASSERT_TRUE(in.str().size() > 0) << path_ << ": no cases";
        std::string line;
        for (int number = 1; std::getline(in, line); number++) {
            size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#') continue;
            where_ = path_.substr(path_.rfind('/') + 1) + ":" + std::to_string(number);
            if (first > 0) {
                expect(line.substr(first));
            } else {
                finish();
                directive(line);
            }
        }
        finish();
        EXPECT_GT(cases_, 0) << path_;
    }

  private:
    void fail(const std::string& why) { ADD_FAILURE() << where_ << ": " << why; }

    void fresh(const std::string& name) {
        name_ = name;
        cases_++;
        for (std::vector<KeyMapEntry>& list : lists_) list.clear();
        remotes_ = 0;
        load_tables();
        dispatch_state_reset(&state_);
        recorder_ = Recorder();
        infrared_state_ = 0;
        now_ns_ = 0;
    }

    void load_tables() {
        KeyMapRemote remotes[KEY_MAP_TABLE_COUNT];
        for (int t = 0; t < KEY_MAP_TABLE_COUNT; t++) {
            remotes[t] = {"", lists_[t].data(), unsigned(lists_[t].size())};
        }
        key_map_load_remotes(remotes, remotes_);
    }

    void directive(const std::string& line) {
        std::vector<std::string> w = words(line);
        long long n = 0;
        uint64_t code = 0;
        if (w[0] == "case") {
            fresh(line.size() > 5 ? line.substr(5) : "");
            return;
        }
        if (cases_ == 0) return fail("before the first case");
        if (w[0] == "remote") {
            if (remotes_ == KEY_MAP_TABLE_COUNT) return fail("one remote too many");
            std::vector<KeyMapEntry>& list = lists_[remotes_++];
            for (size_t i = 1; i < w.size(); i++) {
                size_t eq = w[i].find('=');
                std::string name = eq == std::string::npos ? "" : w[i].substr(eq + 1);
                int32_t key = 0;
                bool named = key_name_lookup(name.c_str(), &key);
                if (!named && parse_long(name, &n)) key = int32_t(n);
                if (eq == std::string::npos || !parse_code(w[i].substr(0, eq), &code) ||
                    (!named && !parse_long(name, &n)) || list.size() == KEY_MAP_MAX_ENTRIES) {
                    return fail("not CODE=KEY: " + w[i]);
                }
                list.push_back({code, key});
            }
            load_tables();
        } else if (w[0] == "browser" && w.size() == 2 && parse_long(w[1], &n)) {
            infrared_state_ = int32_t(n);
        } else if (w[0] == "mouse" && w.size() == 2 && parse_long(w[1], &n)) {
            state_.mouse_mode.store(int32_t(n));
        } else if (w[0] == "step" && w.size() == 2 && parse_long(w[1], &n)) {
            state_.mouse_step.store(int32_t(n));
        } else if (w[0] == "output" && w.size() == 2 && (w[1] == "off" || w[1] == "on")) {
            recorder_.refuse = w[1] == "off";
        } else if (w[0] == "release" && w.size() == 1) {
            act([this] { dispatch_release_all(&state_, &output_); });
        } else if ((w[0] == "down" || w[0] == "hold" || w[0] == "up") && w.size() == 2 &&
                   parse_code(w[1], &code)) {
            step_key(w[0] == "down" ? KEY_STATUS_DOWN
                     : w[0] == "up" ? KEY_STATUS_UP
                                    : KEY_STATUS_HOLD,
                     code);
        } else if (w[0] == "status" && w.size() == 3 && parse_long(w[1], &n) &&
                   parse_code(w[2], &code)) {
            step_key(int(n), code);
        } else {
            fail("not a line of a case: " + line);
        }
    }

    void step_key(int status, uint64_t code) {
        IrKey key = {code, status, "case"};
        act([&] {
            dispatch_key(g_key_map_tables, &state_, &key, infrared_state_, now_ns_, &output_);
            now_ns_ += 100000000;
        });
    }

    template <typename F>
    void act(F what) {
        recorder_.events.clear();
        g_console.clear();
        what();
        acted_ = true;
        acted_where_ = where_;
        got_events_ = recorder_.events;
        got_console_ = g_console;
        want_events_.clear();
        want_console_.clear();
    }

    void expect(const std::string& line) {
        if (!acted_) return fail("an outcome under no key");
        std::vector<std::string> w = words(line);
        if (w[0] == "print") {
            std::string text;
            if (!unescape(line.substr(line.find("print") + 6), &text)) {
                return fail("a bad escape: " + line);
            }
            want_console_ += text;
        } else if ((w[0] == "key" && w.size() == 3) || (w[0] == "pointer" && w.size() == 4) ||
                   (w[0] == "power" && w.size() == 1)) {
            std::string joined = w[0];
            for (size_t i = 1; i < w.size(); i++) joined += " " + w[i];
            want_events_.push_back(joined);
        } else {
            fail("not an outcome: " + line);
        }
    }

    // The key or release before is complete: what it did against what the case says.
    void finish() {
        if (!acted_) return;
        acted_ = false;
        std::string at = acted_where_ + " (" + name_ + ")";
        EXPECT_EQ(got_events_, want_events_) << at;
        EXPECT_EQ(got_console_, want_console_) << at;
    }

    std::string path_;
    std::string where_;
    std::string name_;
    int cases_ = 0;
    // The case's remotes, made into g_key_map_tables by the loader's own rules.
    std::vector<KeyMapEntry> lists_[KEY_MAP_TABLE_COUNT];
    int remotes_ = 0;
    DispatchState state_;
    Recorder recorder_;
    const DispatchOutput output_ = {record_key, record_pointer, record_power, nullptr, &recorder_};
    int32_t infrared_state_ = 0;
    int64_t now_ns_ = 0;
    bool acted_ = false;
    std::string acted_where_;
    std::vector<std::string> got_events_, want_events_;
    std::string got_console_, want_console_;
};

class DispatchCases : public testing::TestWithParam<std::string> {};

TEST_P(DispatchCases, File) {
    CaseRun run(cases_dir() + "/" + GetParam() + ".txt");
    run.run();
}

INSTANTIATE_TEST_SUITE_P(Cases, DispatchCases, testing::ValuesIn(case_files()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

TEST(DispatchCasesFound, EveryRuleHasItsFile) {
    std::vector<std::string> files = case_files();
    for (const char* wanted :
         {"key_mode", "mouse_mode", "browser_mode", "toggles", "releases", "power", "misses"}) {
        EXPECT_NE(std::find(files.begin(), files.end(), wanted), files.end())
            << wanted << ".txt in " << cases_dir();
    }
}

}  // namespace
