#include <binder/IPCThreadState.h>
#include <unistd.h>

#include "transport.h"

namespace android {

IPCThreadState* IPCThreadState::self() {
    static thread_local IPCThreadState state;
    return &state;
}

IPCThreadState::IPCThreadState() : mCallingPid(getpid()), mCallingUid(getuid()) {}

pid_t IPCThreadState::getCallingPid() const { return mCallingPid; }
uid_t IPCThreadState::getCallingUid() const { return mCallingUid; }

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

void IPCThreadState::joinThreadPool(bool) { transport_pool_run(); }

void IPCThreadState::flushCommands() {}

}  // namespace android
