// SPDX-License-Identifier: Apache-2.0
// Binder requests to "service.infrared", as any client may compose them: the service object
// must answer every code, token and parcel shape without a crash, and keep its protocol.
//
// Input: one selector byte, the code and the flags (four bytes each, little-endian), then the
// data parcel's bytes. Selector bits 0-2 pick the code (0, 1, 2, 3, PING, INTERFACE, the raw
// code, or a queryLocalInterface call with the data as UTF-16 units), bit 3 puts the service's
// own interface token ahead of the data, bit 4 passes no reply parcel.
#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_check.h"
#include "service/InfraredService.h"
#include "service/infrared_client.h"
#include "state/infrared_state.h"

using android::IBinder;
using android::Parcel;
using android::sp;
using android::String16;

namespace {

// What the state holds before each request, so a store shows.
constexpr int32_t kStateBefore = 0x13572468;

const char kDescriptor[] = "service.infrared";  // as the token writes it, unit by unit
constexpr size_t kDescriptorUnits = sizeof(kDescriptor) - 1;
// Policy, work source and header words, the length word, the units with their zero unit
// padded to a whole word.
constexpr size_t kTokenSize = 4 * 4 + ((kDescriptorUnits + 1) * 2 + 3) / 4 * 4;

int32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
    int32_t word;
    memcpy(&word, bytes.data() + offset, sizeof(word));
    return word;
}

// The token test written out from the wire format, apart from the parcel code it checks.
bool token_names_service(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kTokenSize) return false;
    const uint8_t header[4] = {'T', 'S', 'Y', 'S'};
    if (memcmp(bytes.data() + 8, header, sizeof(header)) != 0) return false;
    if (word_at(bytes, 12) != static_cast<int32_t>(kDescriptorUnits)) return false;
    for (size_t i = 0; i <= kDescriptorUnits; i++) {
        char16_t unit;
        memcpy(&unit, bytes.data() + 16 + 2 * i, sizeof(unit));
        char16_t expected = i < kDescriptorUnits ? char16_t(kDescriptor[i]) : u'\0';
        if (unit != expected) return false;
    }
    return true;
}

IBinder* service() {
    // Held for the whole run, as the service manager holds it in the daemon.
    static sp<IBinder>* held = new sp<IBinder>(new InfraredService());
    return held->get();
}

void fuzz_query(const std::vector<uint8_t>& bytes) {
    std::vector<char16_t> units(bytes.size() / 2);
    if (!units.empty()) memcpy(units.data(), bytes.data(), units.size() * 2);
    String16 name(units.data(), units.size());
    // The template is the platform's: String16's == stops at the shorter name and then looks
    // only at the longer one's next unit, so a zero unit there and anything after it pass.
    bool own = units.size() == kDescriptorUnits ||
               (units.size() > kDescriptorUnits && units[kDescriptorUnits] == 0);
    for (size_t i = 0; own && i < kDescriptorUnits; i++) own = units[i] == kDescriptor[i];
    FUZZ_CHECK((service()->queryLocalInterface(name) != nullptr) == own);
}

void fuzz_transact(uint32_t code, uint32_t flags, const std::vector<uint8_t>& bytes,
                   bool with_reply) {
    Parcel data, reply;
    FUZZ_CHECK(data.setData(bytes.data(), bytes.size()) == android::NO_ERROR);
    infrared_state_set(kStateBefore);
    android::status_t status =
        service()->transact(code, data, with_reply ? &reply : nullptr, flags);
    int32_t state = infrared_state_get();
    bool token_ok = token_names_service(bytes);

    switch (code) {
        case IInfraredService::SET_INFRARED_STATE:
            FUZZ_CHECK(reply.dataSize() == 0);
            if (!token_ok) {
                FUZZ_CHECK(status == android::PERMISSION_DENIED);
                FUZZ_CHECK(state == kStateBefore);
            } else if (bytes.size() >= kTokenSize + 4) {
                FUZZ_CHECK(status == android::NO_ERROR);
                FUZZ_CHECK(state == word_at(bytes, kTokenSize));
            } else {
                FUZZ_CHECK(status != android::NO_ERROR);
                FUZZ_CHECK(state == kStateBefore);
            }
            break;
        case IInfraredService::GET_INFRARED_STATE:
            FUZZ_CHECK(state == kStateBefore);
            if (!token_ok) {
                FUZZ_CHECK(status == android::PERMISSION_DENIED);
                FUZZ_CHECK(reply.dataSize() == 0);
            } else {
                FUZZ_CHECK(status == android::NO_ERROR);
                if (with_reply) {
                    FUZZ_CHECK(reply.dataSize() == sizeof(int32_t));
                    FUZZ_CHECK(reply.readInt32() == kStateBefore);
                }
            }
            break;
        case IBinder::PING_TRANSACTION:
            FUZZ_CHECK(state == kStateBefore);
            FUZZ_CHECK(status == android::NO_ERROR);
            break;
        case IBinder::INTERFACE_TRANSACTION:
            FUZZ_CHECK(state == kStateBefore);
            FUZZ_CHECK(status == android::NO_ERROR);
            if (with_reply) FUZZ_CHECK(reply.readString16() == IInfraredService::descriptor);
            break;
        case IBinder::DUMP_TRANSACTION:
            // Raw bytes carry no descriptor object: nothing is written anywhere.
            FUZZ_CHECK(state == kStateBefore);
            FUZZ_CHECK(reply.dataSize() == 0);
            FUZZ_CHECK(status == -EBADF);
            break;
        default:
            FUZZ_CHECK(state == kStateBefore);
            FUZZ_CHECK(status == android::UNKNOWN_TRANSACTION);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    constexpr size_t kHeader = 9;
    if (size < kHeader) return 0;
    uint8_t selector = input[0];
    uint32_t raw_code, flags;
    memcpy(&raw_code, input + 1, sizeof(raw_code));
    memcpy(&flags, input + 5, sizeof(flags));

    std::vector<uint8_t> bytes;
    if (selector & 0x08) {
        Parcel token;
        infrared_parcel_token(&token);
        bytes.assign(token.data(), token.data() + token.dataSize());
    }
    bytes.insert(bytes.end(), input + kHeader, input + size);

    static const uint32_t codes[] = {0,
                                     IInfraredService::SET_INFRARED_STATE,
                                     IInfraredService::GET_INFRARED_STATE,
                                     3,
                                     IBinder::PING_TRANSACTION,
                                     IBinder::INTERFACE_TRANSACTION};
    unsigned pick = selector & 0x07;
    if (pick == 7) {
        fuzz_query(bytes);
    } else {
        fuzz_transact(pick < 6 ? codes[pick] : raw_code, flags, bytes, !(selector & 0x10));
    }
    return 0;
}
