// SPDX-License-Identifier: Apache-2.0
#include "vinput_driver.h"

#include <cerrno>

#include "../bench_protocol.h"
#include "../bench_records.h"
#include "sim_io.h"

int vinput_driver_ioctl(const char* dir, unsigned long request, void* arg) {
    BenchVinputEvent event;
    event.request = request;
    // A failed request is recorded with its result, so a reader can tell it from an event.
    event.failed = sim_failure(dir, BENCH_VINPUT_FAIL, nullptr, request);
    int result = 0;
    if (request != VINPUT_IOC_KEY && request != VINPUT_IOC_POINTER) {
        result = -EINVAL;
    } else if (sim_copy_in(event.words, arg, VINPUT_RECORD_SIZE) != 0) {
        event.bad_address = true;
        result = -EFAULT;
    }
    char line[BENCH_VINPUT_LINE_MAX];
    bench_vinput_format(line, sizeof line, event);
    sim_log(dir, BENCH_VINPUT_LOG, "%s", line);
    return event.failed != 0 ? -event.failed : result;
}
