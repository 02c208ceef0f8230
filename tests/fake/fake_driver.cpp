// SPDX-License-Identifier: Apache-2.0
#include "fake_driver.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "rckeyd_devices.h"

namespace {

// Defining ioctl and read here makes the program's own calls bind to them ahead of the C
// library's, and each call is routed by comparing its descriptor with two node numbers. These stay
// -1 until fake_driver_install runs, so until then everything reaches the kernel. Virtual input
// requests queue in g_events, under its lock, until fake_vinput_take.
std::atomic<int> g_ir_node{-1};
std::atomic<int> g_vinput_node{-1};
FakeIrDriver g_ir;
std::mutex g_events_lock;
std::vector<FakeVinputEvent> g_events;

int fake_vinput_request(unsigned long request, unsigned long arg) {
    FakeVinputEvent event = {request, {}};
    VinputWords words = vinput_record_unpack(reinterpret_cast<const void*>(arg));
    memcpy(event.words, words.words, sizeof(event.words));
    std::lock_guard<std::mutex> hold(g_events_lock);
    g_events.push_back(event);
    return 0;
}

}  // namespace

void fake_driver_install(const FakeIrDriver& ir, int ir_node) {
    g_ir = ir;
    if (ir_node < 0) ir_node = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int vinput_node = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (ir_node < 0 || vinput_node < 0) abort();
    // Stored after g_ir, so a thread that sees the new node number also sees the functions to call
    // for it.
    g_ir_node = ir_node;
    g_vinput_node = vinput_node;
}

int fake_ir_node() { return g_ir_node; }
int fake_vinput_node() { return g_vinput_node; }

std::vector<FakeVinputEvent> fake_vinput_take() {
    std::lock_guard<std::mutex> hold(g_events_lock);
    std::vector<FakeVinputEvent> events;
    // Swapping under the lock empties the queue in one step, so no request is lost or returned
    // twice.
    events.swap(g_events);
    return events;
}

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list args;
    va_start(args, request);
    unsigned long arg = va_arg(args, unsigned long);
    va_end(args);
    if (fd >= 0 && fd == g_ir_node && g_ir.request != nullptr) return g_ir.request(request, arg);
    if (fd >= 0 && fd == g_vinput_node) return fake_vinput_request(request, arg);
    // A raw system call, since ioctl by name would re-enter this function; it still gives -1 with
    // errno on failure.
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    if (fd >= 0 && fd == g_ir_node && g_ir.read != nullptr) return g_ir.read(buffer, count);
    return syscall(SYS_read, fd, buffer, count);
}
