// SPDX-License-Identifier: Apache-2.0
// What the vendor stand-ins must record and the daemon print, built apart from the daemon's
// own types so that a wrong layout shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "test_messages.h"

// The wake-up set-up's line for each key it programs, in order.
inline std::string power_lines(const std::vector<uint64_t>& keys) {
    std::string lines;
    for (size_t k = 0; k < keys.size(); ++k) {
        lines += message(MSG_WAKEUP_KEY, static_cast<unsigned>(k + 1),
                         static_cast<unsigned>(keys[k] >> 32), static_cast<unsigned>(keys[k]));
    }
    return lines;
}

// The line of a wake-up set-up that went through.
inline const std::string WAKEUP_SET_OUT = message_line(MSG_WAKEUP_SET);

inline const std::string DEV_TYPE_HEX = "0400000002000000";

inline const std::string GPIO_OK_LOG =
    "ZQ_SYS_Init -> 0\n"
    "ZQ_UNF_GPIO_Init -> 0\n"
    "ZQ_UNF_GPIO_SetDirBit 42 0 -> 0\n"
    "ZQ_UNF_GPIO_WriteBit 42 0 -> 0\n";

// The 508-byte wake-up record in hex, as the controller must receive it.
inline std::string attr_hex(const std::vector<uint64_t>& keys, uint32_t deep_restart) {
    unsigned char bytes[508] = {};
    auto put = [&bytes](size_t offset, uint32_t word) {
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(word >> 8 * i);
    };
    put(0, static_cast<uint32_t>(keys.size()));
    for (size_t k = 0; k < keys.size(); ++k) {
        put(4 + 4 * k, static_cast<uint32_t>(keys[k]));
        put(28 + 4 * k, static_cast<uint32_t>(keys[k] >> 32));
    }
    put(312, 0xffffffffu);
    put(496, deep_restart);
    put(500, 1);
    put(504, 45);
    std::string hex;
    for (unsigned char byte : bytes) {
        char digits[3];
        snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

inline std::string pmoc_ok_log(const std::string& attr) {
    return "ZQ_UNF_PMOC_Init -> 0\nZQ_UNF_PMOC_SetDevType " + DEV_TYPE_HEX +
           " -> 0\nZQ_UNF_PMOC_SetWakeUpAttr " + attr + " -> 0\n";
}

// The line of wakeup.cpp that makes the call, as its error line must name it.
inline int source_line(const std::string& call) {
    std::ifstream in(WAKEUP_SOURCE);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find(call) != std::string::npos) return number;
    }
    ADD_FAILURE() << call << " not found in " << WAKEUP_SOURCE;
    return 0;
}

// call: "vendor_gpio_init(" and the like, as wakeup.cpp calls it; code as printed.
inline std::string gpio_error(const std::string& call, const std::string& code) {
    return message(MSG_GPIO_FAILED, WAKEUP_SOURCE, source_line(call),
                   static_cast<unsigned>(std::stoul(code, nullptr, 16)));
}
