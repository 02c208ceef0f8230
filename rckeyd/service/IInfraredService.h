// SPDX-License-Identifier: Apache-2.0
// The binder interface of "service.infrared", through which Android clients set and read
// infraredState, and its native stub. Clients compose requests by the protocol alone:
//   SET_INFRARED_STATE  token, int32 state   reply empty
//   GET_INFRARED_STATE  token                reply int32 state
// Both answer PERMISSION_DENIED when the token names another interface.
#pragma once

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <stdint.h>
#include <utils/String16.h>

class IInfraredService : public android::IInterface {
  public:
    enum {
        SET_INFRARED_STATE = android::IBinder::FIRST_CALL_TRANSACTION,
        GET_INFRARED_STATE,
    };

    static const android::String16 descriptor;

    virtual const android::String16& getInterfaceDescriptor() const;
    virtual ~IInfraredService() {}

    virtual void setInfraredState(int32_t state) = 0;
    virtual int32_t getInfraredState() = 0;
};

class BnInfraredService : public android::BnInterface<IInfraredService> {
  public:
    android::status_t onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                 uint32_t flags = 0) override;
};
