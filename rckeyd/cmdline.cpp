// SPDX-License-Identifier: Apache-2.0
#include "cmdline.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "ir/ir.h"
#include "messages.h"
#include "state/settings.h"

// The usage text; its one %s is the program name.
static const char* const g_usage_text =
    "usage: %s [-m 0|1] [-u 0|1] [-U num] [-r 0|1] [-R num] [-T readtimeout] [-E 0|1] "
    "[-g protocolname] [-l] [-s protocolname -e 0|1] [-h]\n"
    "\t-m : key fetch mode, 0 to read key parsed by driver, 1 to read symbols received.\n"
    "\t-u : set keyup event, 0 to disable keyup event, 1 to enable keyup event.\n"
    "\t-U : set keyup timeout, e.g. -U 300, driver will send a keyup event of last key parsed.\n"
    "\t     after 300ms if no follow key recevied. Not supported yet.\n"
    "\t-r : set repeat key event report or not. 0 to disable repeat event, 1 to enable.\n"
    "\t-R : set repeat key event interval time. Default 200ms.\n"
    "\t     e.g. -R 100 was set, then driver will report a key repeat event each 100ms.\n"
    "\t-T : set read timeout value. e.g. -T 1000 was set, then read syscall will return after "
    "1000 ms if no key recevied.\n"
    "\t-E : enable or disable ir module. 0 to disable, 1 to enable. If 1 is set, ir module will "
    "do nothing.\n"
    "\t-g : get the enable/disable status of protocol which is specified by protocolname and "
    "then exit.\n"
    "\t-l : list all default protocol name and exit. Only constains IR module, no customer's "
    "included!\n"
    "\t-s : set the enable/disable status of protocol which is specified by protocolname, 0 to "
    "enable, 1 to disable.\n"
    "\t     while set disable state, the respect protocol will not be considerd as a protocol "
    "parser,\n"
    "\t     and if some corresponding infrared symbol received, they are not parsed and may be "
    "discarded.\n"
    "\t-e : 0 to enable, 1 to disable, must be used with -s\n"
    "\t-h : display this message and exit.\n"
    "\tNOTES: Only [-s -e] option can be set more than once!\n";

static const char* const kOptionString = "m:u:U:r:R:T:E:g:ls:e:hD";

// Name of a -s still waiting for its -e; points into argv.
static const char* g_pending_protocol_name = nullptr;
// 1 while a -s waits for its partner.
static int g_pending_protocol_name_set = 0;
// Value of an -e still waiting for its -s.
static int g_pending_protocol_enable = 0;
// 1 while an -e waits for its partner.
static int g_pending_protocol_enable_set = 0;

// atoi, with text beyond the range of int held at INT_MIN or INT_MAX rather than left
// undefined (or wrapped into a small value that would pass a 0/1 check).
static int cmdline_parse_int(const char* text) {
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// strtoul in base 10 as a 32-bit unsigned long has it, as on the box: a magnitude beyond 32
// bits gives the largest value and a leading minus negates, whatever the width of long here.
static uint32_t cmdline_parse_u32(const char* text) {
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) p++;
    bool negative = *p == '-';
    errno = 0;
    unsigned long long value = strtoull(text, nullptr, 10);
    if (errno == ERANGE) return UINT32_MAX;
    unsigned long long magnitude = negative ? 0ULL - value : value;
    if (magnitude > UINT32_MAX) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

void cmdline_print_usage(const char* program) { console_printf(g_usage_text, program); }

void list_protocols() {
    console_puts(MSG_PROTOCOL_LIST);
    // Only listed, never used to check a name.
    for (const char* name : IR_BUILTIN_PROTOCOLS) console_puts(name);
}

int query_protocol_state(const char* name) {
    if (ir_open() != 0) {
        perror(MSG_PROTOCOL_OPEN_FAILED);
        return -1;
    }
    int state = 0;
    int result = ir_get_protocol_enabled(name, &state);
    ir_close();
    if (result != 0) {
        console_puts(MSG_PROTOCOL_STATUS_FAILED);
        return -1;
    }
    return state;
}

void print_protocol_state(const char* name) {
    console_printf(MSG_PROTOCOL_QUERY, name);
    int state = query_protocol_state(name);
    if (state < 0) {
        console_puts(MSG_PROTOCOL_STATUS_FAILED);
        return;
    }
    console_printf(MSG_PROTOCOL_STATUS, name, state != 0 ? "enabled" : "disabled");
}

void print_all_protocol_states() {
    console_puts(MSG_PROTOCOL_QUERY_ALL);
    if (ir_open() != 0) {
        perror(MSG_PROTOCOL_OPEN_FAILED);
        console_puts(MSG_PROTOCOL_STATUS_FAILED);
        return;
    }
    int states[IR_BUILTIN_PROTOCOL_COUNT];
    ir_query_builtin_protocols(g_ir_fd, states);
    ir_close();
    for (int i = 0; i < IR_BUILTIN_PROTOCOL_COUNT; i++) {
        if (states[i] < 0) {
            console_printf(MSG_PROTOCOL_STATUS_FAILED_OF, IR_BUILTIN_PROTOCOLS[i]);
        } else {
            console_printf(MSG_PROTOCOL_STATUS, IR_BUILTIN_PROTOCOLS[i],
                           states[i] != 0 ? "enabled" : "disabled");
        }
    }
}

// A failed pair ends the process: the command line asked for a change that did not happen.
// The report carries the failure's own errno: a perror before it may have replaced errno.
[[noreturn]] static void cmdline_fail_protocol_option(int error) {
    errno = error;
    perror(MSG_PROTOCOL_SET_FAILED);
    exit(-1);
}

void apply_protocol_option(const char* enable_text, const char* name) {
    if (enable_text != nullptr) {
        g_pending_protocol_enable = cmdline_parse_int(enable_text);
        g_pending_protocol_enable_set = 1;
        console_printf(MSG_PROTOCOL_ENABLE_VALUE, g_pending_protocol_enable);
    }
    if (name != nullptr) {
        g_pending_protocol_name = name;
        g_pending_protocol_name_set = 1;
    }
    if (g_pending_protocol_enable_set != 1 || g_pending_protocol_name_set != 1) return;

    g_pending_protocol_enable_set = 0;
    g_pending_protocol_name_set = 0;
    int enable = g_pending_protocol_enable;
    const char* protocol = g_pending_protocol_name;

    if (ir_open() != 0) {
        int open_errno = errno;
        perror(MSG_PROTOCOL_OPEN_FAILED);
        cmdline_fail_protocol_option(open_errno);
    }
    console_printf(MSG_PROTOCOL_SET, enable, protocol);
    int result = enable != 0 ? ir_enable_protocol(protocol) : ir_disable_protocol(protocol);
    if (result != 0) {
        int request_errno = errno;
        console_printf(MSG_PROTOCOL_SET_ERROR, protocol);
        ir_close();
        cmdline_fail_protocol_option(request_errno);
    }
    console_puts(MSG_PROTOCOL_CHECK);
    // The query reuses the open device and closes it.
    int state = query_protocol_state(protocol);
    console_puts(state == enable ? MSG_PROTOCOL_CHECK_PASS : MSG_PROTOCOL_CHECK_FAIL);
    ir_close();
}

void parse_command_line(int argc, char* argv[]) {
    opterr = 0;
    int option;
    while ((option = getopt(argc, argv, kOptionString)) != -1) {
        switch (option) {
            case 'm':
                g_fetch_mode = cmdline_parse_int(optarg);
                g_fetch_mode_count++;
                console_printf(MSG_OPTION_FETCH_MODE, g_fetch_mode);
                break;
            case 'u':
                g_keyup_event = cmdline_parse_int(optarg);
                g_keyup_event_count++;
                console_printf(MSG_OPTION_KEYUP_EVENT, g_keyup_event);
                break;
            case 'U':
                g_keyup_timeout_count++;
                console_printf(MSG_OPTION_KEYUP_TIMEOUT,
                               static_cast<int>(cmdline_parse_u32(optarg)));
                break;
            case 'r':
                g_repeat_event = cmdline_parse_int(optarg);
                g_repeat_event_count++;
                console_printf(MSG_OPTION_REPEAT_EVENT, g_repeat_event);
                break;
            case 'R':
                g_repeat_interval = cmdline_parse_u32(optarg);
                g_repeat_interval_count++;
                console_printf(MSG_OPTION_REPEAT_INTERVAL, static_cast<int>(g_repeat_interval));
                break;
            case 'T':
                g_read_timeout_ms = cmdline_parse_u32(optarg);
                console_printf(MSG_OPTION_READ_TIMEOUT, static_cast<int>(g_read_timeout_ms));
                break;
            case 'E': {
                int value = cmdline_parse_int(optarg);
                if (value != 0 && value != 1) {
                    console_puts(MSG_OPTION_MODULE_BAD);
                    break;
                }
                g_module_enable = value;
                g_module_enable_set = 1;
                console_printf(MSG_OPTION_MODULE, value == 1 ? "enable" : "disable");
                break;
            }
            case 'D':
                g_debug_print = 1;
                break;
            case 's':
                apply_protocol_option(nullptr, optarg);
                break;
            case 'e':
                apply_protocol_option(optarg, nullptr);
                break;
            case 'g':
                if (optarg[0] == '\0') {
                    print_all_protocol_states();
                } else {
                    print_protocol_state(optarg);
                }
                exit(0);
            case 'l':
                list_protocols();
                exit(0);
            default:  // -h, a letter not in the option string, a missing argument
                cmdline_print_usage(argv[0]);
                exit(0);
        }
    }
}
