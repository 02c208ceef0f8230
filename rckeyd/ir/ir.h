// Client of the SoC's IR driver on /dev/zq_ir: open and close, configuration requests, one
// decoded key or raw symbol per read, and the per-protocol enable state. Every operation
// reports failure by its result, some with a one-line message of their own; none ends the
// process.
#pragma once

#include <cstddef>
#include <cstdint>

// Request codes of the driver ('Q', size field 4).
constexpr unsigned long IR_IOC_SET_KEYUP = 0x40045101;
constexpr unsigned long IR_IOC_SET_REPEAT = 0x40045102;
constexpr unsigned long IR_IOC_SET_REPEAT_INTERVAL = 0x40045103;
constexpr unsigned long IR_IOC_SET_MODULE_ENABLE = 0x40045104;
constexpr unsigned long IR_IOC_SET_READ_TIMEOUT = 0x40045106;
constexpr unsigned long IR_IOC_SET_FETCH_MODE = 0x40045109;
constexpr unsigned long IR_IOC_ENABLE_PROTOCOL = 0x4004510a;
constexpr unsigned long IR_IOC_DISABLE_PROTOCOL = 0x4004510b;
constexpr unsigned long IR_IOC_GET_PROTOCOL_STATE = 0xc004510c;

// The driver's fixed protocol name field, NUL included.
constexpr int IR_PROTOCOL_NAME_SIZE = 32;

// Key status reported with each decoded key; every other value is a hold.
constexpr int KEY_STATUS_DOWN = 0;
constexpr int KEY_STATUS_HOLD = 1;
constexpr int KEY_STATUS_UP = 2;

// One read of the device, in host byte order.
struct IrKeyRecord {
    uint64_t code_high;  // bits 64..127 of the code; the second value of a raw symbol
    uint64_t code_low;   // bits 0..63 of the code; the first value of a raw symbol
    char protocol_name[IR_PROTOCOL_NAME_SIZE];
    int32_t status;
    uint32_t reserved;
};
static_assert(sizeof(IrKeyRecord) == 56, "the driver reads whole 56-byte records");
static_assert(offsetof(IrKeyRecord, code_high) == 0);
static_assert(offsetof(IrKeyRecord, code_low) == 8);
static_assert(offsetof(IrKeyRecord, protocol_name) == 16);
static_assert(offsetof(IrKeyRecord, status) == 48);
static_assert(offsetof(IrKeyRecord, reserved) == 52);

// Descriptor of the device; -1 while it is closed.
extern int g_ir_fd;

int ir_open();
int ir_close();
int ir_set_module_enabled(uint32_t bEnable);
int ir_set_keyup_enabled(uint32_t bEnable);
int ir_set_repeat_enabled(uint32_t bEnable);
int ir_set_repeat_interval(uint32_t u32TimeoutMs);
int ir_set_keyup_timeout(uint32_t timeout_ms);
int ir_set_fetch_mode(uint32_t mode);
int ir_read_key(int* penPressStatus, uint64_t* pu64KeyId, char* protocol_name, int name_size,
                uint32_t timeout_ms);
int ir_read_symbol(uint64_t* first, uint64_t* second, uint32_t timeout_ms);
int ir_enable_protocol(const char* name);
int ir_disable_protocol(const char* name);
int ir_get_protocol_enabled(const char* name, int* enabled);
