// SPDX-License-Identifier: Apache-2.0
// The input events of the virtual input server's device, as the kernel delivers them on its
// /dev/input/eventN node:
//
//   rckeyd-vm-evdev log BENCH READY   appends each event to BENCH/evdev.log, one line each
//                                     ("EV_KEY KEY_POWER 1", "EV_REL REL_Y -15",
//                                     "EV_SYN SYN_REPORT 0"); makes the file READY once the
//                                     node is open, so that no event is missed
//   rckeyd-vm-evdev keys              prints the keys the kernel holds pressed (EVIOCGKEY):
//                                     "pressed: none" or "pressed: KEY_UP BTN_LEFT"
#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "../bench_protocol.h"
#include "../preload/sim_io.h"
#include "vm_protocol.h"

// The device node whose input device has the server's name, found through sysfs; -1 for none.
static int evdev_open() {
    DIR* dir = opendir("/sys/class/input");
    int fd = -1;
    for (dirent* e; fd < 0 && dir != nullptr && (e = readdir(dir)) != nullptr;) {
        if (strncmp(e->d_name, "event", 5) != 0) continue;
        std::string name_path = std::string("/sys/class/input/") + e->d_name + "/device/name";
        char name[256] = {};
        FILE* f = fopen(name_path.c_str(), "r");
        if (f == nullptr) continue;
        bool ours = fgets(name, sizeof name, f) != nullptr && strcmp(name, VM_INPUT_NAME "\n") == 0;
        fclose(f);
        if (ours) fd = open((std::string("/dev/input/") + e->d_name).c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (dir != nullptr) closedir(dir);
    return fd;
}

// Waits up to 10 s for the node: the server makes it as it starts.
static int evdev_wait_open() {
    for (int i = 0; i < 1000; i++) {
        int fd = evdev_open();
        if (fd >= 0) return fd;
        usleep(10 * 1000);
    }
    fprintf(stderr, "rckeyd-vm-evdev: no input device named \"%s\"\n", VM_INPUT_NAME);
    return -1;
}

static const char* evdev_name(const char* name, char* buf, size_t size, unsigned value) {
    if (name != nullptr) return name;
    snprintf(buf, size, "%u", value);
    return buf;
}

static int evdev_log(const char* bench, const char* ready) {
    int fd = evdev_wait_open();
    libevdev* dev = nullptr;
    if (fd < 0 || libevdev_new_from_fd(fd, &dev) != 0) return 1;
    int made = open(ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0) close(made);
    for (;;) {
        input_event ev;
        int r =
            libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL | LIBEVDEV_READ_FLAG_BLOCKING, &ev);
        if (r == LIBEVDEV_READ_STATUS_SYNC) {
            // The kernel's buffer overran: say so, then take the device's state as it is.
            sim_log(bench, BENCH_EVDEV_LOG, "SYN_DROPPED");
            while (libevdev_next_event(dev, LIBEVDEV_READ_FLAG_SYNC, &ev) ==
                   LIBEVDEV_READ_STATUS_SYNC) {
            }
            continue;
        }
        if (r == -EAGAIN || r == -EINTR) continue;
        if (r != LIBEVDEV_READ_STATUS_SUCCESS) return 1;
        char type_buf[16], code_buf[16];
        const char* type =
            evdev_name(libevdev_event_type_get_name(ev.type), type_buf, sizeof type_buf, ev.type);
        const char* code = evdev_name(libevdev_event_code_get_name(ev.type, ev.code), code_buf,
                                      sizeof code_buf, ev.code);
        sim_log(bench, BENCH_EVDEV_LOG, "%s %s %d", type, code, ev.value);
    }
}

static int evdev_keys() {
    int fd = evdev_open();
    if (fd < 0) {
        fprintf(stderr, "rckeyd-vm-evdev: no input device named \"%s\"\n", VM_INPUT_NAME);
        return 1;
    }
    unsigned char bits[KEY_CNT / 8 + 1] = {};
    if (ioctl(fd, EVIOCGKEY(sizeof bits), bits) < 0) {
        fprintf(stderr, "rckeyd-vm-evdev: EVIOCGKEY: %s\n", strerror(errno));
        return 1;
    }
    std::string pressed;
    for (unsigned code = 0; code < KEY_CNT; code++) {
        if ((bits[code / 8] & (1u << (code % 8))) == 0) continue;
        char buf[16];
        pressed += std::string(" ") +
                   evdev_name(libevdev_event_code_get_name(EV_KEY, code), buf, sizeof buf, code);
    }
    printf("pressed:%s\n", pressed.empty() ? " none" : pressed.c_str());
    close(fd);
    return 0;
}

int main(int argc, char* argv[]) {
    if (argc == 4 && strcmp(argv[1], "log") == 0) return evdev_log(argv[2], argv[3]);
    if (argc == 2 && strcmp(argv[1], "keys") == 0) return evdev_keys();
    fprintf(stderr,
            "usage: rckeyd-vm-evdev log BENCH READY\n"
            "       rckeyd-vm-evdev keys\n");
    return 2;
}
