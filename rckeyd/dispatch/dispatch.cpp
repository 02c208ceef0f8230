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
#include "monotonic.h"
#include "state/infrared_state.h"
#include "state/settings.h"
#include "state/status.h"
#include "step.h"
#include "stop.h"
#include "vinput.h"

int g_sample_thread_exit = 0;

// The production output: the virtual input driver's requests and the LED broadcast.
static int dispatch_send_key(void*, int32_t linux_key, int32_t value) {
    return vinput_send_key(linux_key, value);
}
static int dispatch_send_pointer(void*, int32_t button, int32_t dx, int32_t dy) {
    return vinput_send_pointer(button, dx, dy);
}
static void dispatch_power(void*) { broadcast_power(); }
// The dump's record of the key, before the broadcast's wait and the injection.
static void dispatch_noted(void*, const IrKey* key, DispatchResult result, int64_t read_ns) {
    status_note_key(read_ns, key->code, key->status, key->protocol, result.linux_key, result.found);
}
static const DispatchOutput g_dispatch_output = {dispatch_send_key, dispatch_send_pointer,
                                                 dispatch_power, dispatch_noted, nullptr};

// A read that gave nothing: timed out, or the driver failed. One a signal cut short is neither:
// a storm of signals must not pass for a failing driver and release a held key.
static BackoffPass dispatch_read_failed() {
    if (errno == EINTR) return BACKOFF_PASS_INTERRUPTED;
    bool timed_out = errno == ETIMEDOUT;
    status_note_read_failure(timed_out);
    return timed_out ? BACKOFF_PASS_EMPTY : BACKOFF_PASS_FAILED;
}

static BackoffPass dispatch_symbol_pass(uint32_t timeout_ms) {
    uint64_t first = 0;
    uint64_t second = 0;
    if (ir_read_symbol(&first, &second, timeout_ms) != 0) return dispatch_read_failed();
    status_bump(g_status.symbols_read);
    console_printf(MSG_SYMBOLS, (int32_t)(uint32_t)first, (int32_t)(uint32_t)second);
    return BACKOFF_PASS_READ;
}

static BackoffPass dispatch_key_pass(uint32_t timeout_ms) {
    IrKey key = {};
    if (ir_read_key(&key.status, &key.code, key.protocol, sizeof(key.protocol), timeout_ms) != 0) {
        return dispatch_read_failed();
    }
    int64_t read_ns = monotonic_now_ns();
    uint64_t injected = status_injected();

    int32_t mouse_mode = g_dispatch_state.mouse_mode.load(std::memory_order_relaxed);

    // Browser mode as it stands for this key, read once.
    DispatchResult result = dispatch_key(g_key_map_tables, &g_dispatch_state, &key,
                                         infrared_state_get(), read_ns, &g_dispatch_output);
    if (status_injected() != injected) status_note_injected(read_ns);
    int32_t mouse_mode_now = g_dispatch_state.mouse_mode.load(std::memory_order_relaxed);
    if (mouse_mode_now != mouse_mode) status_note_mouse_mode(mouse_mode_now);
    status_note_key_done();

    if (g_debug_print == 1) {
        console_printf(MSG_KEY_DEBUG, (unsigned long long)key.code, (unsigned)result.linux_key,
                       result.linux_key, result.found ? 1 : 0, key_status_word(key.status),
                       key.protocol);
    }
    return BACKOFF_PASS_READ;
}

void* ir_sample_thread(void*) {
    stop_signals_accept();
    __android_log_print(ANDROID_LOG_WARN, LOG_TAG, MSG_LOG_KEY_LOOP);
    while (!g_sample_thread_exit && g_stop_signal == 0) {
        uint32_t timeout_ms = g_read_timeout_ms;
        BackoffPass pass =
            g_fetch_mode != 0 ? dispatch_symbol_pass(timeout_ms) : dispatch_key_pass(timeout_ms);
        broadcast_reap();
        // A driver that keeps failing may never report the releases of what it pressed.
        if (backoff_after_pass(pass, timeout_ms)) {
            dispatch_release_all(&g_dispatch_state, &g_dispatch_output);
        }
    }
    // Nothing the daemon pressed stays pressed after it.
    dispatch_release_all(&g_dispatch_state, &g_dispatch_output);
    return nullptr;
}
