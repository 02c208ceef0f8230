// SPDX-License-Identifier: Apache-2.0
#define LOG_TAG "rckeyd"  // before the platform headers, which default it

#include "dispatch.h"

#include <android/log.h>

#include <cerrno>

#include "backoff.h"
#include "broadcast.h"
#include "console.h"
#include "ir/ir.h"
#include "keymap/keymap.h"
#include "messages.h"
#include "mouse.h"
#include "service/infrared_state.h"
#include "settings.h"
#include "status.h"
#include "stop.h"
#include "vinput.h"

static const int PROTOCOL_NAME_BUFFER_SIZE = 64;

int g_sample_thread_exit = 0;

bool dispatch_lookup(uint64_t ir_code, int32_t* linux_key) {
    const KeyMapEntry* entry = key_map_lookup(g_key_map_tables, KEY_MAP_TABLE_COUNT, ir_code);
    *linux_key = entry != nullptr ? entry->linux_keycode : 0;
    return entry != nullptr;
}

void dispatch_release(int32_t linux_key, bool as_pointer) {
    bool key_down = vinput_key_down(linux_key);
    bool button_down = linux_key == KEY_CODE_ENTER && vinput_button_down();
    if (!key_down && !button_down) {
        if (as_pointer) {
            vinput_send_pointer(0, 0, 0);
        } else {
            vinput_send_key(linux_key, 0);
        }
        return;
    }
    if (button_down) vinput_send_pointer(0, 0, 0);
    if (key_down) vinput_send_key(linux_key, 0);
}

void dispatch_inject(int32_t linux_key, int status) {
    if (status == KEY_STATUS_UP) {
        dispatch_release(linux_key, false);
    } else if (status == KEY_STATUS_DOWN) {
        vinput_send_key(linux_key, 1);
    }
}

static const char* dispatch_status_word(int status) {
    if (status == KEY_STATUS_DOWN) return "DOWN";
    if (status == KEY_STATUS_UP) return "UP";
    return "HOLD";
}

// Each pass: true when it read a symbol or a key.
static bool dispatch_symbol_pass(uint32_t timeout_ms) {
    uint64_t first = 0;
    uint64_t second = 0;
    if (ir_read_symbol(&first, &second, timeout_ms) != 0) {
        status_note_read_failure(errno == ETIMEDOUT);
        return false;
    }
    status_bump(g_status.symbols_read);
    console_printf(MSG_SYMBOLS, (int32_t)(uint32_t)first, (int32_t)(uint32_t)second);
    return true;
}

static bool dispatch_key_pass(uint32_t timeout_ms) {
    int status = 0;
    uint64_t ir_code = 0;
    char protocol_name[PROTOCOL_NAME_BUFFER_SIZE] = "";
    if (ir_read_key(&status, &ir_code, protocol_name, sizeof(protocol_name), timeout_ms) != 0) {
        status_note_read_failure(errno == ETIMEDOUT);
        return false;
    }
    int64_t read_ns = status_now_ns();

    int32_t linux_key = 0;
    bool found = dispatch_lookup(ir_code, &linux_key);
    status_note_key(read_ns, ir_code, status, protocol_name, linux_key, found);
    uint64_t injected = status_injected();

    if (linux_key == KEY_CODE_POWER && status == KEY_STATUS_DOWN) {
        console_printf(MSG_POWER_KEY);
        broadcast_power();
    }
    mouse_toggle(linux_key, status);
    console_printf(MSG_KEY_READ, linux_key, status, infrared_state_get());

    bool handled = false;
    if (infrared_state_get() != 0 || (found && g_mouse_mode != 0)) {
        handled = mouse_handle_key(linux_key, status);
    }
    if (!handled && found) {
        dispatch_inject(linux_key, status);
    }
    if (status_injected() != injected) status_note_injected(read_ns);
    status_note_key_done();
    status_note_modes(g_mouse_mode, g_mouse_move_step);

    if (g_debug_print == 1) {
        console_printf(MSG_KEY_DEBUG, (unsigned long long)ir_code, (unsigned)linux_key, linux_key,
                       found ? 1 : 0, dispatch_status_word(status), protocol_name);
    }
    return true;
}

void* ir_sample_thread(void*) {
    stop_signals_accept();
    __android_log_print(ANDROID_LOG_WARN, LOG_TAG, MSG_LOG_KEY_LOOP);
    // The dump shows the mouse state from the start, before any key.
    status_note_modes(g_mouse_mode, g_mouse_move_step);
    while (!g_sample_thread_exit && g_stop_signal == 0) {
        uint32_t timeout_ms = g_read_timeout_ms;
        bool read_one =
            g_fetch_mode != 0 ? dispatch_symbol_pass(timeout_ms) : dispatch_key_pass(timeout_ms);
        broadcast_reap();
        // A driver that keeps failing may never report the releases of what it pressed.
        if (backoff_after_pass(read_one, timeout_ms)) vinput_release_all();
    }
    // Nothing the daemon pressed stays pressed after it.
    vinput_release_all();
    return nullptr;
}
