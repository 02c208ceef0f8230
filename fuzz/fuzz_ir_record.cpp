// SPDX-License-Identifier: Apache-2.0
// Records from the IR driver of any content and length: the client must hand back exactly what a
// whole record says, a protocol name that ends within the caller's buffer, and nothing at all
// from a short record.
//
// Input: one selector byte, then the record (at most 56 bytes are used). Selector bit 0 reads a
// raw symbol instead of a key, bits 1-2 pick the name buffer (none, 32 bytes, 64 bytes, or a
// refused 31 bytes), bit 3 makes the read time-out request fail.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "fake_driver.h"
#include "fuzz_check.h"
#include "ir/ir.h"

namespace {

// The pipe that stands for /dev/zq_ir: the fuzzer writes a record, the client reads it.
int g_pipe[2] = {-1, -1};
// The read time-out request's answer for the input at hand.
bool g_timeout_fails = false;

// What the outputs hold before a read, so a write to them shows.
constexpr uint64_t kUntouched64 = 0x5eed5eed5eed5eedULL;
constexpr int kUntouchedStatus = -12345;

void pipe_drain() {
    char scrap[256];
    while (read(g_pipe[0], scrap, sizeof(scrap)) > 0) {
    }
}

// A pipe knows no driver requests: the time-out request on it is answered here, as the shared
// fake driver's; the reads go to the pipe.
int driver_request(unsigned long request, unsigned long) {
    if (request == IR_IOC_SET_READ_TIMEOUT && !g_timeout_fails) return 0;
    errno = request == IR_IOC_SET_READ_TIMEOUT ? EIO : ENOTTY;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The client's messages are the daemon's; here they only slow the run.
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    if (pipe2(g_pipe, O_NONBLOCK) != 0) {
        perror("pipe2");
        abort();
    }
    FakeIrDriver driver;
    driver.request = driver_request;
    fake_driver_install(driver, g_pipe[0]);
    g_ir_fd = fake_ir_node();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1) return 0;
    uint8_t selector = input[0];
    size_t length = size - 1 < IR_KEY_RECORD_SIZE ? size - 1 : IR_KEY_RECORD_SIZE;
    // What the record says, read by its byte offsets rather than the client's struct.
    unsigned char bytes[IR_KEY_RECORD_SIZE] = {};
    memcpy(bytes, input + 1, length);
    IrKeyFields record = ir_key_record_unpack(bytes);
    g_timeout_fails = (selector & 0x08) != 0;

    if (length > 0 && write(g_pipe[1], input + 1, length) != static_cast<ssize_t>(length)) {
        perror("write to the pipe");
        abort();
    }
    bool whole = length == IR_KEY_RECORD_SIZE && !g_timeout_fails;

    if (selector & 0x01) {
        uint64_t first = kUntouched64, second = kUntouched64;
        int result = ir_read_symbol(&first, &second, 200);
        pipe_drain();
        if (!whole) {
            FUZZ_CHECK(result != 0);
            FUZZ_CHECK(first == kUntouched64 && second == kUntouched64);
            return 0;
        }
        FUZZ_CHECK(result == 0);
        FUZZ_CHECK(first == record.code_low && second == record.code_high);
        return 0;
    }

    // Buffers of exactly the size the client is told, so a write past the end is caught.
    static const int buffer_sizes[] = {0, 32, 64, 31};
    unsigned pick = (selector >> 1) & 0x03;
    int buffer_size = buffer_sizes[pick];
    std::unique_ptr<char[]> name;
    if (pick != 0) {
        name.reset(new char[buffer_size]);
        memset(name.get(), 'x', buffer_size);
    }
    int status = kUntouchedStatus;
    uint64_t key = kUntouched64;
    int result = ir_read_key(&status, &key, name.get(), buffer_size, 200);
    pipe_drain();
    if (!whole || buffer_size == 31) {
        FUZZ_CHECK(result != 0);
        FUZZ_CHECK(status == kUntouchedStatus && key == kUntouched64);
        if (name) FUZZ_CHECK(name[0] == 'x');
        return 0;
    }
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(status == record.status);
    FUZZ_CHECK(key == record.code_low);
    if (name) {
        size_t expected = strnlen(record.protocol_name, IR_PROTOCOL_NAME_SIZE);
        if (expected > static_cast<size_t>(buffer_size - 1)) expected = buffer_size - 1;
        FUZZ_CHECK(strnlen(name.get(), buffer_size) == expected);
        FUZZ_CHECK(memcmp(name.get(), record.protocol_name, expected) == 0);
    }
    return 0;
}
