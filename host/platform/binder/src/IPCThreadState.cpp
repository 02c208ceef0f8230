// SPDX-License-Identifier: Apache-2.0
// Per-thread binder state: who the caller of the transaction in progress is, and the thread's
// part in the pool.
#include <binder/IPCThreadState.h>
#include <unistd.h>

#include <vector>

#include "transport.h"
#include "transport_fds.h"

namespace android {

namespace {

thread_local bool g_lost = false;  // see transport_last_call_lost

}  // namespace

bool transport_last_call_lost() { return g_lost; }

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

// One call on the connection handle: the request, with the descriptors of its objects, then,
// unless it is one-way, the reply. DEAD_OBJECT once the connection is lost.
status_t IPCThreadState::transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags) {
    g_lost = false;
    size_t count = data.ipcObjectsCount();
    if (data.ipcDataSize() > kMaxParcelSize || count > kMaxFrameFds) return BAD_VALUE;
    const binder_size_t* objects = reinterpret_cast<const binder_size_t*>(data.ipcObjects());
    std::vector<uint32_t> offsets(count);
    std::vector<int> fds(count);
    for (size_t i = 0; i < count; i++) {
        data.setDataPosition(objects[i]);
        fds[i] = data.readFileDescriptor();
        // Only descriptors travel between processes on the host.
        if (fds[i] < 0) return BAD_TYPE;
        offsets[i] = uint32_t(objects[i]);
    }
    data.setDataPosition(0);
    // Every way out from here to the reply loses the connection.
    g_lost = true;
    if (!transport_send_request(handle, code, flags,
                                reinterpret_cast<const uint8_t*>(data.ipcData()),
                                data.ipcDataSize(), offsets.data(), fds.data(), count)) {
        return DEAD_OBJECT;
    }
    if (flags & IBinder::FLAG_ONEWAY) {
        g_lost = false;
        return NO_ERROR;
    }

    ReplyHeader answer;
    if (!transport_recv_all(handle, &answer, sizeof(answer)) || answer.magic != kReplyMagic ||
        answer.size > kMaxParcelSize) {
        return DEAD_OBJECT;
    }
    std::vector<uint8_t> payload(answer.size);
    if (answer.size != 0 && !transport_recv_all(handle, payload.data(), payload.size())) {
        return DEAD_OBJECT;
    }
    g_lost = false;
    if (reply != nullptr) reply->setData(payload.data(), payload.size());
    return answer.status;
}

// Nothing is buffered on the host.
void IPCThreadState::flushCommands() {}

}  // namespace android
