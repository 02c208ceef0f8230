#include "vinput_driver.h"

#include <cerrno>
#include <cstdint>

#include "../bench_protocol.h"
#include "sim_io.h"

constexpr unsigned long VINPUT_POINTER = 0x40046900;
constexpr unsigned long VINPUT_KEY = 0x40046901;

int vinput_driver_ioctl(const char* dir, unsigned long request, void* arg) {
    if (request != VINPUT_KEY && request != VINPUT_POINTER) {
        sim_log(dir, BENCH_VINPUT_LOG, "0x%08lx unknown", request);
        return -EINVAL;
    }
    const char* kind = request == VINPUT_KEY ? "key" : "pointer";
    int32_t words[4];
    if (sim_copy_in(words, arg, sizeof words) != 0) {
        sim_log(dir, BENCH_VINPUT_LOG, "0x%08lx %s (bad address)", request, kind);
        return -EFAULT;
    }
    if (request == VINPUT_KEY) {
        sim_log(dir, BENCH_VINPUT_LOG, "0x%08lx key code=%d value=%d reserved=%d,%d", request,
                words[0], words[1], words[2], words[3]);
    } else {
        sim_log(dir, BENCH_VINPUT_LOG, "0x%08lx pointer button=%d dx=%d dy=%d reserved=%d", request,
                words[0], words[1], words[2], words[3]);
    }
    return 0;
}
