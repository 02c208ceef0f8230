// SPDX-License-Identifier: Apache-2.0
#define LOG_TAG "InfraredService"  // before the platform headers, which default it

#include "InfraredService.h"

#include <android/log.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <errno.h>
#include <string.h>
#include <utils/String8.h>

#include <atomic>
#include <cstdio>
#include <mutex>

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

// The callers' processes of the dumps being served, 0 for a free place: never more than
// DUMP_MAX_AT_ONCE, so that dumps never take every pool thread, and one per caller, so that a
// caller whose reader stalls never takes the places every other caller's dump needs.
std::mutex g_dumps_lock;
pid_t g_dump_callers[DUMP_MAX_AT_ONCE];

// The place taken for caller, or -1 when it has one already or none is free.
int dump_enter(pid_t caller) {
    std::lock_guard<std::mutex> hold(g_dumps_lock);
    int free_place = -1;
    for (int i = 0; i < DUMP_MAX_AT_ONCE; i++) {
        if (g_dump_callers[i] == caller) return -1;
        if (g_dump_callers[i] == 0 && free_place < 0) free_place = i;
    }
    if (free_place >= 0) g_dump_callers[free_place] = caller;
    return free_place;
}

void dump_leave(int place) {
    std::lock_guard<std::mutex> hold(g_dumps_lock);
    g_dump_callers[place] = 0;
}

}  // namespace

android::status_t InfraredService::dump(int fd, const android::Vector<android::String16>& args) {
    pid_t caller = android::IPCThreadState::self()->getCallingPid();
    int place = dump_enter(caller > 0 ? caller : -1);
    if (place < 0) return -EBUSY;
    // The array, not operator[], whose check in a debug build asserts through liblog.
    const android::String16* given = args.array();
    std::string text = args.size() > 0 ? infrared_dump_answer(given[0].string(), given[0].size())
                                       : infrared_dump_answer(nullptr, 0);
    android::status_t result =
        infrared_dump_write(fd, text.data(), text.size(), DUMP_WRITE_TIMEOUT_MS);
    dump_leave(place);
    return result;
}
