// SPDX-License-Identifier: Apache-2.0
// The command line: options into the daemon settings, and the one-shot protocol commands.
#pragma once

// Prints the usage text for program (argv[0]).
void cmdline_print_usage(const char* program);

// Fills the settings; -h, -l, -g, an unknown option and a failed -s/-e pair end the process.
void parse_command_line(int argc, char* argv[]);

void list_protocols();
void print_protocol_state(const char* name);
// -g '': the state of every built-in decoder, through one open of the device.
void print_all_protocol_states();
// 1 enabled, 0 disabled, -1 on any failure.
int query_protocol_state(const char* name);
// Records one half of a -s/-e pair (the other argument null) and applies a complete pair.
void apply_protocol_option(const char* enable_text, const char* name);
