// SPDX-License-Identifier: Apache-2.0
// The kernel bench: the same bench directory (bench_protocol.h), shared read-write with a
// virtual machine that runs a real Linux kernel, and what the host and the machine's init agree
// on there. Inside the machine the directory is mounted (9p) at VM_MOUNT.
//
// The IR node's frames reach the machine through a virtio serial port named VM_IR_PORT, which
// qemu feeds from the bench's zq_ir FIFO; the machine's IR device server reads them from that
// port as the host's simulated driver reads them from the FIFO. Everything else goes through
// files of the directory VM_DIR in the bench:
//
//   vm/args         the daemon's arguments, one a line
//   vm/exec.ID      a command to run in the machine, ID a name of the host's that has no dot
//                   (its process id and a count); its standard output and error go to
//                   vm/exec.ID.out, then vm/exec.ID.status holds its exit status
//   vm/pid          the daemon's process id in the machine, while it runs
//   vm/restart      made by a command: once the daemon has ended, it is started again
//   vm/stop         made by the host: the daemon gets the signal named in it (TERM, KILL)
//   vm/status       the daemon's last wait status (decimal), once it has ended for good
//   vm/pressed.log  what the kernel holds pressed each time the daemon has ended, a line each
//                   ("pressed: none", "pressed: KEY_UP"), read with EVIOCGKEY
//   vm/ready        the machine's devices are up and the daemon has been started
//   vm/console.log  the machine's console: the kernel's messages and init's
//   vm/kernel.log   the kernel's log, written when the machine stops
//
// The records gain evdev.log (the input events as the kernel delivered them) and avc.log (the
// kernel's SELinux denials during the run).
#pragma once

#define VM_MOUNT "/bench"
#define VM_DIR "vm"
#define VM_ARGS "vm/args"
#define VM_EXEC "vm/exec."
#define VM_EXEC_STATUS ".status"
#define VM_EXEC_OUTPUT ".out"
#define VM_PID "vm/pid"
#define VM_RESTART "vm/restart"
#define VM_STOP "vm/stop"
#define VM_STATUS "vm/status"
#define VM_READY "vm/ready"
#define VM_PRESSED "vm/pressed.log"
#define VM_CONSOLE "vm/console.log"
#define VM_KERNEL_LOG "vm/kernel.log"

#define BENCH_EVDEV_LOG "evdev.log"
#define BENCH_AVC_LOG "avc.log"

// The virtio serial port that carries the IR node's frames, and the 9p tag of the bench.
#define VM_IR_PORT "zq_ir"
#define VM_BENCH_TAG "bench"

// The name of the input device that the virtual input server makes through uinput.
#define VM_INPUT_NAME "rckeyd vinput"
