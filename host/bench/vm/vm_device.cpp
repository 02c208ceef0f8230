// SPDX-License-Identifier: Apache-2.0
// The two drivers of the box as real character devices, served from user space through CUSE,
// for the daemon inside the kernel bench's virtual machine:
//
//   rckeyd-vm-device ir BENCH PORT    /dev/zq_ir: the host bench's IR driver model, with its
//                                     frames read from PORT (the virtio serial port qemu feeds
//                                     from the bench's FIFO) instead of the FIFO itself
//   rckeyd-vm-device vinput BENCH     /dev/vinput: the host bench's virtual input driver model,
//                                     whose requests also go out as input events through uinput
//
// Both keep the host bench's records in BENCH, with the same lines. The requests' size fields
// do not match what they carry (the name requests point at a 32-byte field, the vinput
// requests at 16 bytes, the value requests carry no address at all), so the devices take
// unrestricted ioctls and ask the kernel for the caller's bytes themselves.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse3/cuse_lowlevel.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../bench_protocol.h"
#include "../preload/ir_driver.h"
#include "../preload/vinput_driver.h"
#include "rckeyd_devices.h"
#include "vm_protocol.h"

// The kernel's own flag for 64-bit offsets, which the host driver never sees in its open.
#ifndef O_LARGEFILE_KERNEL
#define O_LARGEFILE_KERNEL 0100000
#endif

// The largest read served at once: a record is 56 bytes; a bigger read still gets one frame.
constexpr size_t READ_MAX = 4096;

static const char* g_bench;
static int g_frames = -1;
static libevdev_uinput* g_uinput;
static pthread_mutex_t g_uinput_lock = PTHREAD_MUTEX_INITIALIZER;

// The interrupt of a waiting read: a signal to its thread ends the driver model's wait with
// EINTR, as the kernel's own interruptible wait would end. The interrupt may come before the
// thread waits, so the signal repeats, from a timer of that thread's, until the read is over.
static void device_on_wake(int) {}

struct ReadWake {
    pid_t tid;
    timer_t timer;
    bool armed = false;
};

// Under the request's lock, so never at once with the read's own end of it.
static void device_interrupt(fuse_req_t, void* data) {
    ReadWake* wake = static_cast<ReadWake*>(data);
    if (wake->armed) return;
    sigevent ev = {};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = SIGUSR1;
    ev._sigev_un._tid = wake->tid;
    if (timer_create(CLOCK_MONOTONIC, &ev, &wake->timer) != 0) return;
    itimerspec every = {{0, 2000000}, {0, 1000}};
    timer_settime(wake->timer, 0, &every, nullptr);
    wake->armed = true;
}

static void device_reply_result(fuse_req_t req, int result, const void* out, size_t size) {
    if (result < 0) {
        fuse_reply_err(req, -result);
    } else {
        fuse_reply_ioctl(req, result, out, size);
    }
}

// IR driver --------------------------------------------------------------------------------

static void ir_open(fuse_req_t req, fuse_file_info* fi) {
    ir_driver_log_open(g_bench, fi->flags & ~O_LARGEFILE_KERNEL, 0);
    fi->direct_io = 1;
    fi->nonseekable = 1;
    fuse_reply_open(req, fi);
}

static void ir_read(fuse_req_t req, size_t size, off_t, fuse_file_info*) {
    static thread_local char buf[READ_MAX];
    ReadWake wake;
    wake.tid = gettid();
    fuse_req_interrupt_func(req, device_interrupt, &wake);
    ssize_t n = ir_driver_read(g_bench, g_frames, buf, size < READ_MAX ? size : READ_MAX);
    fuse_req_interrupt_func(req, nullptr, nullptr);
    // A signal still due is taken as this call returns, before the thread serves another.
    if (wake.armed) timer_delete(wake.timer);
    if (n < 0) {
        fuse_reply_err(req, static_cast<int>(-n));
    } else {
        fuse_reply_buf(req, buf, static_cast<size_t>(n));
    }
}

// CUSE gives a device no flush, so a close always succeeds here: ir.fail's close failures are
// the host bench's alone.
static void ir_release(fuse_req_t req, fuse_file_info*) {
    ir_driver_log_close(g_bench, 0);
    fuse_reply_err(req, 0);
}

static bool ir_named_request(unsigned long request) {
    return request == IR_IOC_ENABLE_PROTOCOL || request == IR_IOC_DISABLE_PROTOCOL ||
           request == IR_IOC_GET_PROTOCOL_STATE;
}

static void ir_ioctl(fuse_req_t req, int cmd, void* arg, fuse_file_info*, unsigned,
                     const void* in_buf, size_t in_size, size_t) {
    unsigned long request = static_cast<unsigned int>(cmd);
    if (!ir_named_request(request)) {
        // The value is the argument itself.
        device_reply_result(req, ir_driver_ioctl(g_bench, request, arg), nullptr, 0);
        return;
    }
    bool answers = request == IR_IOC_GET_PROTOCOL_STATE;
    if (in_size == 0) {
        struct iovec in = {arg, IR_PROTOCOL_NAME_SIZE};
        struct iovec out = {arg, sizeof(uint32_t)};
        fuse_reply_ioctl_retry(req, &in, 1, answers ? &out : nullptr, answers ? 1 : 0);
        return;
    }
    char field[IR_PROTOCOL_NAME_SIZE] = {};
    memcpy(field, in_buf, in_size < sizeof field ? in_size : sizeof field);
    int result = ir_driver_ioctl(g_bench, request, field);
    device_reply_result(req, result, field, answers ? sizeof(uint32_t) : 0);
}

// Virtual input driver ---------------------------------------------------------------------

static bool vinput_make_device() {
    libevdev* dev = libevdev_new();
    libevdev_set_name(dev, VM_INPUT_NAME);
    libevdev_enable_event_type(dev, EV_KEY);
    for (unsigned code = 1; code < KEY_CNT; code++) {
        libevdev_enable_event_code(dev, EV_KEY, code, nullptr);
    }
    libevdev_enable_event_type(dev, EV_REL);
    libevdev_enable_event_code(dev, EV_REL, REL_X, nullptr);
    libevdev_enable_event_code(dev, EV_REL, REL_Y, nullptr);
    int fd = open("/dev/uinput", O_RDWR | O_CLOEXEC);
    int err = fd < 0 ? -errno : libevdev_uinput_create_from_device(dev, fd, &g_uinput);
    libevdev_free(dev);
    if (err != 0) {
        fprintf(stderr, "rckeyd-vm-device: no uinput device: %s\n", strerror(-err));
        return false;
    }
    return true;
}

// A key record is one key event, a pointer record the moves and the button; the kernel drops
// what does not change its state (a zero move, the button as it is).
static void vinput_inject(unsigned long request, const VinputWords& w) {
    pthread_mutex_lock(&g_uinput_lock);
    if (request == VINPUT_IOC_KEY) {
        libevdev_uinput_write_event(g_uinput, EV_KEY, w.words[0], w.words[1]);
    } else {
        libevdev_uinput_write_event(g_uinput, EV_REL, REL_X, w.words[1]);
        libevdev_uinput_write_event(g_uinput, EV_REL, REL_Y, w.words[2]);
        libevdev_uinput_write_event(g_uinput, EV_KEY, BTN_LEFT, w.words[0] != 0);
    }
    libevdev_uinput_write_event(g_uinput, EV_SYN, SYN_REPORT, 0);
    pthread_mutex_unlock(&g_uinput_lock);
}

static void vinput_open(fuse_req_t req, fuse_file_info* fi) {
    fi->direct_io = 1;
    fi->nonseekable = 1;
    fuse_reply_open(req, fi);
}

static void vinput_ioctl(fuse_req_t req, int cmd, void* arg, fuse_file_info*, unsigned,
                         const void* in_buf, size_t in_size, size_t) {
    unsigned long request = static_cast<unsigned int>(cmd);
    bool known = request == VINPUT_IOC_KEY || request == VINPUT_IOC_POINTER;
    if (known && in_size == 0) {
        struct iovec in = {arg, VINPUT_RECORD_SIZE};
        fuse_reply_ioctl_retry(req, &in, 1, nullptr, 0);
        return;
    }
    unsigned char record[VINPUT_RECORD_SIZE] = {};
    if (known) memcpy(record, in_buf, in_size < sizeof record ? in_size : sizeof record);
    int result = vinput_driver_ioctl(g_bench, request, record);
    if (known && result == 0) vinput_inject(request, vinput_record_unpack(record));
    device_reply_result(req, result, nullptr, 0);
}

// ------------------------------------------------------------------------------------------

static int device_usage() {
    fprintf(stderr,
            "usage: rckeyd-vm-device ir BENCH PORT\n"
            "       rckeyd-vm-device vinput BENCH\n");
    return 2;
}

int main(int argc, char* argv[]) {
    if (argc < 3) return device_usage();
    bool ir = strcmp(argv[1], "ir") == 0;
    if (!ir && strcmp(argv[1], "vinput") != 0) return device_usage();
    if (ir != (argc == 4) || (!ir && argc != 3)) return device_usage();
    g_bench = argv[2];
    setenv(BENCH_ENV, g_bench, 1);

    struct sigaction wake = {};
    wake.sa_handler = device_on_wake;
    // The driver model's wait is a poll, which a signal always ends; its file calls restart.
    wake.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &wake, nullptr);

    static cuse_lowlevel_ops ops = {};
    const char* dev_name;
    if (ir) {
        g_frames = open(argv[3], O_RDWR | O_CLOEXEC);
        if (g_frames < 0) {
            fprintf(stderr, "rckeyd-vm-device: %s: %s\n", argv[3], strerror(errno));
            return 1;
        }
        ops.open = ir_open;
        ops.read = ir_read;
        ops.release = ir_release;
        ops.ioctl = ir_ioctl;
        dev_name = "DEVNAME=zq_ir";
    } else {
        if (!vinput_make_device()) return 1;
        ops.open = vinput_open;
        ops.ioctl = vinput_ioctl;
        dev_name = "DEVNAME=vinput";
    }
    const char* dev_info[] = {dev_name};
    cuse_info info = {};
    info.dev_info_argc = 1;
    info.dev_info_argv = dev_info;
    info.flags = CUSE_UNRESTRICTED_IOCTL;
    // Foreground, several threads: a read that waits for a key holds one thread, and its
    // interrupt and the other requests need another.
    char* fuse_argv[] = {argv[0], const_cast<char*>("-f"), nullptr};
    int status = cuse_lowlevel_main(2, fuse_argv, &info, &ops, nullptr);
    if (g_uinput != nullptr) libevdev_uinput_destroy(g_uinput);
    return status;
}
