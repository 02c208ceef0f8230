// SPDX-License-Identifier: Apache-2.0
#define LOG_TAG "rckeyd"  // before the platform headers, which default it

#include "mouse.h"

#include <android/log.h>

#include "console.h"
#include "messages.h"
#include "rckeyd_devices.h"

static const int32_t MOUSE_STEP_GROWTH = 10;
static const int32_t MOUSE_STEP_LIMIT = 200;
static const int32_t BROWSER_STEP_GROWTH = 30;

void mouse_toggle(DispatchState* state, int32_t linux_key, int status) {
    if (linux_key == KEY_CODE_FN_S && status == KEY_STATUS_UP) {
        int32_t mode = state->mouse_mode.load(std::memory_order_relaxed);
        state->mouse_mode.store(mode == 0 ? 1 : 0, std::memory_order_relaxed);
    }
}

// The step of the next move: reset by a press, grown by a hold or release.
static int32_t mouse_next_step(int32_t step, int status, bool browser) {
    if (browser) {
        __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, MSG_LOG_BROWSER_MODE);
        if (status < 1) return MOUSE_STEP_RESET;
        // Held long enough the step would pass the int32 range; it stops at the top instead.
        if (step > INT32_MAX - BROWSER_STEP_GROWTH) return INT32_MAX;
        return step + BROWSER_STEP_GROWTH;
    }
    console_printf(MSG_NOT_BROWSER_MODE);
    if (status < 1) return MOUSE_STEP_RESET;
    if (step > MOUSE_STEP_LIMIT - MOUSE_STEP_GROWTH) return MOUSE_STEP_LIMIT;
    return step + MOUSE_STEP_GROWTH;
}

MouseAction mouse_handle_key(DispatchState* state, int32_t linux_key, int status, bool browser) {
    console_printf(MSG_MOUSE_MODE);
    int32_t step =
        mouse_next_step(state->mouse_step.load(std::memory_order_relaxed), status, browser);
    state->mouse_step.store(step, std::memory_order_relaxed);
    console_printf(MSG_MOUSE_STEP, step);

    int32_t dx = 0;
    int32_t dy = 0;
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
        case KEY_CODE_ENTER:
            if (status == KEY_STATUS_DOWN) return {MOUSE_POINTER, 1, 0, 0};
            if (status == KEY_STATUS_UP) return {MOUSE_BUTTON_UP, 0, 0, 0};
            return {MOUSE_NOTHING, 0, 0, 0};
        default:
            return {MOUSE_PASS, 0, 0, 0};
    }
    // An arrow's release moves nothing and goes on to plain injection.
    if (status == KEY_STATUS_UP) return {MOUSE_PASS, 0, 0, 0};
    return {MOUSE_POINTER, 0, dx, dy};
}
