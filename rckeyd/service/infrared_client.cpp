// SPDX-License-Identifier: Apache-2.0
#include "service/infrared_client.h"

#include <binder/IServiceManager.h>
#include <fcntl.h>
#include <unistd.h>
#include <utils/String16.h>
#include <utils/Vector.h>

#include <cerrno>
#include <sstream>
#include <thread>

using android::IBinder;
using android::Parcel;
using android::sp;
using android::status_t;

// Finds the infrared service, sends it set and get requests, and collects its dump through a pipe
// for single fields to be picked out. A search that times out gives null, which must not be passed
// on, as the other calls use the binder unchecked.
constexpr useconds_t INFRARED_CLIENT_RETRY_US = 20 * 1000;

void infrared_parcel_token(Parcel* data) {
    data->writeInterfaceToken(android::String16(INFRARED_SERVICE_NAME));
}

void infrared_parcel_set(Parcel* data, int32_t state) {
    infrared_parcel_token(data);
    data->writeInt32(state);
}

void infrared_parcel_get(Parcel* data) { infrared_parcel_token(data); }

sp<IBinder> infrared_client_find(int timeout_ms) {
    android::String16 name(INFRARED_SERVICE_NAME);
    // Only the sleeps are counted, so slow lookups lengthen the real wait. A timeout of 50 checks
    // at 0, 20, 40 and 60 ms; 0 checks once without sleeping.
    for (int waited_ms = 0;; waited_ms += INFRARED_CLIENT_RETRY_US / 1000) {
        sp<IBinder> service = android::defaultServiceManager()->checkService(name);
        if (service != nullptr || waited_ms >= timeout_ms) return service;
        usleep(INFRARED_CLIENT_RETRY_US);
    }
}

status_t infrared_client_set(const sp<IBinder>& service, int32_t state, bool oneway) {
    Parcel data, reply;
    infrared_parcel_set(&data, state);
    return service->transact(INFRARED_SET_STATE, data, &reply, oneway ? IBinder::FLAG_ONEWAY : 0);
}

status_t infrared_client_get(const sp<IBinder>& service, int32_t* state) {
    Parcel data, reply;
    infrared_parcel_get(&data);
    status_t status = service->transact(INFRARED_GET_STATE, data, &reply);
    if (status != android::NO_ERROR) return status;
    // An empty or longer reply is refused before *state is written.
    if (reply.dataSize() != sizeof(int32_t)) return android::BAD_VALUE;
    return reply.readInt32(state);
}

status_t infrared_client_dump(const sp<IBinder>& service, std::string* text) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
    // The service writes while this end reads, so a dump larger than the pipe gets through.
    status_t status = android::NO_ERROR;
    int remote = ends[1];
    // Closing the write end after the dump lets the read loop reach end of file. The thread writes
    // status by reference, so it may be read only after the join.
    std::thread caller([&status, service, remote] {
        status = service->dump(remote, android::Vector<android::String16>());
        close(remote);
    });
    text->clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = read(ends[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text->append(buffer, static_cast<size_t>(n));
    }
    caller.join();
    close(ends[0]);
    return status;
}

bool infrared_dump_value(const std::string& dump, const char* section, const char* field,
                         std::string* value) {
    std::istringstream in(dump);
    const std::string title = std::string(section) + ":";
    const std::string prefix = std::string("  ") + field + ": ";
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // An unindented line opens or closes the section; an empty one changes nothing. For
        // section "a" and field "b", the line "a:" followed by "  b: 1" gives "1".
        if (!line.empty() && line[0] != ' ') {
            inside = line == title;
        } else if (inside && line.compare(0, prefix.size(), prefix) == 0) {
            *value = line.substr(prefix.size());
            return true;
        }
    }
    // *value keeps its old content when nothing matched.
    return false;
}
