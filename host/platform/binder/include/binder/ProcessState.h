// Per-process binder state: the thread pool that serves this process's services.
#pragma once

#include <utils/Errors.h>
#include <utils/RefBase.h>

#include <mutex>

namespace android {

class ProcessState : public virtual RefBase {
  public:
    static sp<ProcessState> self();

    // Starts the pool's threads once; later calls do nothing.
    void startThreadPool();
    // How many threads startThreadPool starts, besides any thread that joins by itself.
    status_t setThreadPoolMaxThreadCount(size_t maxThreads);
    size_t getThreadPoolMaxThreadCount() const;

  private:
    ProcessState();
    ~ProcessState() override;

    mutable std::mutex mLock;
    bool mThreadPoolStarted;
    size_t mMaxThreads;
};

}  // namespace android
