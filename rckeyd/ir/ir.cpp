// SPDX-License-Identifier: Apache-2.0
#include "ir/ir.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console.h"
#include "messages.h"

// Repeat interval the driver gets when asked for 0, and the longest it takes, in ms.
static const uint32_t IR_REPEAT_INTERVAL_DEFAULT = 108;
static const uint32_t IR_REPEAT_INTERVAL_MAX = 65536;

// Written only by ir_open and ir_close, both on the main thread.
int g_ir_fd = -1;

static bool ir_is_open() {
    if (g_ir_fd >= 0) {
        return true;
    }
    console_puts(MSG_IR_NOT_OPEN);
    errno = EBADF;  // so a caller's perror names this failure, not an older one
    return false;
}

// Requests whose argument travels by value; the driver reads it as a long.
static int ir_send_value(unsigned long request, uint32_t value) {
    return ioctl(g_ir_fd, request, static_cast<unsigned long>(value));
}

// The driver reads a whole 32-byte name field, so it always gets one, zero-padded. A name that
// cannot fill one is refused silently, but a caller's perror must not name an older error.
static bool ir_copy_name(const char* name, char (&field)[IR_PROTOCOL_NAME_SIZE]) {
    size_t length = name != nullptr ? strnlen(name, IR_PROTOCOL_NAME_SIZE) : 0;
    if (length == 0 || length >= static_cast<size_t>(IR_PROTOCOL_NAME_SIZE)) {
        errno = EINVAL;
        return false;
    }
    memset(field, 0, sizeof(field));
    memcpy(field, name, length);
    return true;
}

// Programs the time-out and reads one whole record; 0 when one came.
static int ir_read_record(IrKeyRecord* record, uint32_t timeout_ms) {
    if (!ir_is_open()) {
        return -1;
    }
    int result = ir_send_value(IR_IOC_SET_READ_TIMEOUT, timeout_ms);
    if (result != 0) {
        return result;
    }
    ssize_t got = read(g_ir_fd, record, sizeof(*record));
    if (got != static_cast<ssize_t>(sizeof(*record))) {
        // A short record is the driver failing, whatever errno held from before.
        if (got >= 0) errno = EIO;
        return -1;
    }
    return 0;
}

// Refuses a value without a request; errno says why for a caller's perror.
static int ir_refuse(const char* message) {
    console_puts(message);
    errno = EINVAL;
    return -1;
}

static int ir_set_flag(unsigned long request, uint32_t bEnable, const char* invalid_message) {
    if (bEnable != 0 && bEnable != 1) {
        return ir_refuse(invalid_message);
    }
    if (!ir_is_open()) {
        return -1;
    }
    return ir_send_value(request, bEnable);
}

static int ir_send_protocol(unsigned long request, const char* name) {
    char field[IR_PROTOCOL_NAME_SIZE];
    if (!ir_copy_name(name, field) || !ir_is_open()) {
        return -1;
    }
    return ioctl(g_ir_fd, request, field);
}

int ir_open() {
    if (g_ir_fd >= 0) {
        return 0;
    }
    // Close-on-exec, as every descriptor of the daemon: the power broadcast must not get it.
    g_ir_fd = open(IR_DEVICE_PATH, O_RDWR | O_CLOEXEC, 0);
    if (g_ir_fd < 0) {
        console_printf(MSG_IR_OPEN_ERROR, IR_DEVICE_PATH);
        return -1;
    }
    return 0;
}

int ir_close() {
    if (g_ir_fd < 0) {
        return 0;
    }
    // Linux releases the descriptor even when close reports an error: keeping the number
    // would send later requests to whatever is opened next under it.
    int result = close(g_ir_fd);
    g_ir_fd = -1;
    if (result != 0) {
        console_puts(MSG_IR_CLOSE_ERROR);
        return -1;
    }
    return 0;
}

int ir_set_module_enabled(uint32_t bEnable) {
    return ir_set_flag(IR_IOC_SET_MODULE_ENABLE, bEnable, MSG_IR_MODULE_BAD);
}

int ir_set_keyup_enabled(uint32_t bEnable) {
    return ir_set_flag(IR_IOC_SET_KEYUP, bEnable, MSG_IR_FLAG_BAD);
}

int ir_set_repeat_enabled(uint32_t bEnable) {
    return ir_set_flag(IR_IOC_SET_REPEAT, bEnable, MSG_IR_FLAG_BAD);
}

int ir_set_repeat_interval(uint32_t u32TimeoutMs) {
    if (!ir_is_open()) {
        return -1;
    }
    if (u32TimeoutMs == 0) {
        console_puts(MSG_IR_TIMEOUT_ZERO);
        u32TimeoutMs = IR_REPEAT_INTERVAL_DEFAULT;
    } else if (u32TimeoutMs > IR_REPEAT_INTERVAL_MAX) {
        console_puts(MSG_IR_TIMEOUT_CAPPED);
        u32TimeoutMs = IR_REPEAT_INTERVAL_MAX;
    }
    return ir_send_value(IR_IOC_SET_REPEAT_INTERVAL, u32TimeoutMs);
}

// The driver has no request for the key-up time-out; start-up still calls this.
int ir_set_keyup_timeout(uint32_t /*timeout_ms*/) { return 0; }

int ir_set_fetch_mode(uint32_t mode) {
    if (mode != 0 && mode != 1) {
        return ir_refuse(MSG_IR_FETCH_MODE_BAD);
    }
    if (!ir_is_open()) {
        return -1;
    }
    int result = ir_send_value(IR_IOC_SET_FETCH_MODE, mode);
    if (result != 0) {
        console_puts(MSG_IR_FETCH_MODE_FAILED);
        return result;
    }
    return 0;
}

int ir_read_key(int* penPressStatus, uint64_t* pu64KeyId, char* protocol_name, int name_size,
                uint32_t timeout_ms) {
    if (penPressStatus == nullptr) {
        console_puts(MSG_IR_NO_STATUS);
        return -1;
    }
    if (pu64KeyId == nullptr) {
        console_puts(MSG_IR_NO_CODE);
        return -1;
    }
    if (protocol_name != nullptr && name_size < IR_PROTOCOL_NAME_SIZE) {
        console_puts(MSG_IR_NO_PROTOCOL_BUFFER);
        return -1;
    }

    IrKeyRecord record;
    int result = ir_read_record(&record, timeout_ms);
    if (result != 0) {
        return result;
    }
    if (protocol_name != nullptr) {
        // The driver's field need not hold a NUL; name_size is at least the field's size.
        size_t length = strnlen(record.protocol_name, sizeof(record.protocol_name));
        if (length > static_cast<size_t>(name_size - 1)) {
            length = static_cast<size_t>(name_size - 1);
        }
        memcpy(protocol_name, record.protocol_name, length);
        protocol_name[length] = '\0';
    }
    *penPressStatus = record.status;
    *pu64KeyId = record.code_low;
    if (record.code_high != 0) {
        console_puts(MSG_IR_CODE_TOO_WIDE);
    }
    return 0;
}

int ir_read_symbol(uint64_t* first, uint64_t* second, uint32_t timeout_ms) {
    if (first == nullptr || second == nullptr) {
        console_puts(MSG_IR_NO_SYMBOL);
        return -1;
    }

    IrKeyRecord record;
    int result = ir_read_record(&record, timeout_ms);
    if (result != 0) {
        return result;
    }
    *first = record.code_low;
    *second = record.code_high;
    return 0;
}

int ir_enable_protocol(const char* name) { return ir_send_protocol(IR_IOC_ENABLE_PROTOCOL, name); }

int ir_disable_protocol(const char* name) {
    return ir_send_protocol(IR_IOC_DISABLE_PROTOCOL, name);
}

// The query of one name on fd: 0 with *enabled set, the request's non-zero result, or -1 for
// a state word that is neither.
static int ir_query_protocol(int fd, const char (&field)[IR_PROTOCOL_NAME_SIZE], int* enabled) {
    char buffer[IR_PROTOCOL_NAME_SIZE];
    memcpy(buffer, field, sizeof(buffer));
    int result = ioctl(fd, IR_IOC_GET_PROTOCOL_STATE, buffer);
    if (result != 0) {
        return result;
    }
    // The driver answers in the field's first word: 0 enabled, 1 disabled.
    int32_t state;
    memcpy(&state, buffer, sizeof(state));
    if (state != 0 && state != 1) {
        errno = EPROTO;
        return -1;
    }
    *enabled = state == 0 ? 1 : 0;
    return 0;
}

int ir_get_protocol_enabled(const char* name, int* enabled) {
    if (enabled == nullptr) {
        errno = EINVAL;
        return -1;
    }
    char field[IR_PROTOCOL_NAME_SIZE];
    if (!ir_copy_name(name, field) || !ir_is_open()) {
        return -1;
    }
    return ir_query_protocol(g_ir_fd, field, enabled);
}

void ir_query_builtin_protocols(int fd, int states[IR_BUILTIN_PROTOCOL_COUNT]) {
    for (int i = 0; i < IR_BUILTIN_PROTOCOL_COUNT; i++) {
        char field[IR_PROTOCOL_NAME_SIZE];
        int enabled = 0;
        errno = 0;
        if (!ir_copy_name(IR_BUILTIN_PROTOCOLS[i], field) ||
            ir_query_protocol(fd, field, &enabled) != 0) {
            states[i] = errno != 0 ? -errno : -EIO;
        } else {
            states[i] = enabled;
        }
    }
}

int ir_open_apart() {
    int fd = open(IR_DEVICE_PATH, O_RDWR | O_CLOEXEC, 0);
    return fd >= 0 ? fd : -errno;
}
