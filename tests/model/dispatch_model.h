// SPDX-License-Identifier: Apache-2.0
// The key dispatch rules, written out apart from the daemon's code so they can check it: what
// one decoded key must print and inject, given the key map, the mouse state carried over from
// the keys before and the infrared state the key met. The dispatch fuzzer and the soak both
// hold the daemon to it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "model_key_map.h"


// What the dispatch thread carries from key to key, and what it has pressed and not released:
// a release goes where its press went, whatever the modes are by then.
struct DispatchModel {
    bool mouse_mode = false;
    int32_t step = 15;
    std::set<int32_t> keys_down;
    bool button_down = false;  // pressed by ENTER in mouse handling
};

// One decoded key, as the IR client hands it over.
struct ModelKey {
    uint64_t code;
    int32_t status;
    const char* protocol;
};

// One virtual input request: the request code and its record's four words.
struct ModelEvent {
    unsigned long request;
    int32_t words[4];
    bool operator==(const ModelEvent& other) const;
};

struct ModelOptions {
    bool debug = false;       // -D: the debug line after each key
    bool vinput_open = true;  // else no request is made, and a line says why
    bool text = true;         // fill ModelOutcome::text
};

struct ModelOutcome {
    int32_t linux_key = 0;
    bool found = false;
    bool broadcast = false;     // the power key's broadcast ran, before the rest
    bool mouse_path = false;    // the key went to mouse handling
    bool browser_rule = false;  // and took its step by the browser rule (an Android log note)
    std::vector<ModelEvent> events;
    std::string text;  // standard output, with the line ends the daemon puts
};

// The Linux key of a code, the second table's winning; false (and 0) when neither has it.
bool model_lookup(const ModelKeyMap& map, uint64_t code, int32_t* linux_key);

// One key, with the infrared state the key loop read for it: updates the model and says what
// the daemon must do.
void model_dispatch_key(DispatchModel* model, const ModelKeyMap& map, const ModelKey& key,
                        int32_t state, const ModelOptions& options, ModelOutcome* outcome);

// The key loop's end, or a driver that keeps failing: every key still pressed is released, in
// code order, then the pointer button if ENTER pressed it.
void model_release_all(DispatchModel* model, const ModelOptions& options, ModelOutcome* outcome);
