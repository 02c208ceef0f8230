// Per-thread binder state: who the caller of the transaction in progress is, and the
// thread's part in the pool.
#pragma once

#include <stdint.h>
#include <sys/types.h>

namespace android {

class IPCThreadState {
  public:
    static IPCThreadState* self();

    // The caller of the transaction this thread serves; this process outside a transaction.
    pid_t getCallingPid() const;
    uid_t getCallingUid() const;

    // Makes the thread's identity this process's own and returns a token of the previous one.
    int64_t clearCallingIdentity();
    void restoreCallingIdentity(int64_t token);

    // Serves transactions on this thread; returns only if the pool cannot go on.
    void joinThreadPool(bool isMain = true);

    // Nothing is buffered on the host; kept for callers written for the box.
    void flushCommands();

  private:
    IPCThreadState();

    pid_t mCallingPid;
    uid_t mCallingUid;
};

}  // namespace android
