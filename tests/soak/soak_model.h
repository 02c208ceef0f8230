// SPDX-License-Identifier: Apache-2.0
// What the daemon must print and inject for each key of a soak run, key by key, by the
// dispatch rules of dispatch_model.h.
//
// The state that a binder client sets is read by the daemon once per key, and that one value
// is the per-key line's, the choice of path's and the step rule's. While it holds still (a
// known state) every key's line and events are predicted exactly. While clients flip it, the
// checker reads from the key's line which value the key met, checks that a client set it, and
// predicts the rest exactly from it: the line, the step, the events in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dispatch_model.h"

// One decoded key as the driver delivers it.
struct SoakKey {
    uint64_t code_high;
    uint64_t code_low;
    int32_t status;
    const char* protocol;
};

// The key map both the daemon and the model read.
extern const char* const SOAK_KEY_MAP;

// The dispatch thread's state that carries over from key to key, and running totals.
struct SoakModel {
    DispatchModel dispatch;
    uint64_t keys = 0;
    uint64_t key_events = 0;
    uint64_t pointer_events = 0;
    uint64_t broadcasts = 0;
    uint64_t browser_notes = 0;  // "We are currently in browser mode!" in the Android log
};

// Checks the standard output lines of one key (one line, or two for a code wider than 64 bits)
// and appends the vinput.log lines it must have made to events. state is the infrared state
// while it holds still; without one, any value of allowed may have been read. Returns an empty
// text when the key's lines are right, else what is wrong.
std::string soak_check_key(SoakModel* model, const SoakKey& key, std::optional<int32_t> state,
                           const std::vector<int32_t>& allowed,
                           const std::vector<std::string>& lines, std::string* events);

// Lines of standard output a key makes.
int soak_key_lines(const SoakKey& key);

// The key script item of a key.
std::string soak_key_item(const SoakKey& key);
