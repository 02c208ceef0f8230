// SPDX-License-Identifier: Apache-2.0
// The kernel bench: the daemon on a real Linux kernel in a virtual machine (qemu), on the same
// bench directory and records as the host bench (../vm/vm_protocol.h). bench.cpp calls these
// for a bench made with BenchSetup::kernel.
#pragma once

#include <string>
#include <vector>

struct Bench;

// What this machine lacks for the kernel bench (qemu, the kernel image, an initramfs as new as
// the build), one line each with what to do; empty when nothing.
std::string vm_missing();

// Boots the machine on the bench; the daemon starts there with these arguments (no argv[0]).
bool vm_start(Bench* bench, const std::vector<std::string>& args);
// Whether DIR is a kernel bench whose machine runs the daemon (for the tools given -b DIR).
bool vm_bench_running(const std::string& dir);
// Runs a command with /bin/sh inside the machine of the bench DIR, the daemon's process id in
// RCKEYD_PID; its exit status and its output, or -1 when the machine did not answer within
// timeout_ms. Any process may ask, while others do.
int vm_command(const std::string& dir, const std::string& command, std::string* output,
               int timeout_ms = 60000);
// A key script's command: vm_command, with the command and its output appended to exec.log.
int vm_exec(Bench* bench, const std::string& command);
// Sends the daemon in the machine a signal ("TERM", "KILL").
bool vm_signal(const Bench* bench, const char* signal_name);
// Once qemu has ended: the daemon's wait status from the machine, false when it left none.
bool vm_daemon_status(const Bench* bench, int* wait_status);
// Stops the daemon (SIGTERM, then SIGKILL after 5 s) and waits for the machine to end.
void vm_stop(Bench* bench);
