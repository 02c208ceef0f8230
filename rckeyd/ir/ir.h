// SPDX-License-Identifier: Apache-2.0
// Client of the SoC's IR driver on /dev/zq_ir: open and close, configuration requests, one
// decoded key or raw symbol per read, and the per-protocol enable state. Every operation
// reports failure by its result, some with a one-line message of their own; none ends the
// process.
#pragma once

#include <cstdint>

// The driver's requests and its key record.
#include "rckeyd_devices.h"

constexpr const char IR_DEVICE_PATH[] = "/dev/zq_ir";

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

// The state of every built-in decoder, asked on fd without a message: states[i] is 1 (enabled),
// 0 (disabled) or -errno (EPROTO for a state word that is neither).
void ir_query_builtin_protocols(int fd, int states[IR_BUILTIN_PROTOCOL_COUNT]);

// A descriptor of the device of its own, close-on-exec, for a thread that must not touch the
// key thread's: the descriptor or -errno. The caller closes it.
int ir_open_apart();
