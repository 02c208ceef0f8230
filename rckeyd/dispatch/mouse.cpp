// SPDX-License-Identifier: Apache-2.0
#define LOG_TAG "rckeyd"  // before the platform headers, which default it

#include "mouse.h"

#include <android/log.h>

#include <cstdint>

#include "console.h"
#include "dispatch.h"
#include "ir/ir.h"
#include "messages.h"
#include "service/infrared_state.h"
#include "status.h"
#include "vinput.h"

static const int32_t MOUSE_STEP_RESET = 15;
static const int32_t MOUSE_STEP_GROWTH = 10;
static const int32_t MOUSE_STEP_LIMIT = 200;
static const int32_t BROWSER_STEP_GROWTH = 30;

int g_mouse_mode = 0;
int32_t g_mouse_move_step = MOUSE_STEP_RESET;

void mouse_toggle(int32_t linux_key, int status) {
    if (linux_key == KEY_CODE_FN_S && status == KEY_STATUS_UP) {
        g_mouse_mode = g_mouse_mode == 0 ? 1 : 0;
        status_note_mouse_mode(g_mouse_mode);
    }
}

// The step of the next move: reset by a press, grown by a hold or release.
static int32_t mouse_next_step(int status) {
    if (infrared_state_get() != 0) {
        __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, MSG_LOG_BROWSER_MODE);
        if (status < 1) return MOUSE_STEP_RESET;
        // Held long enough the step would pass the int32 range; it stops at the top instead.
        if (g_mouse_move_step > INT32_MAX - BROWSER_STEP_GROWTH) return INT32_MAX;
        return g_mouse_move_step + BROWSER_STEP_GROWTH;
    }
    console_printf(MSG_NOT_BROWSER_MODE);
    if (status < 1) return MOUSE_STEP_RESET;
    if (g_mouse_move_step > MOUSE_STEP_LIMIT - MOUSE_STEP_GROWTH) return MOUSE_STEP_LIMIT;
    return g_mouse_move_step + MOUSE_STEP_GROWTH;
}

bool mouse_handle_key(int32_t linux_key, int status) {
    console_printf(MSG_MOUSE_MODE);
    int32_t step = mouse_next_step(status);
    g_mouse_move_step = step;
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
            if (status == KEY_STATUS_DOWN) {
                vinput_send_pointer(1, 0, 0);
            } else if (status == KEY_STATUS_UP) {
                dispatch_release(linux_key, true);
            }
            return true;
        default:
            return false;
    }
    // An arrow's release moves nothing and goes on to plain injection.
    if (status == KEY_STATUS_UP) return false;
    vinput_send_pointer(0, dx, dy);
    return true;
}
