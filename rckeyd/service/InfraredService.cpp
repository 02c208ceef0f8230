// SPDX-License-Identifier: Apache-2.0
#define LOG_TAG "InfraredService"  // before the platform headers, which default it

#include "InfraredService.h"

#include <android/log.h>
#include <binder/IServiceManager.h>
#include <errno.h>
#include <string.h>
#include <utils/String8.h>

#include <atomic>

#include "infrared_dump.h"
#include "messages.h"
#include "state/infrared_state.h"

void InfraredService::start() {
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, MSG_LOG_SERVICE_START);
    infrared_dump_bound_memory();
    android::sp<android::IServiceManager> manager = android::defaultServiceManager();
    android::String16 name("service.infrared");
    android::sp<android::IBinder> service = new InfraredService();
    // A failed registration leaves the daemon without a service; nothing here can mend that.
    manager->addService(name, service, false);
}

void InfraredService::setInfraredState(int32_t state) { infrared_state_set(state); }

int32_t InfraredService::getInfraredState() { return infrared_state_get(); }

namespace {

// Dumps being served now, so that they never take every pool thread.
std::atomic<int> g_dumps_running{0};

}  // namespace

android::status_t InfraredService::dump(int fd, const android::Vector<android::String16>& args) {
    if (g_dumps_running.fetch_add(1, std::memory_order_acq_rel) >= DUMP_MAX_AT_ONCE) {
        g_dumps_running.fetch_sub(1, std::memory_order_acq_rel);
        return -EBUSY;
    }
    // The array, not operator[], whose check in a debug build asserts through liblog.
    const android::String16* given = args.array();
    std::string text = args.size() > 0 ? infrared_dump_answer(given[0].string(), given[0].size())
                                       : infrared_dump_answer(nullptr, 0);
    android::status_t result =
        infrared_dump_write(fd, text.data(), text.size(), DUMP_WRITE_TIMEOUT_MS);
    g_dumps_running.fetch_sub(1, std::memory_order_acq_rel);
    return result;
}
