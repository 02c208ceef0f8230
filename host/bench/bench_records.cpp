// SPDX-License-Identifier: Apache-2.0
#include "bench_records.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Errno names ---------------------------------------------------------------------------------

// Errno values tried when a name is parsed.
constexpr int BENCH_ERRNO_MAX = 4096;

// The result may point into buf, so buf must live as long as the name is used. A number without a
// name is written in decimal, which bench_errno_parse reads back.
const char* bench_errno_name(int err, char* buf, size_t size) {
    const char* name = strerrorname_np(err);
    if (name != nullptr) return name;
    snprintf(buf, size, "%d", err);
    return buf;
}

// Returns 0 for text that names no errno. Numbers count from 1 to 4095: "5" gives 5, while "0",
// "4096" and "5x" give 0. Names are found by trying each value in turn.
int bench_errno_parse(const char* text) {
    if (text[0] >= '0' && text[0] <= '9') {
        char* end;
        // strtol may set errno on overflow, so the caller's value is put back.
        int saved = errno;
        long value = strtol(text, &end, 10);
        errno = saved;
        return *end == '\0' && value > 0 && value < BENCH_ERRNO_MAX ? static_cast<int>(value) : 0;
    }
    for (int err = 1; err < BENCH_ERRNO_MAX; err++) {
        const char* name = strerrorname_np(err);
        if (name != nullptr && strcmp(name, text) == 0) return err;
    }
    return 0;
}

// A failed call's tail, " -> -1 EIO", or nothing.
static void bench_failure_tail(char* out, size_t size, int err) {
    out[0] = '\0';
    if (err == 0) return;
    char buf[16];
    snprintf(out, size, " -> -1 %s", bench_errno_name(err, buf, sizeof buf));
}

// The errno of a tail " -> -1 NAME" that ends the text, or 0 when there is none; -1 for a
// tail that names no errno.
static int bench_parse_failure_tail(const char* text) {
    if (*text == '\0') return 0;
    static const char TAIL[] = " -> -1 ";
    if (strncmp(text, TAIL, sizeof TAIL - 1) != 0) return -1;
    int err = bench_errno_parse(text + sizeof TAIL - 1);
    // The parser's 0 means an unknown name, but here 0 means no failure, so it becomes -1.
    return err != 0 ? err : -1;
}

// Turns snprintf's result, the length the whole text would have had, into the length really in the
// buffer: 40 with a size of 32 gives 31. The size must be at least 1, as size - 1 would wrap.
static size_t bench_length(int n, size_t size) {
    if (n < 0) return 0;
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// vinput.log ----------------------------------------------------------------------------------

static const char* bench_vinput_kind(unsigned long request) {
    // Null marks a request that the log writes as "unknown"; the formatter, the parser and
    // bench_vinput_injected all rely on it.
    return request == VINPUT_IOC_KEY ? "key" : request == VINPUT_IOC_POINTER ? "pointer" : nullptr;
}

size_t bench_vinput_format(char* out, size_t size, const BenchVinputEvent& e) {
    char tail[32];
    bench_failure_tail(tail, sizeof tail, e.failed);
    const char* kind = bench_vinput_kind(e.request);
    const int32_t* w = e.words;
    int n;
    // The order matters: the four words are printed only for a known request whose address was
    // good, and the request then decides what each word is called.
    if (kind == nullptr) {
        n = snprintf(out, size, "0x%08lx unknown%s", e.request, tail);
    } else if (e.bad_address) {
        n = snprintf(out, size, "0x%08lx %s (bad address)%s", e.request, kind, tail);
    } else if (e.request == VINPUT_IOC_KEY) {
        n = snprintf(out, size, "0x%08lx key code=%d value=%d reserved=%d,%d%s", e.request, w[0],
                     w[1], w[2], w[3], tail);
    } else {
        n = snprintf(out, size, "0x%08lx pointer button=%d dx=%d dy=%d reserved=%d%s", e.request,
                     w[0], w[1], w[2], w[3], tail);
    }
    return bench_length(n, size);
}

// Reads a line, with or without its line end, by matching the form that its request calls for,
// then the failure tail. *event is written only on success.
bool bench_vinput_parse(const char* line, BenchVinputEvent* event) {
    char text[BENCH_VINPUT_LINE_MAX];
    size_t length = strcspn(line, "\n");
    if (length >= sizeof text) return false;
    memcpy(text, line, length);
    text[length] = '\0';

    BenchVinputEvent e;
    // sscanf does not count %n in its result, so a position still at -1 is the sign that the text
    // before it did not match.
    int used = -1;
    if (sscanf(text, "0x%lx %n", &e.request, &used) != 1 || used < 0) return false;
    const char* rest = text + used;
    const char* kind = bench_vinput_kind(e.request);
    int32_t* w = e.words;
    int end = -1;
    if (kind == nullptr) {
        sscanf(rest, "unknown%n", &end);
    } else if (strncmp(rest, kind, strlen(kind)) == 0 &&
               strncmp(rest + strlen(kind), " (bad address)", 14) == 0) {
        e.bad_address = true;
        end = static_cast<int>(strlen(kind) + 14);
    } else if (e.request == VINPUT_IOC_KEY) {
        sscanf(rest, "key code=%" SCNd32 " value=%" SCNd32 " reserved=%" SCNd32 ",%" SCNd32 "%n",
               &w[0], &w[1], &w[2], &w[3], &end);
    } else {
        sscanf(rest,
               "pointer button=%" SCNd32 " dx=%" SCNd32 " dy=%" SCNd32 " reserved=%" SCNd32 "%n",
               &w[0], &w[1], &w[2], &w[3], &end);
    }
    if (end < 0) return false;
    // What follows the matched part must be empty or a whole failure tail: after "reserved=0,0",
    // the text " -> -1 EIO" sets failed to EIO.
    e.failed = bench_parse_failure_tail(rest + end);
    if (e.failed < 0) return false;
    // Only what the driver writes: a line that reads back to other text is not one of its.
    char again[BENCH_VINPUT_LINE_MAX];
    // sscanf is laxer than the writer, as it takes extra blanks, signs and leading zeros.
    // "code=0116" reads as 116, is written again as "code=116" and so is refused.
    bench_vinput_format(again, sizeof again, e);
    if (strcmp(again, text) != 0) return false;
    *event = e;
    return true;
}

// The kind must be tested too, since an unknown request can be logged without a failure tail and
// then has failed at 0.
bool bench_vinput_injected(const BenchVinputEvent& e) {
    return bench_vinput_kind(e.request) != nullptr && !e.bad_address && e.failed == 0;
}

// ir.log --------------------------------------------------------------------------------------

size_t bench_ir_format(char* out, size_t size, const char* call, long result) {
    int n;
    // A negative result is an errno with its sign turned, so -EIO is written as "-1 EIO".
    if (result >= 0) {
        n = snprintf(out, size, "%s -> %ld", call, result);
    } else {
        char buf[16];
        n = snprintf(out, size, "%s -> -1 %s", call,
                     bench_errno_name(static_cast<int>(-result), buf, sizeof buf));
    }
    return bench_length(n, size);
}

bool bench_ir_per_pass(const char* line) {
    char timeout[32];
    // The blank after the code makes the whole request code match, not just its beginning.
    snprintf(timeout, sizeof timeout, "ioctl 0x%08lx ", IR_IOC_SET_READ_TIMEOUT);
    return strncmp(line, "read ", 5) == 0 || strncmp(line, timeout, strlen(timeout)) == 0;
}

// Reads back what bench_ir_format writes for a read: "read 56 -> -1 ETIMEDOUT" gives a count of 56
// and a result of -ETIMEDOUT. *count and *result may be written even when it returns false, so use
// them only after true.
bool bench_ir_parse_read(const char* line, size_t* count, long* result) {
    int used = -1;
    if (sscanf(line, "read %zu -> %n", count, &used) != 1 || used < 0) return false;
    const char* rest = line + used;
    char* end;
    int saved = errno;
    long value = strtol(rest, &end, 10);
    errno = saved;
    if (end == rest) return false;
    if (value >= 0) {
        *result = value;
        return *end == '\0' || *end == '\n';
    }
    // The only negative number a line may hold is -1, and an errno name must follow it after one
    // blank.
    if (value != -1 || *end != ' ') return false;
    char name[32];
    size_t length = strcspn(end + 1, "\n");
    if (length == 0 || length >= sizeof name) return false;
    memcpy(name, end + 1, length);
    name[length] = '\0';
    int err = bench_errno_parse(name);
    if (err == 0) return false;
    *result = -err;
    return true;
}

bool bench_liblog_line(const char* line) {
    // Expects a first word, one priority letter, then date, time and two ids, as in "tag I 12-31
    // 23:59:59 100 101 text". strchr also finds the end of its string, so a line that stops after
    // the blank needs its own test, made before p[2] is read.
    const char* p = strchr(line, ' ');
    if (p == nullptr || p == line || strchr("VDIWEF", p[1]) == nullptr || p[1] == '\0' ||
        p[2] != ' ') {
        return false;
    }
    int month, day, hour, minute, second, pid, tid, end = 0;
    return sscanf(p + 3, "%2d-%2d %2d:%2d:%2d %d %d %n", &month, &day, &hour, &minute, &second,
                  &pid, &tid, &end) == 7 &&
           end > 0;
}

// buf is used only for a status other than the three known ones, so 7 gives "HOLD(7)"; otherwise
// the result is a constant string.
const char* bench_ir_key_status(int32_t status, char* buf, size_t size) {
    if (status == KEY_STATUS_DOWN) return "DOWN";
    if (status == KEY_STATUS_HOLD) return "HOLD";
    if (status == KEY_STATUS_UP) return "UP";
    snprintf(buf, size, "HOLD(%" PRId32 ")", status);
    return buf;
}

size_t bench_ir_key_format(char* out, size_t size, const IrKeyRecordBytes& record) {
    uint64_t high, low;
    int32_t status;
    // Copied out because the fields lie at byte offsets, where a direct read could break alignment
    // rules.
    memcpy(&high, record.bytes + IR_KEY_RECORD_CODE_HIGH, sizeof high);
    memcpy(&low, record.bytes + IR_KEY_RECORD_CODE_LOW, sizeof low);
    memcpy(&status, record.bytes + IR_KEY_RECORD_STATUS, sizeof status);
    char protocol[IR_PROTOCOL_NAME_SIZE];
    size_t n = 0;
    // Stops at the field's size less one, so a name without a terminating zero is cut rather than
    // read past.
    for (; n + 1 < sizeof protocol; n++) {
        unsigned char c = record.bytes[IR_KEY_RECORD_PROTOCOL_NAME + n];
        if (c == '\0') break;
        protocol[n] = c < 0x20 || c > 0x7e ? '?' : static_cast<char>(c);
    }
    protocol[n] = '\0';
    char code[40];
    if (high != 0) {
        // The low word is padded to 16 digits so that the parser can split the two: high 1 and low
        // 2 give "0x10000000000000002".
        snprintf(code, sizeof code, "0x%" PRIx64 "%016" PRIx64, high, low);
    } else {
        snprintf(code, sizeof code, "0x%08" PRIx64, low);
    }
    char buf[16];
    int length = snprintf(out, size, "%s %s %s", code, bench_ir_key_status(status, buf, sizeof buf),
                          protocol);
    return bench_length(length, size);
}

// Reads back a line of bench_ir_key_format. *key is reset first and filled on the way, so after
// false it may hold part of a line.
bool bench_ir_key_parse(const char* line, BenchIrKey* key) {
    *key = BenchIrKey();
    if (strncmp(line, "0x", 2) != 0) return false;
    size_t digits = strspn(line + 2, "0123456789abcdef");
    if (digits == 0 || digits > 32 || line[2 + digits] != ' ') return false;
    char part[17];
    // The last 16 digits are the low word and those before them the high word: 17 digits split as
    // 1 and 16, while 8 digits leave the high word at 0.
    size_t split = digits > 16 ? digits - 16 : 0;
    memcpy(part, line + 2, split);
    part[split] = '\0';
    key->code_high = split ? strtoull(part, nullptr, 16) : 0;
    memcpy(part, line + 2 + split, digits - split);
    part[digits - split] = '\0';
    key->code_low = strtoull(part, nullptr, 16);
    // Skips "0x", the digits and the blank, so with 8 digits the status starts at offset 11.
    const char* status = line + 3 + digits;
    int used = -1;
    if (strncmp(status, "DOWN ", 5) == 0) {
        key->status = KEY_STATUS_DOWN;
        used = 5;
    } else if (strncmp(status, "HOLD ", 5) == 0) {
        key->status = KEY_STATUS_HOLD;
        used = 5;
    } else if (strncmp(status, "UP ", 3) == 0) {
        key->status = KEY_STATUS_UP;
        used = 3;
    } else if (sscanf(status, "HOLD(%" SCNd32 ") %n", &key->status, &used) != 1 || used < 0) {
        return false;
    }
    const char* protocol = status + used;
    size_t length = strcspn(protocol, "\n");
    // A protocol name too long for its field fails the line instead of being cut.
    if (length >= sizeof key->protocol) return false;
    memcpy(key->protocol, protocol, length);
    key->protocol[length] = '\0';
    return true;
}
