// SPDX-License-Identifier: Apache-2.0
#include "wakeup.h"

#include <cutils/properties.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console.h"
#include "keymap/keymap.h"
#include "messages.h"
#include "state/status.h"
#include "vendor.h"

// Programs the wake-up controller with the key codes that may wake the box, then sets one GPIO
// line, recording each outcome in g_status_startup. wakeup_setup runs a chain in which the first
// failure ends the set-up, while gpio_setup goes on through its calls whatever they return. The
// keys come from g_key_map_tables, so the key map has to be loaded before wakeup_setup runs, or no
// key is found.
constexpr const char* SUSPEND_MODE_PROPERTY = "persist.suspend.mode";
// Also the default handed to property_get, so an unset property selects deep restart.
constexpr const char* SUSPEND_MODE_DEEP_RESTART = "deep_restart";

constexpr uint32_t PMOC_DEV_TYPE_1 = 4;
constexpr uint32_t PMOC_DEV_TYPE_2 = 2;
constexpr int32_t PMOC_WORD_312 = -1;
constexpr uint32_t PMOC_WORD_500 = 1;
constexpr uint32_t PMOC_WORD_504 = 45;

constexpr uint32_t GPIO_LINE = 42;
constexpr uint32_t GPIO_DIRECTION = 0;
constexpr uint32_t GPIO_LEVEL = 0;

// Both records are read by the controller byte for byte, in host byte order.
struct PmocDevType {
    uint32_t type_code_1;
    uint32_t type_code_2;
};

// A key's two halves sit at the same index of two separate arrays, not side by side. The numbers
// in the field names are byte offsets: 4 + 24 + 24 = 52, then 52 + 260 = 312.
struct PmocWakeupAttr {
    uint32_t ir_key_count;
    uint32_t ir_key_low[WAKEUP_MAX_KEYS];
    uint32_t ir_key_high[WAKEUP_MAX_KEYS];
    uint8_t zero_52[260];
    int32_t word_312;
    uint8_t zero_316[180];
    uint32_t deep_restart_mode;
    uint32_t word_500;
    uint32_t word_504;
};

static_assert(sizeof(PmocDevType) == 8);
static_assert(offsetof(PmocDevType, type_code_1) == 0);
static_assert(offsetof(PmocDevType, type_code_2) == 4);

static_assert(sizeof(PmocWakeupAttr) == 508);
static_assert(offsetof(PmocWakeupAttr, ir_key_count) == 0);
static_assert(offsetof(PmocWakeupAttr, ir_key_low) == 4);
static_assert(offsetof(PmocWakeupAttr, ir_key_high) == 28);
static_assert(offsetof(PmocWakeupAttr, zero_52) == 52);
static_assert(offsetof(PmocWakeupAttr, word_312) == 312);
static_assert(offsetof(PmocWakeupAttr, zero_316) == 316);
static_assert(offsetof(PmocWakeupAttr, deep_restart_mode) == 496);
static_assert(offsetof(PmocWakeupAttr, word_500) == 500);
static_assert(offsetof(PmocWakeupAttr, word_504) == 504);

// The remote's power keys, at most six, into attr.
static uint32_t wakeup_collect_keys(PmocWakeupAttr* attr) {
    WakeupKey keys[WAKEUP_MAX_KEYS];
    // wakeup_find_keys returns how many keys match, even beyond the array's room. With eight
    // matches it fills six and returns 8, so the count is cut to 6 before it bounds the loop.
    unsigned n = std::min<unsigned>(wakeup_find_keys(g_key_map_tables, keys, WAKEUP_MAX_KEYS),
                                    WAKEUP_MAX_KEYS);
    for (unsigned k = 0; k < n; ++k) {
        const KeyMapEntry& entry = g_key_map_tables[keys[k].table].entries[keys[k].index];
        // A code of 0x1200000017 is split into low 0x00000017 and high 0x00000012.
        attr->ir_key_low[k] = static_cast<uint32_t>(entry.ir_keycode);
        attr->ir_key_high[k] = static_cast<uint32_t>(entry.ir_keycode >> 32);
        g_status_startup.wakeup_keys[k] = entry.ir_keycode;
        console_printf(MSG_WAKEUP_KEY, k + 1, attr->ir_key_high[k], attr->ir_key_low[k]);
    }
    return n;
}

// For the dump: the step that ended the set-up and its call's result.
static void wakeup_note(StatusWakeup step, int32_t code) {
    g_status_startup.wakeup = step;
    g_status_startup.wakeup_code = code;
}

void wakeup_setup() {
    int32_t code = vendor_pmoc_init();
    if (code != VENDOR_SUCCESS) {
        console_printf(MSG_PMOC_INIT_FAILED, static_cast<unsigned>(code));
        wakeup_note(STATUS_WAKEUP_INIT_FAILED, code);
        return;
    }

    PmocWakeupAttr attr;
    memset(&attr, 0, sizeof attr);

    char mode[PROPERTY_VALUE_MAX];
    property_get(SUSPEND_MODE_PROPERTY, mode, SUSPEND_MODE_DEEP_RESTART);
    attr.deep_restart_mode = strcmp(mode, SUSPEND_MODE_DEEP_RESTART) == 0 ? 1 : 0;
    g_status_startup.wakeup_deep_restart = attr.deep_restart_mode != 0;

    PmocDevType dev_type = {PMOC_DEV_TYPE_1, PMOC_DEV_TYPE_2};
    code = vendor_pmoc_set_dev_type(&dev_type);
    if (code != VENDOR_SUCCESS) {
        console_printf(MSG_PMOC_DEV_TYPE_FAILED, static_cast<unsigned>(code));
        wakeup_note(STATUS_WAKEUP_DEV_TYPE_FAILED, code);
        vendor_pmoc_deinit();
        return;
    }

    attr.ir_key_count = wakeup_collect_keys(&attr);
    g_status_startup.wakeup_key_count = attr.ir_key_count;
    attr.word_312 = PMOC_WORD_312;
    attr.word_500 = PMOC_WORD_500;
    attr.word_504 = PMOC_WORD_504;

    code = vendor_pmoc_set_wakeup_attr(&attr);
    if (code != VENDOR_SUCCESS) {
        console_printf(MSG_PMOC_WAKEUP_FAILED, static_cast<unsigned>(code));
        wakeup_note(STATUS_WAKEUP_ATTR_FAILED, code);
        vendor_pmoc_deinit();
        return;
    }
    console_puts(MSG_WAKEUP_SET);
    wakeup_note(STATUS_WAKEUP_OK, VENDOR_SUCCESS);
}

// line is that of the call, so the message points at the step that failed.
static void gpio_check(StatusGpioCall call, int32_t code, int line) {
    g_status_startup.gpio_codes[call] = code;
    if (code != VENDOR_SUCCESS) {
        console_printf(MSG_GPIO_FAILED, __FILE__, line, static_cast<unsigned>(code));
    }
}

int gpio_setup() {
    vendor_sys_init();
    g_status_startup.gpio_run = true;
    gpio_check(STATUS_GPIO_INIT, vendor_gpio_init(), __LINE__);
    gpio_check(STATUS_GPIO_DIRECTION, vendor_gpio_set_dir_bit(GPIO_LINE, GPIO_DIRECTION), __LINE__);
    gpio_check(STATUS_GPIO_LEVEL, vendor_gpio_write_bit(GPIO_LINE, GPIO_LEVEL), __LINE__);
    return 0;
}
