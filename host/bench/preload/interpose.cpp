// SPDX-License-Identifier: Apache-2.0
// The C library calls that reach the box's device nodes and its key map, taken over with
// LD_PRELOAD. With a bench directory named in the environment, the three paths below are
// redirected into it and the descriptors of the two nodes are served by the simulated drivers;
// everything else passes through to the C library untouched.
//
// A node's descriptor is the real descriptor of its bench file, so descriptor numbers are
// what they would be; a lock-free table says which descriptors are nodes, and of which bench.
//
// Both forms of each file call (open and open64, stat and stat64, ...) are defined here, each
// passing to its own: with 64-bit offsets, as 32-bit targets build, the headers would give
// open the name open64.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../../platform/access_record.h"
#include "../bench_protocol.h"
#include "ir_driver.h"
#include "sim_io.h"
#include "vinput_driver.h"

static const char IR_NODE_PATH[] = "/dev/zq_ir";
static const char VINPUT_NODE_PATH[] = "/dev/vinput";
static const char KEY_MAP_PATH[] = "/etc/key.xml";

#define EXPORT extern "C" __attribute__((visibility("default")))

// Descriptors beyond this many cannot be nodes; opening a node there fails with EMFILE.
constexpr int FD_TABLE_SIZE = 65536;

enum PathTarget { TARGET_NONE, TARGET_IR, TARGET_VINPUT, TARGET_KEY_MAP };

// One open node: what it is and the bench that serves it. Never freed: a process opens few.
struct NodeOpen {
    PathTarget kind;
    const char* dir;
    NodeOpen* next;
};

// Every distinct (kind, bench) seen by an open, pushed without a lock.
static std::atomic<NodeOpen*> g_node_opens;
// The node behind each descriptor, or null for every other descriptor.
static std::atomic<const NodeOpen*> g_fd_nodes[FD_TABLE_SIZE];

template <typename Fn>
static Fn next_fn(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The C library's own function; the lookup is made once.
#define NEXT(type, name)                                   \
    ([]() -> type {                                        \
        static std::atomic<type> next_ptr{nullptr};        \
        type p = next_ptr.load(std::memory_order_relaxed); \
        if (p == nullptr) {                                \
            p = next_fn<type>(name);                       \
            next_ptr.store(p, std::memory_order_relaxed);  \
        }                                                  \
        return p;                                          \
    }())

// The version of the oldest symbols of the C library: its first on each architecture.
#if defined(__x86_64__)
static const char GLIBC_BASE_VERSION[] = "GLIBC_2.2.5";
#elif defined(__aarch64__)
static const char GLIBC_BASE_VERSION[] = "GLIBC_2.17";
#elif defined(__arm__)
static const char GLIBC_BASE_VERSION[] = "GLIBC_2.4";
#else
static const char GLIBC_BASE_VERSION[] = "GLIBC_2.0";
#endif

// Functions that this glibc keeps only for old binaries: dlsym does not see them.
template <typename Fn>
static Fn next_compat(const char* name) {
    Fn p = next_fn<Fn>(name);
    return p != nullptr ? p : reinterpret_cast<Fn>(dlvsym(RTLD_NEXT, name, GLIBC_BASE_VERSION));
}

// Every program run with the layer says so once, for the policy check (access_record.h).
__attribute__((constructor)) static void access_record_exec() {
    const char* run_as = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (run_as != nullptr) access_record("exec", run_as, nullptr);
}

static const char* target_path(PathTarget kind) {
    return kind == TARGET_IR       ? IR_NODE_PATH
           : kind == TARGET_VINPUT ? VINPUT_NODE_PATH
                                   : KEY_MAP_PATH;
}

static void access_record_open(int target, int flags) {
    int mode = flags & O_ACCMODE;
    access_record("open", target_path(static_cast<PathTarget>(target)),
                  mode == O_RDWR     ? "rw"
                  : mode == O_WRONLY ? "w"
                                     : "r");
}

static const NodeOpen* node_of(int fd) {
    if (fd < 0 || fd >= FD_TABLE_SIZE) return nullptr;
    return g_fd_nodes[fd].load(std::memory_order_acquire);
}

static const NodeOpen* node_intern(PathTarget kind, const char* dir) {
    for (NodeOpen* n = g_node_opens.load(std::memory_order_acquire); n != nullptr; n = n->next) {
        if (n->kind == kind && strcmp(n->dir, dir) == 0) return n;
    }
    NodeOpen* n = static_cast<NodeOpen*>(malloc(sizeof(NodeOpen)));
    char* copy = strdup(dir);
    if (n == nullptr || copy == nullptr) {
        free(n);
        free(copy);
        return nullptr;
    }
    n->kind = kind;
    n->dir = copy;
    n->next = g_node_opens.load(std::memory_order_relaxed);
    while (!g_node_opens.compare_exchange_weak(n->next, n, std::memory_order_release,
                                               std::memory_order_relaxed)) {
    }
    return n;
}

// Where an absolute path leads: TARGET_NONE for a path that is not redirected (or no bench),
// else the target with its bench file in bench_path and the bench in *dir; -1 with errno set
// when the bench file's path does not fit.
static int path_target(const char* path, char* bench_path, const char** dir) {
    if (path == nullptr || path[0] != '/') return TARGET_NONE;
    PathTarget target;
    const char* name;
    if (strcmp(path, IR_NODE_PATH) == 0) {
        target = TARGET_IR;
        name = BENCH_IR_NODE;
    } else if (strcmp(path, VINPUT_NODE_PATH) == 0) {
        target = TARGET_VINPUT;
        name = BENCH_VINPUT_NODE;
    } else if (strcmp(path, KEY_MAP_PATH) == 0) {
        target = TARGET_KEY_MAP;
        name = BENCH_KEY_MAP;
    } else {
        return TARGET_NONE;
    }
    *dir = sim_bench_dir();
    if (*dir == nullptr) return TARGET_NONE;
    int r = sim_bench_path(bench_path, *dir, name);
    if (r < 0) {
        errno = -r;
        return -1;
    }
    return target;
}

// Marks a node's fresh descriptor; a descriptor past the table is closed again.
static int node_register(PathTarget kind, const char* dir, int fd) {
    if (fd < 0) return fd;
    const NodeOpen* node = fd < FD_TABLE_SIZE ? node_intern(kind, dir) : nullptr;
    if (node == nullptr) {
        sim_close(fd);
        errno = fd < FD_TABLE_SIZE ? ENOMEM : EMFILE;
        return -1;
    }
    g_fd_nodes[fd].store(node, std::memory_order_release);
    return fd;
}

// The shared part of every open: call(path, flags) is the C library's own open of the
// caller's kind, given the path and flags to use.
template <typename Call>
static int open_redirected(const char* path, int flags, Call call) {
    char bench_path[SIM_PATH_MAX];
    const char* dir;
    int target = path_target(path, bench_path, &dir);
    if (target < 0) return -1;
    if (target == TARGET_NONE) return call(path, flags);
    access_record_open(target, flags);
    if (target == TARGET_KEY_MAP) return call(bench_path, flags);

    int fd;
    if (target == TARGET_IR) {
        // Read-write, the FIFO neither blocks the open nor ever reads as ended.
        fd = call(bench_path, O_RDWR | (flags & O_CLOEXEC));
    } else {
        // The node is there or not: the bench's file is never made by an open.
        fd = call(bench_path, flags & ~(O_CREAT | O_EXCL | O_TRUNC));
    }
    int err = errno;
    fd = node_register(static_cast<PathTarget>(target), dir, fd);
    if (fd < 0) err = errno;
    // Close-on-exec belongs to the descriptor: the kernel keeps it from the driver's open.
    if (target == TARGET_IR) ir_driver_log_open(dir, flags & ~O_CLOEXEC, fd < 0 ? -err : fd);
    errno = err;
    return fd;
}

static mode_t open_mode(int flags, va_list ap) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

// Open -----------------------------------------------------------------------------------

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using Openat2Fn = int (*)(int, const char*, int);

static int open_with(OpenFn real, const char* path, int flags, mode_t mode) {
    return open_redirected(path, flags, [&](const char* p, int f) { return real(p, f, mode); });
}

static int openat_with(OpenatFn real, int dirfd, const char* path, int flags, mode_t mode) {
    return open_redirected(path, flags, [&](const char* p, int f) {
        // A bench file's path may be relative to the working directory, never to dirfd.
        return real(p == path ? dirfd : AT_FDCWD, p, f, mode);
    });
}

EXPORT int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = open_mode(flags, ap);
    va_end(ap);
    return open_with(NEXT(OpenFn, "open"), path, flags, mode);
}

EXPORT int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = open_mode(flags, ap);
    va_end(ap);
    return open_with(NEXT(OpenFn, "open64"), path, flags, mode);
}

EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = open_mode(flags, ap);
    va_end(ap);
    return openat_with(NEXT(OpenatFn, "openat"), dirfd, path, flags, mode);
}

EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = open_mode(flags, ap);
    va_end(ap);
    return openat_with(NEXT(OpenatFn, "openat64"), dirfd, path, flags, mode);
}

EXPORT int __open_2(const char* path, int flags) {
    Open2Fn real = NEXT(Open2Fn, "__open_2");
    return open_redirected(path, flags, [&](const char* p, int f) { return real(p, f); });
}

EXPORT int __open64_2(const char* path, int flags) {
    Open2Fn real = NEXT(Open2Fn, "__open64_2");
    return open_redirected(path, flags, [&](const char* p, int f) { return real(p, f); });
}

EXPORT int __openat_2(int dirfd, const char* path, int flags) {
    Openat2Fn real = NEXT(Openat2Fn, "__openat_2");
    return open_redirected(path, flags, [&](const char* p, int f) {
        return real(p == path ? dirfd : AT_FDCWD, p, f);
    });
}

EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
    Openat2Fn real = NEXT(Openat2Fn, "__openat64_2");
    return open_redirected(path, flags, [&](const char* p, int f) {
        return real(p == path ? dirfd : AT_FDCWD, p, f);
    });
}

using FopenFn = FILE* (*)(const char*, const char*);

// Only the key map: a stream on a device node would read past its driver.
static FILE* fopen_with(FopenFn real, const char* path, const char* mode) {
    char bench_path[SIM_PATH_MAX];
    const char* dir;
    int target = path_target(path, bench_path, &dir);
    if (target < 0) return nullptr;
    if (target != TARGET_NONE) {
        bool plus = strchr(mode, '+') != nullptr;
        access_record_open(target, mode[0] == 'r' ? (plus ? O_RDWR : O_RDONLY)
                                   : plus         ? O_RDWR
                                                  : O_WRONLY);
    }
    return real(target == TARGET_KEY_MAP ? bench_path : path, mode);
}

EXPORT FILE* fopen(const char* path, const char* mode) {
    return fopen_with(NEXT(FopenFn, "fopen"), path, mode);
}

EXPORT FILE* fopen64(const char* path, const char* mode) {
    return fopen_with(NEXT(FopenFn, "fopen64"), path, mode);
}

// Read, ioctl, close -----------------------------------------------------------------------

// A driver's result: a negative errno becomes -1 with errno, else errno stays as it was.
static long driver_result(long result, int saved_errno) {
    errno = result < 0 ? static_cast<int>(-result) : saved_errno;
    return result < 0 ? -1 : result;
}

using ReadFn = ssize_t (*)(int, void*, size_t);
using ReadChkFn = ssize_t (*)(int, void*, size_t, size_t);

EXPORT ssize_t read(int fd, void* buf, size_t count) {
    const NodeOpen* node = node_of(fd);
    if (node == nullptr || node->kind != TARGET_IR) {
        return NEXT(ReadFn, "read")(fd, buf, count);
    }
    int saved = errno;
    return driver_result(ir_driver_read(node->dir, fd, buf, count), saved);
}

EXPORT ssize_t __read_chk(int fd, void* buf, size_t count, size_t buf_size) {
    const NodeOpen* node = node_of(fd);
    // The check's own failure is the C library's to report.
    if (node == nullptr || node->kind != TARGET_IR || count > buf_size) {
        return NEXT(ReadChkFn, "__read_chk")(fd, buf, count, buf_size);
    }
    int saved = errno;
    return driver_result(ir_driver_read(node->dir, fd, buf, count), saved);
}

using IoctlFn = int (*)(int, unsigned long, ...);

EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    const NodeOpen* node = node_of(fd);
    if (node == nullptr) return NEXT(IoctlFn, "ioctl")(fd, request, arg);
    // The policy lists a request by its type and number.
    char code[16];
    snprintf(code, sizeof code, "0x%04lx", request & 0xffff);
    access_record("ioctl", target_path(node->kind), code);
    int saved = errno;
    int result = node->kind == TARGET_IR ? ir_driver_ioctl(node->dir, request, arg)
                                         : vinput_driver_ioctl(node->dir, request, arg);
    return static_cast<int>(driver_result(result, saved));
}

using CloseFn = int (*)(int);

EXPORT int close(int fd) {
    CloseFn real = NEXT(CloseFn, "close");
    const NodeOpen* node = node_of(fd);
    if (node == nullptr) return real(fd);
    int saved = errno;
    // A driver's failed close is reported, but the kernel releases the descriptor anyway.
    int fail = node->kind == TARGET_IR ? ir_driver_close_failure(node->dir) : 0;
    // Unmarked first: once closed, the number may be handed to another open at once.
    g_fd_nodes[fd].store(nullptr, std::memory_order_release);
    int r = real(fd);
    int err = fail != 0 ? fail : errno;
    if (fail != 0) r = -1;
    if (node->kind == TARGET_IR) ir_driver_log_close(node->dir, r < 0 ? -err : 0);
    errno = r < 0 ? err : saved;
    return r;
}

// Looks at a path --------------------------------------------------------------------------

// call(path) with the bench file's path for a redirected one.
template <typename R, typename Call>
static R at_path(const char* path, Call call) {
    char bench_path[SIM_PATH_MAX];
    const char* dir;
    int target = path_target(path, bench_path, &dir);
    if (target < 0) return -1;
    return call(target == TARGET_NONE ? path : bench_path);
}

using StatFn = int (*)(const char*, struct stat*);
using Stat64Fn = int (*)(const char*, struct stat64*);
using FstatatFn = int (*)(int, const char*, struct stat*, int);
using Fstatat64Fn = int (*)(int, const char*, struct stat64*, int);
using XstatFn = int (*)(int, const char*, struct stat*);
using Xstat64Fn = int (*)(int, const char*, struct stat64*);
using AccessFn = int (*)(const char*, int);
using FaccessatFn = int (*)(int, const char*, int, int);

EXPORT int stat(const char* path, struct stat* buf) noexcept {
    StatFn real = NEXT(StatFn, "stat");
    return at_path<int>(path, [&](const char* p) { return real(p, buf); });
}

EXPORT int stat64(const char* path, struct stat64* buf) noexcept {
    Stat64Fn real = NEXT(Stat64Fn, "stat64");
    return at_path<int>(path, [&](const char* p) { return real(p, buf); });
}

EXPORT int lstat(const char* path, struct stat* buf) noexcept {
    StatFn real = NEXT(StatFn, "lstat");
    return at_path<int>(path, [&](const char* p) { return real(p, buf); });
}

EXPORT int lstat64(const char* path, struct stat64* buf) noexcept {
    Stat64Fn real = NEXT(Stat64Fn, "lstat64");
    return at_path<int>(path, [&](const char* p) { return real(p, buf); });
}

EXPORT int fstatat(int dirfd, const char* path, struct stat* buf, int flags) noexcept {
    FstatatFn real = NEXT(FstatatFn, "fstatat");
    return at_path<int>(
        path, [&](const char* p) { return real(p == path ? dirfd : AT_FDCWD, p, buf, flags); });
}

EXPORT int fstatat64(int dirfd, const char* path, struct stat64* buf, int flags) noexcept {
    Fstatat64Fn real = NEXT(Fstatat64Fn, "fstatat64");
    return at_path<int>(
        path, [&](const char* p) { return real(p == path ? dirfd : AT_FDCWD, p, buf, flags); });
}

EXPORT int __xstat(int ver, const char* path, struct stat* buf) {
    XstatFn real = next_compat<XstatFn>("__xstat");
    return at_path<int>(path, [&](const char* p) { return real(ver, p, buf); });
}

EXPORT int __xstat64(int ver, const char* path, struct stat64* buf) {
    Xstat64Fn real = next_compat<Xstat64Fn>("__xstat64");
    return at_path<int>(path, [&](const char* p) { return real(ver, p, buf); });
}

EXPORT int __lxstat(int ver, const char* path, struct stat* buf) {
    XstatFn real = next_compat<XstatFn>("__lxstat");
    return at_path<int>(path, [&](const char* p) { return real(ver, p, buf); });
}

EXPORT int __lxstat64(int ver, const char* path, struct stat64* buf) {
    Xstat64Fn real = next_compat<Xstat64Fn>("__lxstat64");
    return at_path<int>(path, [&](const char* p) { return real(ver, p, buf); });
}

EXPORT int access(const char* path, int mode) noexcept {
    AccessFn real = NEXT(AccessFn, "access");
    return at_path<int>(path, [&](const char* p) { return real(p, mode); });
}

EXPORT int faccessat(int dirfd, const char* path, int mode, int flags) noexcept {
    FaccessatFn real = NEXT(FaccessatFn, "faccessat");
    return at_path<int>(
        path, [&](const char* p) { return real(p == path ? dirfd : AT_FDCWD, p, mode, flags); });
}
