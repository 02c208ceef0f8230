#include "vinput_driver.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "../bench_protocol.h"
#include "sim_io.h"

constexpr unsigned long VINPUT_POINTER = 0x40046900;
constexpr unsigned long VINPUT_KEY = 0x40046901;

int vinput_driver_ioctl(const char* dir, unsigned long request, void* arg) {
    int fail = sim_failure(dir, BENCH_VINPUT_FAIL, nullptr, request);
    // A failed request is recorded with its result, so a reader can tell it from an event.
    char result[32] = "";
    if (fail != 0) {
        char name[16];
        snprintf(result, sizeof result, " -> -1 %s", sim_errno_name(fail, name, sizeof name));
    }
    if (request != VINPUT_KEY && request != VINPUT_POINTER) {
        sim_log(dir, BENCH_VINPUT_LOG, "0x%08lx unknown%s", request, result);
        return fail != 0 ? -fail : -EINVAL;
    }
    const char* kind = request == VINPUT_KEY ? "key" : "pointer";
    int32_t words[4];
    if (sim_copy_in(words, arg, sizeof words) != 0) {
        sim_log(dir, BENCH_VINPUT_LOG, "0x%08lx %s (bad address)%s", request, kind, result);
        return fail != 0 ? -fail : -EFAULT;
    }
    if (request == VINPUT_KEY) {
        sim_log(dir, BENCH_VINPUT_LOG, "0x%08lx key code=%d value=%d reserved=%d,%d%s", request,
                words[0], words[1], words[2], words[3], result);
    } else {
        sim_log(dir, BENCH_VINPUT_LOG, "0x%08lx pointer button=%d dx=%d dy=%d reserved=%d%s",
                request, words[0], words[1], words[2], words[3], result);
    }
    return -fail;
}
