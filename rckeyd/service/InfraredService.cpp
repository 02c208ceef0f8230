#define LOG_TAG "InfraredService"  // before the platform headers, which default it

#include "InfraredService.h"

#include <android/log.h>
#include <binder/IServiceManager.h>

#include "infrared_state.h"
#include "messages.h"

void InfraredService::start() {
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, MSG_LOG_SERVICE_START);
    android::sp<android::IServiceManager> manager = android::defaultServiceManager();
    android::String16 name("service.infrared");
    android::sp<android::IBinder> service = new InfraredService();
    // A failed registration leaves the daemon without a service; nothing here can mend that.
    manager->addService(name, service, false);
}

void InfraredService::setInfraredState(int32_t state) { infrared_state_set(state); }

int32_t InfraredService::getInfraredState() { return infrared_state_get(); }
