// SPDX-License-Identifier: Apache-2.0
#include "sim_io.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "../bench_protocol.h"
#include "../bench_records.h"

// A log line, an escaped Android log text among them.
constexpr size_t LOG_LINE_MAX = 20 * 1024;
// A failure file is a few lines, read whole.
constexpr size_t FAIL_FILE_MAX = 8192;

// Goes to the kernel by call number, so a replacement of libc's open in this process is not
// entered. Failure comes back as a negative errno, but syscall sets errno as well, so callers that
// must leave it untouched save it themselves.
int sim_open(const char* path, int flags, mode_t mode) {
    long fd = syscall(SYS_openat, AT_FDCWD, path, flags, mode);
    return fd < 0 ? -errno : static_cast<int>(fd);
}

// One attempt only: the count may be short, 0 is end of file, and -EINTR is left for the caller to
// retry.
ssize_t sim_read(int fd, void* buf, size_t count) {
    long n = syscall(SYS_read, fd, buf, count);
    return n < 0 ? -errno : n;
}

void sim_close(int fd) { syscall(SYS_close, fd); }

// An unset and an empty variable both give null. The string belongs to the environment, so it must
// not be freed.
const char* sim_bench_dir() {
    const char* dir = getenv(BENCH_ENV);
    return dir != nullptr && dir[0] != '\0' ? dir : nullptr;
}

int sim_bench_path(char* out, const char* dir, const char* name) {
    int n = snprintf(out, SIM_PATH_MAX, "%s/%s", dir, name);
    // snprintf returns the length without the NUL, so a result equal to SIM_PATH_MAX is already a
    // truncated path.
    return n < 0 || static_cast<size_t>(n) >= SIM_PATH_MAX ? -ENAMETOOLONG : 0;
}

// Failures are dropped silently and errno is restored, so the caller cannot tell whether the data
// arrived. O_APPEND with a single write keeps several processes from overwriting each other's
// records.
void sim_append_patiently(const char* dir, const char* name, const void* data, size_t size,
                          int patience_ms) {
    int saved = errno;
    char path[SIM_PATH_MAX];
    if (sim_bench_path(path, dir, name) == 0) {
        int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
        int fd = sim_open(path, flags, 0644);
        // A descriptor the process frees soon (a finished client's connection) lets it through.
        for (int waited = 0; (fd == -EMFILE || fd == -ENFILE) && waited < patience_ms; waited++) {
            // One millisecond a try, so waited counts roughly in milliseconds; a patience of 0
            // skips the loop and gives a single attempt.
            timespec ms = {0, 1000 * 1000};
            nanosleep(&ms, nullptr);
            fd = sim_open(path, flags, 0644);
        }
        if (fd >= 0) {
            syscall(SYS_write, fd, data, size);
            sim_close(fd);
        }
    }
    errno = saved;
}

void sim_append(const char* dir, const char* name, const void* data, size_t size) {
    sim_append_patiently(dir, name, data, size, 0);
}

void sim_log(const char* dir, const char* name, const char* format, ...) {
    int saved = errno;
    char line[LOG_LINE_MAX];
    va_list ap;
    va_start(ap, format);
    // One byte is held back from vsnprintf for the newline.
    int n = vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    if (n >= 0) {
        // n is the length the whole text would have had. With the 20480-byte buffer at most 20478
        // characters are stored, so a longer text is cut there and the newline goes in at index
        // 20478.
        size_t len = static_cast<size_t>(n) < sizeof line - 1 ? n : sizeof line - 2;
        line[len++] = '\n';
        sim_append(dir, name, line, len);
    }
    errno = saved;
}

// Returns the length read, or a negative errno if the file cannot be opened. size must be at least
// 1; content beyond size - 1 bytes is left out, and a read error midway keeps what came before it.
ssize_t sim_read_file(const char* dir, const char* name, char* buf, size_t size) {
    char path[SIM_PATH_MAX];
    int r = sim_bench_path(path, dir, name);
    if (r < 0) return r;
    int fd = sim_open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return fd;
    size_t len = 0;
    while (len < size - 1) {
        ssize_t n = sim_read(fd, buf + len, size - 1 - len);
        if (n == -EINTR) continue;
        if (n <= 0) break;
        len += n;
    }
    sim_close(fd);
    buf[len] = '\0';
    return len;
}

// Takes size bytes whatever they are, so a NUL inside becomes \000. At worst out needs four bytes
// for each input byte, plus two quotes and the NUL.
void sim_escape(char* out, const char* text, size_t size) {
    *out++ = '"';
    for (size_t i = 0; i < size; i++) {
        // Unsigned, as a plain char may be negative from 0x80 up, which would spoil the range test
        // and the shifts.
        unsigned char c = text[i];
        switch (c) {
            case '"':
                *out++ = '\\';
                *out++ = '"';
                break;
            case '\\':
                *out++ = '\\';
                *out++ = '\\';
                break;
            case '\n':
                *out++ = '\\';
                *out++ = 'n';
                break;
            case '\r':
                *out++ = '\\';
                *out++ = 'r';
                break;
            case '\t':
                *out++ = '\\';
                *out++ = 't';
                break;
            default:
                // Byte 0xe9 is 233, giving the digits 3, 5 and 1, so \351.
                if (c < 0x20 || c >= 0x7f) {
                    // Octal always takes three digits, so a digit after it stays a digit.
                    *out++ = '\\';
                    *out++ = '0' + (c >> 6);
                    *out++ = '0' + ((c >> 3) & 7);
                    *out++ = '0' + (c & 7);
                } else {
                    *out++ = c;
                }
        }
    }
    *out++ = '"';
    *out = '\0';
}

// The file is read afresh at each call, so an edit takes effect at the next one. The first
// matching line decides; a missing file means no failure.
int sim_failure(const char* dir, const char* file, const char* call, unsigned long request) {
    char text[FAIL_FILE_MAX];
    if (sim_read_file(dir, file, text, sizeof text) < 0) return 0;
    char* save;
    for (char* line = strtok_r(text, "\n", &save); line != nullptr;
         line = strtok_r(nullptr, "\n", &save)) {
        char what[32], err[32];
        if (sscanf(line, "%31s %31s", what, err) != 2) continue;
        bool match;
        if (call != nullptr) {
            match = strcmp(what, call) == 0;
        } else {
            char* end;
            int saved = errno;
            // strtoul reports overflow only through errno, so it is cleared first. Base 16 takes
            // the code with or without 0x.
            errno = 0;
            unsigned long code = strtoul(what, &end, 16);
            match = *end == '\0' && errno == 0 && end != what && code == request;
            errno = saved;
        }
        if (match) return bench_errno_parse(err);
    }
    return 0;
}

// Our own process's memory through the kernel, which reports a missing page instead of
// faulting. Where the call is not allowed the copy is made directly, as a last resort.
static int sim_copy(void* dst, const void* src, size_t size, bool out) {
    // Returns before either pointer is looked at, so an empty copy succeeds even with a null
    // address.
    if (size == 0) return 0;
    struct iovec local = {out ? const_cast<void*>(src) : dst, size};
    // The caller's address is always the remote side, whichever way the bytes go; local is this
    // library's own buffer.
    struct iovec remote = {out ? dst : const_cast<void*>(src), size};
    int saved = errno;
    ssize_t n = out ? process_vm_writev(getpid(), &local, 1, &remote, 1, 0)
                    : process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    int err = errno;
    errno = saved;
    if (n == static_cast<ssize_t>(size)) {
        // Again in plain, now that dst is known to be writable: a memory checker that follows
        // the process's own instructions (valgrind) does not see the kernel write to it, and
        // would take the caller's buffer for uninitialised.
        if (out) memcpy(dst, src, size);
        return 0;
    }
    // A short count means the range runs into a page that cannot be accessed; the bytes before it
    // may already have been copied.
    if (n >= 0 || err == EFAULT) return -EFAULT;
    // Reached when the call itself is refused, as with EPERM or ENOSYS. memcpy cannot report a bad
    // page, so null is the one address still answered with -EFAULT.
    if (remote.iov_base == nullptr) return -EFAULT;
    memcpy(dst, src, size);
    return 0;
}

int sim_copy_in(void* dst, const void* user_src, size_t size) {
    return sim_copy(dst, user_src, size, false);
}

int sim_copy_out(void* user_dst, const void* src, size_t size) {
    return sim_copy(user_dst, src, size, true);
}

// Copies byte by byte because a short name may end right before an unmapped page, where fetching
// max bytes at once would fail. Returns the length without the NUL; a result of max means none was
// found and dst is unterminated, so ir_name_request keeps a spare byte and adds its own.
int sim_copy_name(char* dst, const void* user_src, size_t max) {
    const char* src = static_cast<const char*>(user_src);
    for (size_t i = 0; i < max; i++) {
        int r = sim_copy_in(dst + i, src + i, 1);
        if (r < 0) return r;
        if (dst[i] == '\0') return static_cast<int>(i);
    }
    return static_cast<int>(max);
}
