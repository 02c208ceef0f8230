// SPDX-License-Identifier: Apache-2.0
#include "soak_model.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bench_records.h"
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

// The key map as the loader fills its two tables from SOAK_KEY_MAP.
const ModelKeyMap MAP = {{
    {
        {0x807f0001, 103},
        {0x807f0002, 108},
        {0x807f0003, 105},
        {0x807f0004, 106},
        {0x807f0005, 28},
        {0x807f0006, 483},
        {0x807f0007, 115},
        {0x807f0008, 2},
        {0x807f0009, 116},
        {0x807f000a, 3},
        {0x807f000c, 102},
        {0x807f000c, 4},
    },
    {
        {0x807f000a, 10},
        {~0ull, 352},
        {0x1fe40bf, 158},
    },
}};

// Compared whole with the first line of a key wider than 64 bits, so the two texts have to match
// exactly.
const char* const WIDE_LINE = MSG_IR_CODE_TOO_WIDE;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // vsnprintf stays within the buffer and ends the text itself, so a result over 511 characters
    // is cut short.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The value of "infraredState:%d;" in a key's line, if there is one.
std::optional<int32_t> shown_state(const std::string& line) {
    const char* tag = "; infraredState:";
    size_t at = line.find(tag);
    if (at == std::string::npos) return std::nullopt;
    long long value = 0;
    // The result is 1 as soon as a number is read; what follows it is not verified here.
    // soak_check_key compares the whole line later.
    if (sscanf(line.c_str() + at + strlen(tag), "%lld;...", &value) != 1) return std::nullopt;
    // Checked before narrowing: 2147483648 would otherwise wrap to -2147483648 and could pass for
    // a state that a client set.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace

// soak_check_key refuses a key whose line count differs from this.
int soak_key_lines(const SoakKey& key) { return key.code_high != 0 ? 2 : 1; }

std::string soak_key_item(const SoakKey& key) {
    char code[40];
    if (key.code_high != 0) {
        // The low half is padded to 16 digits so that its leading zeros survive: high 1 and low
        // 0x2f give 1 followed by 000000000000002f. Two full halves take 32 digits, which fit in
        // code.
        snprintf(code, sizeof code, "%" PRIx64 "%016" PRIx64, key.code_high, key.code_low);
    } else {
        snprintf(code, sizeof code, "%" PRIx64, key.code_low);
    }
    return format("key %d %s %s\n", key.status, code, key.protocol);
}

// Call it once per key, in the order the daemon reads them, because model->dispatch carries over.
// The early returns leave model and events untouched.
std::string soak_check_key(SoakModel* model, const SoakKey& key, std::optional<int32_t> state,
                           const std::vector<int32_t>& allowed,
                           const std::vector<std::string>& lines, std::string* events) {
    // Comes first because lines[0] and lines.back() below need at least one line.
    if (static_cast<int>(lines.size()) != soak_key_lines(key)) return "wrong number of lines";
    if (key.code_high != 0 && lines[0] != WIDE_LINE) return "no 64-bit notice: " + lines[0];
    const std::string& line = lines.back();

    // The state the key met: the one that holds still, or, while clients flip it, the one its
    // line shows, which the key loop read once for the whole key.
    int32_t met;
    if (state) {
        met = *state;
    } else {
        std::optional<int32_t> seen = shown_state(line);
        // Only a value from allowed may drive the model; otherwise the prediction would follow
        // whatever the daemon printed.
        if (!seen || std::find(allowed.begin(), allowed.end(), *seen) == allowed.end()) {
            return "a state no client set: " + line;
        }
        met = *seen;
    }

    ModelOptions options;
    options.debug = true;
    ModelOutcome outcome;
    // The model gets the low 64 bits alone; the high bits only add the notice line checked above.
    model_dispatch_key(&model->dispatch, MAP, {key.code_low, key.status, key.protocol}, met,
                       options, &outcome);
    for (const ModelEvent& e : outcome.events) {
        BenchVinputEvent event;
        event.request = e.request;
        // The size is that of the destination, so e.words must hold at least as many bytes.
        memcpy(event.words, e.words, sizeof(event.words));
        char text[BENCH_VINPUT_LINE_MAX];
        bench_vinput_format(text, sizeof text, event);
        *events += std::string(text) + "\n";
        (e.request == VINPUT_IOC_KEY ? model->key_events : model->pointer_events)++;
    }
    if (outcome.broadcast) model->broadcasts++;
    if (outcome.mouse_path && outcome.browser_rule) model->browser_notes++;
    model->keys++;
    std::string expected = outcome.text;
    // Needs a text that is not empty, since pop_back on an empty string is undefined.
    expected.pop_back();  // the line's end, which the lines compared here have lost
    // By now the dispatch state, the totals and events include this key, even if its line turns
    // out wrong.
    if (line != expected) return "expected: " + expected + "\n  got:      " + line;
    return "";
}
