// SPDX-License-Identifier: Apache-2.0
// The host bench: what the simulated drivers and the tools that drive them agree on.
//
// A bench is one directory, named by the environment variable RCKEYD_BENCH of the process
// that the interposer (librckeyd_bench_preload.so, loaded with LD_PRELOAD) runs in. With the
// variable unset the interposer passes every call through unchanged. Within the directory:
//
//   .rckeyd-bench  the bench's mark: the tools keep a bench only in a folder they made or
//                  found empty and marked (bench_dir.h), and open its files without
//                  following links.
//   zq_ir          FIFO standing for /dev/zq_ir; absent, opening the node fails with ENOENT.
//                  Frames written to it (below) are what the simulated driver delivers.
//   vinput         regular file standing for /dev/vinput; absent, opening fails with ENOENT.
//   key.xml        stands for /etc/key.xml in open, fopen, stat and access.
//   ir.log         every request the IR driver received, one line each (appended).
//   ir.keys        every key record a read delivered whole, one line each (appended).
//   vinput.log     every key and pointer request, one line each (appended).
//   android.log    every Android log record the process wrote (appended).
//   am.log         every broadcast the bench's `am` command was asked to send (appended).
//   ir.protocols   the driver's protocol enable state, "<word> <name>" per line, where word
//                  0 is enabled and 1 disabled; created with all sixteen built-ins enabled.
//                  A key of a decoder that is off is not delivered (ir.log says so).
//   ir.fail        requests the driver is to fail: lines "<request> <errno>", where request is
//                  a request code in hex, "read" or "close"; the call returns -1 with errno.
//   vinput.fail    requests the virtual input driver is to fail, as ir.fail: lines
//                  "<request> <errno>" with the request code in hex; the request is still
//                  recorded in vinput.log, with its result.
//   sync           one line "<id>" appended per sync frame read (see BENCH_FRAME_SYNC).
//   stdout, stderr the daemon's standard output and error, when the bench library starts it.
//   exec.log       the output of the commands a key script runs (bench library).
//
// The host platform's stand-ins keep their own files there too: vendor.log and vendor.fail
// (host/platform/vendor/README.md), properties and properties.log (the property store),
// binder/ (the service directory, HOST_BINDER_DIR), and access.log, which every process with a
// bench writes: what each program run with the interposer ran, opened and asked of a node, and
// what the stand-ins saw it map, read, add, find and hand over (host/platform/access_record.h).
//
// Line formats of the logs (bench_records.h writes and reads those of ir.log and vinput.log):
//   ir.log      open /dev/zq_ir flags=0x2 -> 0     (the open's flags as the driver sees them,
//                                                 so without O_CLOEXEC)
//               ioctl 0x40045109 1 -> 0
//               ioctl 0x4004510a "credit" -> 0
//               ioctl 0xc004510c "credit" -> 0 state=0
//               ioctl 0x40045106 200 -> 0
//               read 56 -> 56
//               read 56 -> -1 ETIMEDOUT
//               close -> 0
//               ioctl 0x40045105 unknown -> -1 EINVAL
//               ioctl 0x4004510a (bad address) -> -1 EFAULT
//               bad frame: type 9 length 0     (before its read, which fails with EIO)
//               decoder off, key dropped: 0x807f00ff DOWN credit
//                                              (a key of a built-in decoder that ir.protocols
//                                              has off: the driver decodes nothing, and the
//                                              read waits on; the key as ir.keys writes one)
//               (a failed call shows "-> -1 <ERRNO NAME>"; names are C-escaped in quotes)
//   vinput.log  0x40046901 key code=116 value=1 reserved=0,0
//               0x40046900 pointer button=0 dx=0 dy=-15 reserved=0
//               0x40046902 unknown              (fails with EINVAL)
//               0x40046901 key (bad address)    (fails with EFAULT)
//               0x40046901 key code=116 value=1 reserved=0,0 -> -1 EIO   (failed by vinput.fail)
//   ir.keys     0x807f00ff DOWN nec full 2headers
//               (the code in hex, its high word's digits first when it has one; DOWN, HOLD,
//               UP, or HOLD(7) for another status; the protocol name, bytes outside
//               printable ASCII as '?')
//   android.log <priority> <tag> "<text, C-escaped>"
//   am.log      the command's arguments joined by one blank
#pragma once

#include <cstdint>

// The variable, and the stand-ins' own files.
#include "../platform/stand_in_files.h"

#define BENCH_MARK ".rckeyd-bench"
#define BENCH_IR_NODE "zq_ir"
#define BENCH_VINPUT_NODE "vinput"
#define BENCH_KEY_MAP "key.xml"
#define BENCH_IR_LOG "ir.log"
#define BENCH_IR_KEYS "ir.keys"
#define BENCH_VINPUT_LOG "vinput.log"
#define BENCH_ANDROID_LOG "android.log"
#define BENCH_AM_LOG "am.log"
#define BENCH_IR_PROTOCOLS "ir.protocols"
#define BENCH_IR_FAIL "ir.fail"
#define BENCH_VINPUT_FAIL "vinput.fail"
#define BENCH_SYNC "sync"

// How ir.log begins the line of a key it drops.
#define BENCH_IR_DROPPED "decoder off, key dropped: "
#define BENCH_EXEC_LOG "exec.log"
#define BENCH_STDOUT "stdout"
#define BENCH_STDERR "stderr"
#define BENCH_ENV_FILE ".env"     // the daemon's further environment, lines NAME=VALUE
#define BENCH_BINDER_DIR "binder"  // the host binder's service directory

// Each frame in the zq_ir FIFO: this header, then `length` payload bytes (a key record is built
// with ir_key_record_pack of rckeyd_devices.h). Writers send a
// whole frame in one write of at most PIPE_BUF bytes, so frames never interleave.
struct BenchFrameHeader {
    uint32_t type;
    uint32_t length;
};

enum BenchFrameType : uint32_t {
    // The payload (normally a 56-byte record) is what one read returns, cut to the count the
    // reader asked for; a shorter payload is a short read.
    BENCH_FRAME_RECORD = 1,
    // One read fails with EIO.
    BENCH_FRAME_FAIL = 2,
    // One read waits its whole programmed time-out and fails with ETIMEDOUT, as when no key
    // comes. (A read waiting for a frame, or out its time-out, ends with EINTR when a signal
    // handler runs in the reading thread, as a driver's interruptible wait does.)
    BENCH_FRAME_TIMEOUT = 3,
    // One read fails at once with ETIMEDOUT after appending the payload (an id text) and a
    // line end to the sync file: every frame before it has been read and handled.
    BENCH_FRAME_SYNC = 4,
};

constexpr uint32_t BENCH_FRAME_MAX_PAYLOAD = 1024;

// The driver's read time-out before any request 6, in milliseconds.
constexpr int BENCH_DEFAULT_READ_TIMEOUT_MS = 200;
