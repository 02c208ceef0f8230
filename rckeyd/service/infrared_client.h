// SPDX-License-Identifier: Apache-2.0
// The client's side of "service.infrared", written from its protocol alone, as an Android
// client would: the set and get requests, and calls to a running service. The tests, the
// fuzzers, the soak and the bench's tools build every request here.
//
//   INFRARED_SET_STATE  token, int32 state   reply empty
//   INFRARED_GET_STATE  token                reply int32 state
#pragma once

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <stdint.h>
#include <utils/Errors.h>
#include <utils/StrongPointer.h>

#include <string>

// The name the service registers under, which is also its interface token.
constexpr const char* INFRARED_SERVICE_NAME = "service.infrared";
constexpr uint32_t INFRARED_SET_STATE = 1;
constexpr uint32_t INFRARED_GET_STATE = 2;

// The interface token alone, for requests built on it.
void infrared_parcel_token(android::Parcel* data);
void infrared_parcel_set(android::Parcel* data, int32_t state);
void infrared_parcel_get(android::Parcel* data);

// The service as the service manager has it, asked again every 20 ms for up to timeout_ms;
// null when it did not appear. HOST_BINDER_DIR names the host binder's directory.
android::sp<android::IBinder> infrared_client_find(int timeout_ms);
// A set, waiting for its empty reply unless one-way.
android::status_t infrared_client_set(const android::sp<android::IBinder>& service, int32_t state,
                                      bool oneway = false);
// A get; a reply that is not one int32 is BAD_VALUE.
android::status_t infrared_client_get(const android::sp<android::IBinder>& service, int32_t* state);

// The service's dump (dumpsys service.infrared), read through a pipe as dumpsys reads it.
android::status_t infrared_client_dump(const android::sp<android::IBinder>& service,
                                       std::string* text);
// The value of a field of a section of a dump's text (infrared_dump.h); false when it has none.
bool infrared_dump_value(const std::string& dump, const char* section, const char* field,
                         std::string* value);
