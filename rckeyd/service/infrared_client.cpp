#include "service/infrared_client.h"

#include <binder/IServiceManager.h>
#include <unistd.h>
#include <utils/String16.h>

using android::IBinder;
using android::Parcel;
using android::sp;
using android::status_t;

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
    if (reply.dataSize() != sizeof(int32_t)) return android::BAD_VALUE;
    return reply.readInt32(state);
}
