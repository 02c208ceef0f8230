// SPDX-License-Identifier: Apache-2.0
// What the daemon prints before its first key, for the end-to-end tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <set>
#include <string>

#include "bench.h"
#include "bench_records.h"
#include "keymap/key_names.h"
#include "test_messages.h"

// The loader's lines when there is no key map file.
inline const std::string NO_KEY_MAP_OUT =
    message_line(MSG_KEY_MAP_UNREADABLE) + message_line(MSG_KEY_MAP_NO_ROOT);
// The wake-up set-up's line with the stand-in libraries succeeding.
inline const std::string WAKEUP_OK_OUT = message_line(MSG_WAKEUP_SET);
inline const std::string IR_START_OUT = MSG_IR_OPENING + message_line(MSG_IR_THREAD);

// The dispatch thread's line for each key it reads.
inline std::string key_line(int linux_key, int status, int state = 0) {
    return message(MSG_KEY_READ, linux_key, status, state);
}

// The debug line (-D) of a key: found or not, its status word and the driver's protocol name.
inline std::string debug_line(uint64_t code, int linux_key, bool found, const char* status_word,
                              const char* protocol = "nec full 2headers") {
    return message(MSG_KEY_DEBUG, static_cast<unsigned long long>(code),
                   static_cast<unsigned>(linux_key), linux_key, found ? 1 : 0, status_word,
                   protocol);
}

// The virtual input driver's records of a key and of a pointer event.
inline std::string vinput_line(unsigned long request, int32_t a, int32_t b, int32_t c) {
    BenchVinputEvent event;
    event.request = request;
    event.words[0] = a;
    event.words[1] = b;
    event.words[2] = c;
    char line[BENCH_VINPUT_LINE_MAX];
    bench_vinput_format(line, sizeof line, event);
    return std::string(line) + "\n";
}
inline std::string key_event(int code, int value) {
    return vinput_line(VINPUT_IOC_KEY, code, value, 0);
}
inline std::string pointer(int button, int dx, int dy) {
    return vinput_line(VINPUT_IOC_POINTER, button, dx, dy);
}

// What start-up releases before anything else, as an earlier run may have left them pressed:
// every code a key name gives, once each and in code order, then the pointer button; the same
// whatever the key map holds.
inline const std::string& start_releases() {
    static const std::string events = [] {
        std::set<int32_t> codes;
        for (const LinuxKeyName& row : LinuxKeyNameTable) codes.insert(row.code);
        std::string out;
        for (int32_t code : codes) out += key_event(code, 0);
        return out + pointer(0, 0, 0);
    }();
    return events;
}

// What follows start-up: the dispatch thread's part of standard output.
inline std::string e2e_after_startup(const std::string& out) {
    size_t at = out.find(IR_START_OUT);
    return at == std::string::npos ? "<no start-up line in: " + out + ">"
                                   : out.substr(at + IR_START_OUT.size());
}

// A key map with two remotes: the second's 0x20 wins over the first's, and within the first
// 0x21 keeps its lower-index entry.
inline const char* const TWO_REMOTES_MAP = R"(<?xml version="1.0"?>
<key_xml>
  <remote_a>
    <key value="0x10" name="KEY_POWER"/>
    <key value="0x11" name="KEY_UP"/>
    <key value="0x12" name="KEY_DOWN"/>
    <key value="0x13" name="KEY_LEFT"/>
    <key value="0x14" name="KEY_RIGHT"/>
    <key value="0x15" name="KEY_ENTER"/>
    <key value="0x16" name="KEY_FN_S"/>
    <key value="0x17" name="KEY_VOLUMEUP"/>
    <key value="0x20" name="KEY_1"/>
    <key value="0x21" name="KEY_2"/>
    <key value="0x21" name="KEY_3"/>
    <key value="0x22" name="KEY_RESERVED"/>
  </remote_a>
  <remote_b>
    <key value="0x20" name="KEY_9"/>
    <key value="0xffffffffffffffff" name="KEY_OK"/>
  </remote_b>
</key_xml>
)";

// The bench setup with the two-remote key map in place of its own.
inline BenchSetup with_two_remotes(BenchSetup setup = {}) {
    setup.has_key_map = true;
    setup.key_map = TWO_REMOTES_MAP;
    return setup;
}

// Test names only, in place of gtest's byte dump of a case.
template <typename Case>
void e2e_print_case(const Case& c, std::ostream* os) {
    *os << c.name;
}
