// SPDX-License-Identifier: Apache-2.0
#include "IInfraredService.h"

#include <algorithm>

#include "infrared_dump.h"

using android::NO_ERROR;
using android::Parcel;
using android::PERMISSION_DENIED;
using android::status_t;

// Turns incoming binder transactions into calls on the virtual setter and getter that a subclass
// supplies. Both known codes check the interface token first, which also moves the read position
// on to the argument behind it; other codes go to the base class.
const android::String16 IInfraredService::descriptor("service.infrared");

const android::String16& IInfraredService::getInterfaceDescriptor() const { return descriptor; }

status_t BnInfraredService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) {
    switch (code) {
        case SET_INFRARED_STATE: {
            if (!data.checkInterface(this)) return PERMISSION_DENIED;
            // A request cut off after its token must not store a made-up state.
            int32_t state = 0;
            status_t err = data.readInt32(&state);
            if (err != NO_ERROR) return err;
            setInfraredState(state);
            return NO_ERROR;
        }
        case GET_INFRARED_STATE:
            if (!data.checkInterface(this)) return PERMISSION_DENIED;
            if (reply != nullptr) reply->writeInt32(getInfraredState());
            return NO_ERROR;
        case DUMP_TRANSACTION: {
            // Only the first argument is ever read, and only its first units are kept: the
            // others are left in the request, never copied, so that a caller's thousands of
            // arguments cost no memory once the request is gone.
            int fd = data.readFileDescriptor();
            int32_t argc = data.readInt32();
            android::Vector<android::String16> args;
            size_t units = 0;
            const char16_t* first = argc > 0 ? data.readString16Inplace(&units) : nullptr;
            if (first != nullptr) {
                args.add(android::String16(first, std::min(units, DUMP_ECHO_UNITS + 1)));
            }
            return dump(fd, args);
        }
        default:
            return BBinder::onTransact(code, data, reply, flags);
    }
}
