// The virtual input driver on /dev/vinput: key and pointer injection.
#pragma once

#include <cstdint>

constexpr unsigned long VINPUT_IOC_POINTER = 0x40046900;
constexpr unsigned long VINPUT_IOC_KEY = 0x40046901;

// Records of the two requests, four 32-bit words each.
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
static_assert(sizeof(VinputKeyRecord) == 16 && sizeof(VinputPointerRecord) == 16,
              "the driver reads 16-byte records");

// Descriptor of the device; -1 until opened. Never closed.
extern int g_vinput_fd;

// The descriptor, or -1 after printing why.
int vinput_open();
int vinput_send_key(int32_t linux_key, int32_t value);
int vinput_send_pointer(int32_t button, int32_t dx, int32_t dy);
