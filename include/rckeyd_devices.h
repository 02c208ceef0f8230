// SPDX-License-Identifier: Apache-2.0
// The device contract: the requests and records of the two drivers rckeyd talks to, the IR
// driver behind /dev/zq_ir and the virtual input driver behind /dev/vinput. The daemon, the
// bench's simulated drivers, the tools and the tests all take them from here.
//
// The records are laid out by byte offset. The daemon reads and fills them through the structs;
// the pack and unpack helpers go by the offsets alone, so a struct that strays from the layout
// fails the asserts here, and a record built by the helpers shows it in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// IR driver ---------------------------------------------------------------------------------

// Request codes of the IR driver ('Q', size field 4).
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

// The word a status is printed and dumped as.
inline const char* key_status_word(int32_t status) {
    if (status == KEY_STATUS_DOWN) return "DOWN";
    if (status == KEY_STATUS_UP) return "UP";
    return "HOLD";
}

// The decoders built into the driver, in the driver's order.
constexpr const char* IR_BUILTIN_PROTOCOLS[] = {
    "nec full 2headers",
    "nec simple 2headers changshu",
    "nec simple uPD6121G like",
    "nec simple LC7461MCL13 like",
    "nec full dezhou like",
    "nec full huizhou like",
    "nec simple 2headers gd",
    "credit",
    "sony d7c5",
    "sony d7c8",
    "tc9012",
    "rc6 32bit data",
    "rc6 20bit data",
    "rc6 16bit data",
    "rc5 14bit data",
    "extended rc5 14bit",
};
constexpr int IR_BUILTIN_PROTOCOL_COUNT =
    sizeof(IR_BUILTIN_PROTOCOLS) / sizeof(IR_BUILTIN_PROTOCOLS[0]);

// State word of IR_IOC_GET_PROTOCOL_STATE.
constexpr uint32_t IR_PROTOCOL_STATE_ENABLED = 0;
constexpr uint32_t IR_PROTOCOL_STATE_DISABLED = 1;

// One read of the device, in host byte order.
constexpr size_t IR_KEY_RECORD_SIZE = 56;
constexpr size_t IR_KEY_RECORD_CODE_HIGH = 0;
constexpr size_t IR_KEY_RECORD_CODE_LOW = 8;
constexpr size_t IR_KEY_RECORD_PROTOCOL_NAME = 16;
constexpr size_t IR_KEY_RECORD_STATUS = 48;
constexpr size_t IR_KEY_RECORD_RESERVED = 52;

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
static_assert(sizeof(IrKeyRecord) == IR_KEY_RECORD_SIZE &&
              offsetof(IrKeyRecord, code_low) == IR_KEY_RECORD_CODE_LOW &&
              offsetof(IrKeyRecord, protocol_name) == IR_KEY_RECORD_PROTOCOL_NAME &&
              offsetof(IrKeyRecord, status) == IR_KEY_RECORD_STATUS &&
              offsetof(IrKeyRecord, reserved) == IR_KEY_RECORD_RESERVED);

// A record as bytes, the way a driver hands it over.
struct IrKeyRecordBytes {
    unsigned char bytes[IR_KEY_RECORD_SIZE];
};

// A key record; the name is copied without its NUL when it fills the field.
inline IrKeyRecordBytes ir_key_record_pack(int32_t status, uint64_t high, uint64_t low,
                                           const char* name) {
    IrKeyRecordBytes r;
    memset(r.bytes, 0, sizeof r.bytes);
    memcpy(r.bytes + IR_KEY_RECORD_CODE_HIGH, &high, 8);
    memcpy(r.bytes + IR_KEY_RECORD_CODE_LOW, &low, 8);
    size_t length = strlen(name);
    memcpy(r.bytes + IR_KEY_RECORD_PROTOCOL_NAME, name,
           length < IR_PROTOCOL_NAME_SIZE ? length : IR_PROTOCOL_NAME_SIZE);
    memcpy(r.bytes + IR_KEY_RECORD_STATUS, &status, 4);
    return r;
}

// The fields of a whole record's bytes; the name ends at its NUL or the field's end.
struct IrKeyFields {
    uint64_t code_high;
    uint64_t code_low;
    char protocol_name[IR_PROTOCOL_NAME_SIZE + 1];
    int32_t status;
};
inline IrKeyFields ir_key_record_unpack(const void* bytes) {
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    IrKeyFields f;
    memcpy(&f.code_high, b + IR_KEY_RECORD_CODE_HIGH, 8);
    memcpy(&f.code_low, b + IR_KEY_RECORD_CODE_LOW, 8);
    memcpy(f.protocol_name, b + IR_KEY_RECORD_PROTOCOL_NAME, IR_PROTOCOL_NAME_SIZE);
    f.protocol_name[IR_PROTOCOL_NAME_SIZE] = '\0';
    memcpy(&f.status, b + IR_KEY_RECORD_STATUS, 4);
    return f;
}

// Virtual input driver ----------------------------------------------------------------------

// Request codes of the virtual input driver ('i', size field 4, though the records are 16
// bytes: the driver fixes the values).
constexpr unsigned long VINPUT_IOC_POINTER = 0x40046900;
constexpr unsigned long VINPUT_IOC_KEY = 0x40046901;

// The Linux key codes the daemon gives a meaning of its own: the arrows and ENTER move and click
// the pointer, KEY_POWER broadcasts, KEY_FN_S toggles mouse mode, KEY_POWER and KEY_DOT wake
// the box.
constexpr int32_t KEY_CODE_ENTER = 28;
constexpr int32_t KEY_CODE_DOT = 52;
constexpr int32_t KEY_CODE_UP = 103;
constexpr int32_t KEY_CODE_LEFT = 105;
constexpr int32_t KEY_CODE_RIGHT = 106;
constexpr int32_t KEY_CODE_DOWN = 108;
constexpr int32_t KEY_CODE_POWER = 116;
constexpr int32_t KEY_CODE_FN_S = 483;

// Records of the two requests, four little-endian 32-bit words each.
constexpr size_t VINPUT_RECORD_SIZE = 16;
constexpr size_t VINPUT_RECORD_WORDS = 4;

struct VinputKeyRecord {
    int32_t code;
    int32_t value;  // 1 press, 0 release
    int32_t reserved[2];
};
struct VinputPointerRecord {
    int32_t button;  // 1 pressed
    int32_t dx;      // positive moves right
    int32_t dy;      // positive moves down
    int32_t reserved;
};
static_assert(sizeof(VinputKeyRecord) == VINPUT_RECORD_SIZE &&
                  sizeof(VinputPointerRecord) == VINPUT_RECORD_SIZE,
              "the driver reads 16-byte records");
static_assert(offsetof(VinputKeyRecord, value) == 4 && offsetof(VinputKeyRecord, reserved) == 8);
static_assert(offsetof(VinputPointerRecord, dx) == 4 && offsetof(VinputPointerRecord, dy) == 8 &&
              offsetof(VinputPointerRecord, reserved) == 12);

// The four words of either record, as the driver reads them.
struct VinputWords {
    int32_t words[VINPUT_RECORD_WORDS];
};
inline VinputWords vinput_record_unpack(const void* bytes) {
    VinputWords w;
    memcpy(w.words, bytes, VINPUT_RECORD_SIZE);
    return w;
}
