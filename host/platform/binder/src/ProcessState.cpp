// SPDX-License-Identifier: Apache-2.0
// Per-process binder state: on the host, the thread pool that serves this process's services.
#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <pthread.h>
#include <unistd.h>

#include <thread>

namespace android {

namespace {

// Threads that startThreadPool starts, besides any thread that joins by itself.
constexpr size_t kDefaultPoolThreads = 4;

}  // namespace

sp<ProcessState> ProcessState::self() {
    // Kept for the life of the process: pool threads may run until it ends.
    static sp<ProcessState>* const process = new sp<ProcessState>(new ProcessState("/dev/binder"));
    return *process;
}

ProcessState::ProcessState(const char* driver)
    : mDriverName(driver),
      mDriverFD(-1),
      mVMStart(nullptr),
      mThreadCountLock(PTHREAD_MUTEX_INITIALIZER),
      mThreadCountDecrement(PTHREAD_COND_INITIALIZER),
      mExecutingThreadsCount(0),
      mMaxThreads(kDefaultPoolThreads),
      mStarvationStartTimeMs(0),
      mBinderContextCheckFunc(nullptr),
      mBinderContextUserData(nullptr),
      mThreadPoolStarted(false),
      mThreadPoolSeq(1),
      mCallRestriction(CallRestriction::NONE) {}

ProcessState::~ProcessState() {}

String8 ProcessState::makeBinderThreadName() {
    int32_t seq = __atomic_fetch_add(&mThreadPoolSeq, 1, __ATOMIC_RELAXED);
    return String8::format("Binder:%d_%X", int(getpid()), unsigned(seq));
}

void ProcessState::spawnPooledThread(bool isMain) {
    String8 name = makeBinderThreadName();
    std::thread([name, isMain] {
        pthread_setname_np(pthread_self(), name.string());
        IPCThreadState::self()->joinThreadPool(isMain);
    }).detach();
}

// Starts the pool's threads once; later calls do nothing.
void ProcessState::startThreadPool() {
    size_t threads = 0;
    {
        AutoMutex lock(mLock);
        if (mThreadPoolStarted) return;
        mThreadPoolStarted = true;
        threads = mMaxThreads;
    }
    for (size_t i = 0; i < threads; i++) spawnPooledThread(i == 0);
}

status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    AutoMutex lock(mLock);
    mMaxThreads = maxThreads;
    return NO_ERROR;
}

}  // namespace android
