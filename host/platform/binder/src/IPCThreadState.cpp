// Per-thread binder state: who the caller of the transaction in progress is, and the thread's
// part in the pool.
#include <binder/IPCThreadState.h>
#include <unistd.h>

#include "transport.h"

namespace android {

IPCThreadState* IPCThreadState::self() {
    static thread_local IPCThreadState state;
    return &state;
}

IPCThreadState::IPCThreadState()
    : mProcess(ProcessState::self()),
      mLastError(NO_ERROR),
      mServingStackPointer(nullptr),
      mCallingPid(getpid()),
      mCallingSid(nullptr),
      mCallingUid(getuid()),
      mWorkSource(kUnsetWorkSource),
      mPropagateWorkSource(false),
      mStrictModePolicy(0),
      mLastTransactionBinderFlags(0),
      mCallRestriction(mProcess->mCallRestriction) {}

IPCThreadState::~IPCThreadState() {}

// The caller of the transaction this thread serves; this process outside a transaction.
pid_t IPCThreadState::getCallingPid() const { return mCallingPid; }
uid_t IPCThreadState::getCallingUid() const { return mCallingUid; }

// Makes the thread's identity this process's own and returns a token of the previous one.
int64_t IPCThreadState::clearCallingIdentity() {
    int64_t token = (int64_t(mCallingUid) << 32) | uint32_t(mCallingPid);
    mCallingPid = getpid();
    mCallingUid = getuid();
    return token;
}

void IPCThreadState::restoreCallingIdentity(int64_t token) {
    mCallingUid = uid_t(uint64_t(token) >> 32);
    mCallingPid = pid_t(uint32_t(token));
}

// Serves transactions on this thread; returns only if the pool cannot go on.
void IPCThreadState::joinThreadPool(bool) { transport_pool_run(); }

// Nothing is buffered on the host.
void IPCThreadState::flushCommands() {}

}  // namespace android
