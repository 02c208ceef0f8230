#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <thread>

namespace android {

namespace {

// Threads that startThreadPool starts unless told otherwise.
constexpr size_t kDefaultPoolThreads = 4;

}  // namespace

sp<ProcessState> ProcessState::self() {
    // Kept for the life of the process: pool threads may run until it ends.
    static sp<ProcessState>* const process = new sp<ProcessState>(new ProcessState());
    return *process;
}

ProcessState::ProcessState() : mThreadPoolStarted(false), mMaxThreads(kDefaultPoolThreads) {}
ProcessState::~ProcessState() {}

void ProcessState::startThreadPool() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mThreadPoolStarted) return;
    mThreadPoolStarted = true;
    for (size_t i = 0; i < mMaxThreads; i++) {
        std::thread([i] {
            char name[16];
            snprintf(name, sizeof(name), "Binder:%d_%zX", int(getpid()), i + 1);
            pthread_setname_np(pthread_self(), name);
            IPCThreadState::self()->joinThreadPool(false);
        }).detach();
    }
}

status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    std::lock_guard<std::mutex> lock(mLock);
    mMaxThreads = maxThreads;
    return NO_ERROR;
}

size_t ProcessState::getThreadPoolMaxThreadCount() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mMaxThreads;
}

}  // namespace android
