// SPDX-License-Identifier: Apache-2.0
#include "dispatch_model.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "rckeyd_devices.h"

namespace {

constexpr int32_t STEP_RESET = 15;
constexpr int32_t STEP_BROWSER = 30;
constexpr int32_t STEP_MOUSE = 10;
constexpr int32_t STEP_MOUSE_MAX = 200;

const char* const MOUSE_TEXT = MSG_MOUSE_MODE;
const char* const MOUSE_RULE_TEXT = MSG_NOT_BROWSER_MODE;
const char* const STEP_TEXT = MSG_MOUSE_STEP;
// Printed with puts: each with its line end.
const std::string NO_VINPUT_KEY = std::string(MSG_VINPUT_KEY_NO_DEVICE) + "\n";
const std::string NO_VINPUT_POINTER = std::string(MSG_VINPUT_POINTER_NO_DEVICE) + "\n";

// Declared apart from its definition because GCC does not take the attribute after the parameters
// of a definition; with it the compiler checks arguments against the format.
void append(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string* text, const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    // A piece longer than 511 characters is cut to fit the buffer.
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    *text += buf;
}

// Any DOWN resets the step; a HOLD or UP grows it, without bound in browser mode.
int32_t next_step(int32_t step, int32_t status, bool browser_rule) {
    // In mouse mode the steps run 15, 25, 35 up to 195 and then stay at 200; in browser mode 15,
    // 45, 75 and on. Both limits are compared before adding, so the sum cannot overflow.
    if (status < 1) return STEP_RESET;
    if (browser_rule) return step > INT32_MAX - STEP_BROWSER ? INT32_MAX : step + STEP_BROWSER;
    return step > STEP_MOUSE_MAX - STEP_MOUSE ? STEP_MOUSE_MAX : step + STEP_MOUSE;
}

// One request, and what the driver then holds pressed.
void request(DispatchModel* model, const ModelOptions& options, ModelOutcome* out,
             unsigned long code, int32_t a, int32_t b, int32_t c) {
    // With the driver closed nothing counts as pressed either: the held keys and button stay as
    // they were.
    if (!options.vinput_open) {
        if (options.text) out->text += code == VINPUT_IOC_KEY ? NO_VINPUT_KEY : NO_VINPUT_POINTER;
        return;
    }
    out->events.push_back({code, {a, b, c, 0}});
    if (code == VINPUT_IOC_KEY && b == 1) model->keys_down.insert(a);
    if (code == VINPUT_IOC_KEY && b == 0) model->keys_down.erase(a);
    if (code == VINPUT_IOC_POINTER && a == 1) model->button_down = true;
    // Only an all-zero pointer record lets the button go. An arrow's move also has a 0 first but
    // carries a step that is not 0, so it leaves the button held.
    if (code == VINPUT_IOC_POINTER && a == 0 && b == 0 && c == 0) model->button_down = false;
}

// A release: of what the press made, key or button or both; with neither pressed, as the path
// asks.
void release(DispatchModel* model, const ModelOptions& options, ModelOutcome* out,
             int32_t linux_key, bool pointer_path) {
    // Both states are read before any request, because a request changes them. ENTER pressed in
    // mouse handling and released after the mode went off has only the button down: the pointer
    // release goes out, and testing the button again after that would wrongly add a key release.
    bool key_down = model->keys_down.count(linux_key) != 0;
    bool button_down = linux_key == KEY_CODE_ENTER && model->button_down;
    if (button_down || (!key_down && pointer_path)) {
        request(model, options, out, VINPUT_IOC_POINTER, 0, 0, 0);
    }
    if (key_down || (!button_down && !pointer_path)) {
        request(model, options, out, VINPUT_IOC_KEY, linux_key, 0, 0);
    }
}

}  // namespace

bool ModelEvent::operator==(const ModelEvent& other) const {
    // The words are plain 32-bit integers with no padding between them, so comparing bytes
    // compares values.
    return request == other.request && memcmp(words, other.words, sizeof(words)) == 0;
}

bool model_lookup(const ModelKeyMap& map, uint64_t code, int32_t* linux_key) {
    int table = 0;
    size_t index = 0;
    bool found = model_find(map, code, &table, &index);
    *linux_key = found ? map.tables[table][index].linux_key : 0;
    return found;
}

void model_dispatch_key(DispatchModel* model, const ModelKeyMap& map, const ModelKey& key,
                        int32_t state, const ModelOptions& options, ModelOutcome* out) {
    *out = ModelOutcome();
    int32_t linux_key;
    bool found = model_lookup(map, key.code, &linux_key);
    int32_t status = key.status;
    out->linux_key = linux_key;
    out->found = found;
    out->broadcast = linux_key == KEY_CODE_POWER && status == KEY_STATUS_DOWN;
    if (out->broadcast && options.text) out->text += MSG_POWER_KEY;
    // Must come before mouse_path is worked out: the release that turns the mode on already goes
    // through mouse handling and moves the step, while the one that turns it off does not.
    if (linux_key == KEY_CODE_FN_S && status == KEY_STATUS_UP)
        model->mouse_mode = !model->mouse_mode;
    if (options.text) append(&out->text, MSG_KEY_READ, linux_key, status, state);

    // A state other than 0 sends even unknown codes this way; they move the step and print the
    // mouse lines but make no request. Mouse mode alone takes only codes found in the map.
    out->mouse_path = state != 0 || (found && model->mouse_mode);
    bool handled = false;
    if (out->mouse_path) {
        // When the state is not 0 and mouse mode is on too, the browser rule wins.
        out->browser_rule = state != 0;
        // The step moves for whatever key comes here, not just arrows, and before it is used, so
        // an arrow's DOWN moves by 15.
        model->step = next_step(model->step, status, out->browser_rule);
        int32_t step = model->step;
        if (options.text) {
            out->text += MOUSE_TEXT;
            if (!out->browser_rule) out->text += MOUSE_RULE_TEXT;
            append(&out->text, STEP_TEXT, step);
        }
        int32_t dx = 0, dy = 0;
        bool arrow = true;
        switch (linux_key) {
            case KEY_CODE_UP:
                dy = -step;
                break;
            case KEY_CODE_DOWN:
                dy = step;
                break;
            case KEY_CODE_LEFT:
                dx = -step;
                break;
            case KEY_CODE_RIGHT:
                dx = step;
                break;
            default:
                arrow = false;
        }
        // An arrow's UP is left unhandled and drops to the key branch below. If its press was only
        // a pointer move, neither key nor button is down, and release still sends a key release.
        if (arrow && status != KEY_STATUS_UP) {
            request(model, options, out, VINPUT_IOC_POINTER, 0, dx, dy);
            handled = true;
        } else if (linux_key == KEY_CODE_ENTER) {
            if (status == KEY_STATUS_DOWN)
                request(model, options, out, VINPUT_IOC_POINTER, 1, 0, 0);
            if (status == KEY_STATUS_UP) release(model, options, out, KEY_CODE_ENTER, true);
            // Set for a HOLD too, which makes no request, so that ENTER never also reaches the key
            // branch.
            handled = true;
        }
    }
    // Ordinary keys end up here, even in mouse handling. A HOLD makes no request, as the key is
    // still down from its press.
    if (!handled && found) {
        if (status == KEY_STATUS_DOWN)
            request(model, options, out, VINPUT_IOC_KEY, linux_key, 1, 0);
        if (status == KEY_STATUS_UP) release(model, options, out, linux_key, false);
    }
    // Comes last, so it follows any line that a refused request added.
    if (options.debug && options.text) {
        append(&out->text, MSG_KEY_DEBUG, static_cast<unsigned long long>(key.code),
               static_cast<unsigned>(linux_key), linux_key, found ? 1 : 0, key_status_word(status),
               key.protocol);
    }
}

void model_release_all(DispatchModel* model, const ModelOptions& options, ModelOutcome* out) {
    *out = ModelOutcome();
    // A copy, because request erases each released key from keys_down, which would break a loop
    // over the set itself.
    std::set<int32_t> keys = model->keys_down;
    for (int32_t key : keys) request(model, options, out, VINPUT_IOC_KEY, key, 0, 0);
    if (model->button_down) request(model, options, out, VINPUT_IOC_POINTER, 0, 0, 0);
}
