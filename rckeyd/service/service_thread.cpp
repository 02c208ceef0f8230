// SPDX-License-Identifier: Apache-2.0
#define LOG_TAG "rckeyd"  // before the platform headers, which default it

#include "service_thread.h"

#include <android/log.h>
#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>

#include "InfraredService.h"
#include "messages.h"

// Starts the infrared service, then the process's binder thread pool, and last lends its own
// thread to that pool; joinThreadPool blocks here for as long as this thread serves transactions.
void* StartInfraredService(void*) {
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, MSG_LOG_SERVICE_STARTING);
    InfraredService::start();
    android::ProcessState::self()->startThreadPool();
    android::IPCThreadState::self()->joinThreadPool(true);
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, MSG_LOG_SERVICE_STARTED);
    return nullptr;
}
