// SPDX-License-Identifier: Apache-2.0
#define LOG_TAG "InfraredService"  // before the platform headers, which default it

#include "InfraredService.h"

#include <android/log.h>
#include <binder/IServiceManager.h>
#include <errno.h>
#include <string.h>
#include <utils/String8.h>

#include <atomic>
#include <cstdio>

#include "infrared_dump.h"
#include "messages.h"
#include "state/infrared_state.h"
#include "state/status.h"

void InfraredService::start() {
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, MSG_LOG_SERVICE_START);
    infrared_dump_bound_memory();
    android::sp<android::IServiceManager> manager = android::defaultServiceManager();
    android::String16 name("service.infrared");
    android::sp<android::IBinder> service = new InfraredService();
    // A refusal costs the service, not the keys. Said here once, as no client can reach the dump
    // of a service that is not registered.
    android::status_t status = manager->addService(name, service, false);
    g_status_service_added.store(status, std::memory_order_relaxed);
    if (status != android::OK) {
        fprintf(stderr, MSG_SERVICE_ADD_FAILED, int(status));
        fputc('\n', stderr);
        __android_log_print(ANDROID_LOG_WARN, LOG_TAG, MSG_SERVICE_ADD_FAILED, int(status));
    }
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
