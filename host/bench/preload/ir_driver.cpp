// SPDX-License-Identifier: Apache-2.0
#include "ir_driver.h"

#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "../bench_protocol.h"
#include "../bench_records.h"
#include "sim_io.h"

// The driver's protocol name field, NUL included.
constexpr size_t IR_NAME_SIZE = IR_PROTOCOL_NAME_SIZE;

// How long the rest of a frame may take once its first byte is there.
constexpr int FRAME_REST_TIMEOUT_MS = 1000;

// The protocol state file is a few lines, read whole.
constexpr size_t STATE_FILE_MAX = 8192;

// Read time-out of this process's reads, set by request 6.
static std::atomic<int> g_read_timeout_ms{BENCH_DEFAULT_READ_TIMEOUT_MS};

static void ir_log_result(const char* dir, const char* call, long result) {
    char line[128 + sim_escaped_size(IR_NAME_SIZE)];
    bench_ir_format(line, sizeof line, call, result);
    sim_log(dir, BENCH_IR_LOG, "%s", line);
}

void ir_driver_log_open(const char* dir, int flags, int result) {
    char call[64];
    snprintf(call, sizeof call, "open /dev/zq_ir flags=0x%x", flags);
    ir_log_result(dir, call, result < 0 ? result : 0);
}

// The errno ir.fail asks this call ("read", "close" or a request code) to fail with, or 0.
static int ir_failure(const char* dir, const char* call, unsigned long request) {
    return sim_failure(dir, BENCH_IR_FAIL, call, request);
}

int ir_driver_close_failure(const char* dir) { return ir_failure(dir, "close", 0); }

void ir_driver_log_close(const char* dir, int result) { ir_log_result(dir, "close", result); }

// Protocol state ----------------------------------------------------------------------------

static int ir_protocol_index(const char* name) {
    for (int i = 0; i < IR_BUILTIN_PROTOCOL_COUNT; i++) {
        if (strcmp(IR_BUILTIN_PROTOCOLS[i], name) == 0) return i;
    }
    return -1;
}

// The state words of ir.protocols; a missing file or line is an enabled protocol, and a line
// that is not "<word> <built-in name>" is ignored.
static void ir_protocols_load(const char* dir, uint32_t words[IR_BUILTIN_PROTOCOL_COUNT]) {
    for (int i = 0; i < IR_BUILTIN_PROTOCOL_COUNT; i++) words[i] = 0;
    char text[STATE_FILE_MAX];
    if (sim_read_file(dir, BENCH_IR_PROTOCOLS, text, sizeof text) < 0) return;
    char* save;
    for (char* line = strtok_r(text, "\n", &save); line != nullptr;
         line = strtok_r(nullptr, "\n", &save)) {
        char* end;
        errno = 0;
        long long word = strtoll(line, &end, 10);
        if (end == line || *end != ' ' || errno != 0 || word < INT32_MIN || word > UINT32_MAX) {
            continue;
        }
        int index = ir_protocol_index(end + 1);
        if (index >= 0) words[index] = static_cast<uint32_t>(word);
    }
}

// Replaces the state file as a whole, so a reader never sees half of it.
static int ir_protocols_store(const char* dir, const uint32_t words[IR_BUILTIN_PROTOCOL_COUNT]) {
    char text[STATE_FILE_MAX];
    size_t len = 0;
    for (int i = 0; i < IR_BUILTIN_PROTOCOL_COUNT; i++) {
        len += snprintf(text + len, sizeof text - len, "%" PRIu32 " %s\n", words[i],
                        IR_BUILTIN_PROTOCOLS[i]);
    }
    char tmp_name[64], tmp_path[SIM_PATH_MAX], path[SIM_PATH_MAX];
    snprintf(tmp_name, sizeof tmp_name, "%s.%d.tmp", BENCH_IR_PROTOCOLS, getpid());
    int r = sim_bench_path(tmp_path, dir, tmp_name);
    if (r == 0) r = sim_bench_path(path, dir, BENCH_IR_PROTOCOLS);
    if (r < 0) return r;
    int fd = sim_open(tmp_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fd;
    bool written = write(fd, text, len) == static_cast<ssize_t>(len);
    sim_close(fd);
    if (!written || rename(tmp_path, path) != 0) {
        unlink(tmp_path);
        return -EIO;
    }
    return 0;
}

// Runs a change of the state file under a lock on the bench directory, as several processes
// may change it at once.
static int ir_protocols_set(const char* dir, int index, uint32_t word) {
    int lock = sim_open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (lock < 0) return lock;
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    uint32_t words[IR_BUILTIN_PROTOCOL_COUNT];
    ir_protocols_load(dir, words);
    words[index] = word;
    int r = ir_protocols_store(dir, words);
    sim_close(lock);
    return r;
}

// Requests ----------------------------------------------------------------------------------

// A request that takes the address of a protocol name.
static int ir_name_request(const char* dir, unsigned long request, void* arg, int fail) {
    char name[IR_NAME_SIZE + 1];
    int len = sim_copy_name(name, arg, IR_NAME_SIZE);
    char call[64 + sim_escaped_size(IR_NAME_SIZE)];
    if (len < 0) {
        snprintf(call, sizeof call, "ioctl 0x%08lx (bad address)", request);
        ir_log_result(dir, call, len);
        return len;
    }
    char quoted[sim_escaped_size(IR_NAME_SIZE)];
    sim_escape(quoted, name, len);
    snprintf(call, sizeof call, "ioctl 0x%08lx %s", request, quoted);
    name[len] = '\0';

    int index = static_cast<size_t>(len) < IR_NAME_SIZE ? ir_protocol_index(name) : -1;
    int result = 0;
    if (fail != 0) {
        result = -fail;
    } else if (index < 0) {
        result = -EINVAL;
    } else if (request == IR_IOC_GET_PROTOCOL_STATE) {
        uint32_t words[IR_BUILTIN_PROTOCOL_COUNT];
        ir_protocols_load(dir, words);
        result = sim_copy_out(arg, &words[index], sizeof words[index]);
        if (result == 0) {
            sim_log(dir, BENCH_IR_LOG, "%s -> 0 state=%" PRIu32, call, words[index]);
            return 0;
        }
    } else {
        result = ir_protocols_set(dir, index, request == IR_IOC_ENABLE_PROTOCOL ? 0 : 1);
    }
    ir_log_result(dir, call, result);
    return result;
}

int ir_driver_ioctl(const char* dir, unsigned long request, void* arg) {
    int fail = ir_failure(dir, nullptr, request);
    if (request == IR_IOC_ENABLE_PROTOCOL || request == IR_IOC_DISABLE_PROTOCOL ||
        request == IR_IOC_GET_PROTOCOL_STATE) {
        return ir_name_request(dir, request, arg, fail);
    }

    // Values come by value in the argument's low 32 bits.
    uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    char call[64];
    snprintf(call, sizeof call, "ioctl 0x%08lx %" PRIu32, request, value);
    int result = 0;
    switch (request) {
        case IR_IOC_SET_KEYUP:
        case IR_IOC_SET_REPEAT:
        case IR_IOC_SET_MODULE_ENABLE:
        case IR_IOC_SET_FETCH_MODE:
            if (value > 1) result = -EINVAL;
            break;
        case IR_IOC_SET_REPEAT_INTERVAL:
            break;
        case IR_IOC_SET_READ_TIMEOUT:
            if (fail == 0) g_read_timeout_ms = value > INT_MAX ? INT_MAX : value;
            break;
        default:
            snprintf(call, sizeof call, "ioctl 0x%08lx unknown", request);
            result = -EINVAL;
    }
    if (fail != 0) result = -fail;
    ir_log_result(dir, call, result);
    return result;
}

// Reads ------------------------------------------------------------------------------------

static int64_t ir_now_ns() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // In 64 bits: a 32-bit long of seconds overflows in milliseconds after 24.8 days.
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Waits until the FIFO has data: 0, or -ETIMEDOUT. A signal whose handler runs cuts the wait
// short with -EINTR when interruptible, as a driver's interruptible wait for a key does. The
// clock is read in nanoseconds and what is left rounded up, so the wait is never shorter than
// timeout_ms.
static int ir_wait_readable(int fd, int timeout_ms, bool interruptible) {
    int64_t deadline = ir_now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int64_t left_ns = deadline - ir_now_ns();
        int left_ms = left_ns > 0 ? static_cast<int>((left_ns + 999999) / 1000000) : 0;
        int r = poll(&p, 1, left_ms);
        if (r > 0) return 0;
        if (r < 0 && errno == EINTR && interruptible) return -EINTR;
        if (r < 0 && errno != EINTR) return -ETIMEDOUT;
        if (r == 0 && ir_now_ns() >= deadline) return -ETIMEDOUT;
    }
}

// The time-out of a read that gets nothing: -ETIMEDOUT, or -EINTR when a signal ends it first.
static int ir_sleep_ms(int ms) {
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    return nanosleep(&wait, nullptr) == 0 || errno != EINTR ? -ETIMEDOUT : -EINTR;
}

// Reads exactly size bytes of a frame whose first byte has come; false when the writer sent
// less than the frame.
static bool ir_read_frame_part(int fd, void* buf, size_t size) {
    char* p = static_cast<char*>(buf);
    while (size > 0) {
        if (ir_wait_readable(fd, FRAME_REST_TIMEOUT_MS, false) != 0) return false;
        ssize_t n = sim_read(fd, p, size);
        if (n == -EINTR || n == -EAGAIN) continue;
        if (n <= 0) return false;
        p += n;
        size -= n;
    }
    return true;
}

// Waits for a frame and locks the node for taking it: 0, or -ETIMEDOUT or -EINTR as
// ir_wait_readable. Each reader of the node (the daemon, and rckeymap learn beside it) takes
// whole frames, as the driver hands each record whole to one reader: one reader's header and
// another's payload would make a record of neither.
static int ir_lock_frame(int fd, int timeout_ms) {
    int64_t deadline = ir_now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    for (;;) {
        int64_t left_ns = deadline - ir_now_ns();
        int left_ms = left_ns > 0 ? static_cast<int>((left_ns + 999999) / 1000000) : 0;
        int waited = ir_wait_readable(fd, left_ms, true);
        if (waited != 0) return waited;
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // Another reader may have taken it meanwhile.
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) return 0;
        flock(fd, LOCK_UN);
        if (ir_now_ns() >= deadline) return -ETIMEDOUT;
    }
}

// Reads the frame's header and payload under the lock; false (logged) when it is cut short.
static bool ir_take_frame(const char* dir, int fd, BenchFrameHeader* header, char* payload) {
    if (!ir_read_frame_part(fd, header, sizeof *header)) {
        sim_log(dir, BENCH_IR_LOG, "bad frame: header cut short");
        return false;
    }
    if (header->length > BENCH_FRAME_MAX_PAYLOAD ||
        !ir_read_frame_part(fd, payload, header->length)) {
        sim_log(dir, BENCH_IR_LOG, "bad frame: type %" PRIu32 " length %" PRIu32, header->type,
                header->length);
        return false;
    }
    return true;
}

// True for a whole key record of a built-in decoder that is off: the driver decodes nothing
// with it, so the key never reaches a reader. It is logged, so that a bench shows why.
static bool ir_decoder_off(const char* dir, const char* payload, uint32_t length) {
    if (length != IR_KEY_RECORD_SIZE) return false;
    IrKeyFields key = ir_key_record_unpack(payload);
    int index = ir_protocol_index(key.protocol_name);
    if (index < 0) return false;
    uint32_t words[IR_BUILTIN_PROTOCOL_COUNT];
    ir_protocols_load(dir, words);
    if (words[index] == IR_PROTOCOL_STATE_ENABLED) return false;
    IrKeyRecordBytes record;
    memcpy(record.bytes, payload, IR_KEY_RECORD_SIZE);
    char line[BENCH_IR_KEY_LINE_MAX];
    bench_ir_key_format(line, sizeof line, record);
    sim_log(dir, BENCH_IR_LOG, "%s%s", BENCH_IR_DROPPED, line);
    return true;
}

// One frame of a read, waiting at most left_ms for it; -EAGAIN for a key the driver drops.
static ssize_t ir_read_one_frame(const char* dir, int fd, void* buf, size_t count, char* sync_id,
                                 ssize_t* sync_len, int timeout_ms, int left_ms) {
    int waited = ir_lock_frame(fd, left_ms);
    if (waited != 0) return waited;
    BenchFrameHeader header;
    char payload[BENCH_FRAME_MAX_PAYLOAD + 1];
    bool taken = ir_take_frame(dir, fd, &header, payload);
    flock(fd, LOCK_UN);
    if (!taken) return -EIO;
    switch (header.type) {
        case BENCH_FRAME_RECORD: {
            if (ir_decoder_off(dir, payload, header.length)) return -EAGAIN;
            size_t n = count < header.length ? count : header.length;
            int r = sim_copy_out(buf, payload, n);
            if (r < 0) return r;
            // A whole record is a key read, shown as a key reader sees it (rckeyd-bench -l).
            if (n == IR_KEY_RECORD_SIZE) {
                IrKeyRecordBytes record;
                memcpy(record.bytes, payload, IR_KEY_RECORD_SIZE);
                char line[BENCH_IR_KEY_LINE_MAX];
                bench_ir_key_format(line, sizeof line, record);
                sim_log(dir, BENCH_IR_KEYS, "%s", line);
            }
            return static_cast<ssize_t>(n);
        }
        case BENCH_FRAME_FAIL:
            return -EIO;
        case BENCH_FRAME_TIMEOUT:
            return ir_sleep_ms(timeout_ms);
        case BENCH_FRAME_SYNC:
            memcpy(sync_id, payload, header.length);
            *sync_len = header.length;
            return -ETIMEDOUT;
        default:
            sim_log(dir, BENCH_IR_LOG, "bad frame: type %" PRIu32 " length %" PRIu32, header.type,
                    header.length);
            return -EIO;
    }
}

// One read: the next frame, taken whole, decides its result; a key of a decoder that is off is
// passed over, and the read waits on for what is left of its time-out. A sync frame leaves its
// id in sync_id and its length in sync_len, else -1.
static ssize_t ir_read_frame(const char* dir, int fd, void* buf, size_t count, char* sync_id,
                             ssize_t* sync_len) {
    int timeout_ms = g_read_timeout_ms;
    int64_t deadline_ns = ir_now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    for (;;) {
        int64_t left_ns = deadline_ns - ir_now_ns();
        int left_ms = left_ns > 0 ? static_cast<int>((left_ns + 999999) / 1000000) : 0;
        ssize_t result =
            ir_read_one_frame(dir, fd, buf, count, sync_id, sync_len, timeout_ms, left_ms);
        if (result != -EAGAIN) return result;
    }
}

// How long a sync's record waits for a descriptor, in milliseconds (about, as each try sleeps
// one).
constexpr int kSyncPatienceMs = 5000;

ssize_t ir_driver_read(const char* dir, int fd, void* buf, size_t count) {
    char call[48];
    snprintf(call, sizeof call, "read %zu", count);
    int fail = ir_failure(dir, "read", 0);
    if (fail != 0) {
        ir_log_result(dir, call, -fail);
        return -fail;
    }
    char sync_id[BENCH_FRAME_MAX_PAYLOAD + 1];
    ssize_t sync_len = -1;
    ssize_t result = ir_read_frame(dir, fd, buf, count, sync_id, &sync_len);
    ir_log_result(dir, call, result);
    // Answered only once the read is logged, so that the bench finds the log complete; the
    // bench waits for the answer, so it waits out a shortage of descriptors a while.
    if (sync_len >= 0) {
        sync_id[sync_len++] = '\n';
        sim_append_patiently(dir, BENCH_SYNC, sync_id, sync_len, kSyncPatienceMs);
    }
    return result;
}
