#include "soak_model.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "messages.h"

// Two remotes: the second's 0x807f000a overrides the first's, and 0x807f000c is in the first
// twice, the lower index winning.
const char* const SOAK_KEY_MAP = R"(<?xml version="1.0"?>
<key_xml>
  <remote_a>
    <key value="0x807f0001" name="KEY_UP"/>
    <key value="0x807f0002" name="KEY_DOWN"/>
    <key value="0x807f0003" name="KEY_LEFT"/>
    <key value="0x807f0004" name="KEY_RIGHT"/>
    <key value="0x807f0005" name="KEY_ENTER"/>
    <key value="0x807f0006" name="KEY_FN_S"/>
    <key value="0x807f0007" name="KEY_VOLUMEUP"/>
    <key value="0x807f0008" name="KEY_1"/>
    <key value="0x807f0009" name="KEY_POWER"/>
    <key value="0x807f000a" name="KEY_2"/>
    <key value="0x807f000c" name="KEY_HOME"/>
    <key value="0x807f000c" name="KEY_3"/>
  </remote_a>
  <remote_b>
    <key value="0x807f000a" name="KEY_9"/>
    <key value="0xffffffffffffffff" name="KEY_OK"/>
    <key value="0x1fe40bf" name="KEY_BACK"/>
  </remote_b>
</key_xml>
)";

namespace {

struct Mapping {
    uint64_t code;
    int32_t linux_key;
};

// The key map as the daemon resolves it.
const Mapping MAPPINGS[] = {
    {0x807f0001, 103}, {0x807f0002, 108}, {0x807f0003, 105}, {0x807f0004, 106}, {0x807f0005, 28},
    {0x807f0006, 483}, {0x807f0007, 115}, {0x807f0008, 2},   {0x807f0009, 116}, {0x807f000a, 10},
    {0x807f000c, 102}, {~0ull, 352},      {0x1fe40bf, 158},
};

constexpr int32_t KEY_ENTER = 28;
constexpr int32_t KEY_UP = 103;
constexpr int32_t KEY_LEFT = 105;
constexpr int32_t KEY_RIGHT = 106;
constexpr int32_t KEY_DOWN = 108;
constexpr int32_t KEY_POWER = 116;
constexpr int32_t KEY_FN_S = 483;

const char* const WIDE_LINE = "This infrared code constains more than 64bits data!";
const char* const MOUSE_TEXT = "We are entering into MOUSE MODE!";
const char* const MOUSE_RULE_TEXT = "We are currently in non-browser mode!";

bool soak_lookup(uint64_t code, int32_t* linux_key) {
    for (const Mapping& m : MAPPINGS) {
        if (m.code == code) {
            *linux_key = m.linux_key;
            return true;
        }
    }
    *linux_key = 0;
    return false;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

const char* status_word(int32_t status) {
    return status == 0 ? "DOWN" : status == 2 ? "UP" : "HOLD";
}

int32_t next_step(int32_t step, int32_t status, bool browser_rule) {
    if (status < 1) return 15;
    if (browser_rule) return step > INT32_MAX - 30 ? INT32_MAX : step + 30;
    return step > 190 ? 200 : step + 10;
}

// The value of "infraredState:%d;" in a key's line, if there is one.
std::optional<int32_t> shown_state(const std::string& line) {
    const char* tag = "; infraredState:";
    size_t at = line.find(tag);
    if (at == std::string::npos) return std::nullopt;
    long long value = 0;
    if (sscanf(line.c_str() + at + strlen(tag), "%lld;...", &value) != 1) return std::nullopt;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace

int soak_key_lines(const SoakKey& key) { return key.code_high != 0 ? 2 : 1; }

std::string soak_key_item(const SoakKey& key) {
    char code[40];
    if (key.code_high != 0) {
        snprintf(code, sizeof code, "%" PRIx64 "%016" PRIx64, key.code_high, key.code_low);
    } else {
        snprintf(code, sizeof code, "%" PRIx64, key.code_low);
    }
    return format("key %d %s %s\n", key.status, code, key.protocol);
}

std::string soak_check_key(SoakModel* model, const SoakKey& key, std::optional<int32_t> state,
                           const std::vector<int32_t>& allowed,
                           const std::vector<std::string>& lines, std::string* events) {
    if (static_cast<int>(lines.size()) != soak_key_lines(key)) return "wrong number of lines";
    if (key.code_high != 0 && lines[0] != WIDE_LINE) return "no 64-bit notice: " + lines[0];
    const std::string& line = lines.back();

    int32_t linux_key;
    bool found = soak_lookup(key.code_low, &linux_key);
    bool power = linux_key == KEY_POWER && key.status == 0;
    if (linux_key == KEY_FN_S && key.status == 2) model->mouse_mode = !model->mouse_mode;

    // Which value each of the three reads of the state met.
    int32_t shown;
    bool mouse_path;
    bool browser_rule;
    if (state) {
        shown = *state;
        mouse_path = *state != 0 || (found && model->mouse_mode);
        browser_rule = *state != 0;
    } else {
        std::optional<int32_t> seen = shown_state(line);
        if (!seen || std::find(allowed.begin(), allowed.end(), *seen) == allowed.end()) {
            return "a state no client set: " + line;
        }
        shown = *seen;
        mouse_path = line.find(MOUSE_TEXT) != std::string::npos;
        browser_rule = mouse_path && line.find(MOUSE_RULE_TEXT) == std::string::npos;
        if (!mouse_path && found && model->mouse_mode) return "mouse mode skipped: " + line;
        bool path_browser = mouse_path && !(found && model->mouse_mode);
        bool path_known = !(found && model->mouse_mode);
        if ((path_known && path_browser != (shown != 0)) ||
            (mouse_path && browser_rule != (shown != 0))) {
            model->split_keys++;
        }
    }

    std::string expected = power ? MSG_POWER_KEY : "";
    expected += format(MSG_KEY_READ, linux_key, key.status, shown);
    bool handled = false;
    if (mouse_path) {
        model->step = next_step(model->step, key.status, browser_rule);
        if (browser_rule) model->browser_notes++;
        expected += MOUSE_TEXT;
        if (!browser_rule) expected += MOUSE_RULE_TEXT;
        expected += format("Current g_mouse_move_step - %d!", model->step);
        bool arrow = true;
        int32_t dx = 0, dy = 0;
        switch (linux_key) {
            case KEY_UP:
                dy = -model->step;
                break;
            case KEY_DOWN:
                dy = model->step;
                break;
            case KEY_LEFT:
                dx = -model->step;
                break;
            case KEY_RIGHT:
                dx = model->step;
                break;
            default:
                arrow = false;
        }
        if (linux_key == KEY_ENTER) {
            handled = true;
            if (key.status == 0 || key.status == 2) {
                *events += format("0x40046900 pointer button=%d dx=0 dy=0 reserved=0\n",
                                  key.status == 0 ? 1 : 0);
                model->pointer_events++;
            }
        } else if (arrow && key.status != 2) {
            handled = true;
            *events += format("0x40046900 pointer button=0 dx=%d dy=%d reserved=0\n", dx, dy);
            model->pointer_events++;
        }
    }
    if (!handled && found && (key.status == 0 || key.status == 2)) {
        *events += format("0x40046901 key code=%d value=%d reserved=0,0\n", linux_key,
                          key.status == 0 ? 1 : 0);
        model->key_events++;
    }
    std::string debug = format(MSG_KEY_DEBUG, static_cast<unsigned long long>(key.code_low),
                               static_cast<unsigned>(linux_key), linux_key, found ? 1 : 0,
                               status_word(key.status), key.protocol);
    debug.pop_back();  // the line's end, which the lines compared here have lost
    expected += debug;
    if (power) model->broadcasts++;
    model->keys++;
    if (line != expected) return "expected: " + expected + "\n  got:      " + line;
    return "";
}
